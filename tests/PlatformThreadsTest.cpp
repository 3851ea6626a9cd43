// Worker threads, critical sections, thread tags and dynamic libraries.
#include "DynLib.h"
#include "Threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <utility>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int OwnNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// A worker whose body is given by the test.
class TTestThread : public TThread {
  public:
    explicit TTestThread(std::function<void()> Body) : FBody(std::move(Body)) {}
    ~TTestThread() override { Shutdown(); }

  protected:
    void Execute() override { FBody(); }

  private:
    std::function<void()> FBody;
};

// Runs a fresh worker of the given priority and returns the nice value it ran with.
int NiceInsideWorker(TThreadPriority P) {
    int nice = -100;
    TTestThread t([&] { nice = OwnNice(); });
    t.SetPriority(P);
    t.Resume();
    t.WaitFor();
    return nice;
}

// In a process whose base is still to be read: sets this thread's nice to 12, so that it becomes the
// base, then counts the priorities whose worker does not run at base + step, clamped at 19 (each
// printed on standard error); 100 when the base could not be made 12.
int WrongNicesFromBaseTwelve() {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 12) != 0 ||
        PriorityBaseNice() != 12) {
        std::fprintf(stderr, "the base is %d, not 12\n", PriorityBaseNice());
        return 100;
    }
    int wrong = 0;
    const std::pair<TThreadPriority, int> cases[] = {
        {tpNormal, 12}, {tpLower, 17}, {tpLowest, 19}, {tpIdle, 19}};
    for (auto [priority, want] : cases)
        if (int got = NiceInsideWorker(priority); got != want) {
            std::fprintf(stderr, "priority %d ran at %d, not %d\n", static_cast<int>(priority), got, want);
            ++wrong;
        }
    return wrong;
}

} // namespace

TEST(TThread, ExecuteWaitsForResume) {
    std::atomic<int> runs{0};
    TTestThread t([&] { ++runs; });
    Sleep(20); // the body exists already; it must still be held at the gate
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(t.Started());
    t.Resume();
    t.Resume(); // a second resume does nothing
    t.WaitFor();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(t.Started());
    EXPECT_TRUE(t.Finished());
}

TEST(TThread, ThreadIDKnownBeforeResumeAndSeenInside) {
    uint64_t insideA = 0, insideB = 0;
    TTestThread a([&] { insideA = CurrentThreadID(); });
    TTestThread b([&] { insideB = CurrentThreadID(); });
    const uint64_t idA = a.ThreadID(), idB = b.ThreadID();
    EXPECT_NE(idA, 0u);
    EXPECT_NE(idA, idB);
    EXPECT_NE(idA, CurrentThreadID());
    EXPECT_NE(idB, CurrentThreadID());
    a.Resume();
    b.Resume();
    a.WaitFor();
    b.WaitFor();
    EXPECT_EQ(a.ThreadID(), idA);
    EXPECT_EQ(insideA, idA);
    EXPECT_EQ(insideB, idB);
}

TEST(TThread, NeverResumedIsDestroyedWithoutRunning) {
    bool ran = false;
    auto t = std::make_unique<TTestThread>([&] { ran = true; });
    t.reset();
    EXPECT_FALSE(ran);
}

TEST(TThread, DestroyWaitsForTheBody) {
    std::atomic<bool> release{false}, done{false};
    auto t = std::make_unique<TTestThread>([&] {
        while (!release) Sleep(1);
        done = true;
    });
    t->Resume();
    std::thread releaser([&] {
        Sleep(20);
        release = true;
    });
    t.reset();
    EXPECT_TRUE(done);
    releaser.join();
}

TEST(TThread, ExceptionInExecuteDoesNotEndTheProcess) {
    TTestThread a([] { throw std::runtime_error("job failed"); });
    TTestThread b([] { throw 42; });
    a.Resume();
    b.Resume();
    a.WaitFor();
    b.WaitFor();
    EXPECT_TRUE(a.Finished());
    EXPECT_TRUE(b.Finished());
}

TEST(TThread, PriorityIsNiceFromTheCreatorsBase) {
    const int base = PriorityBaseNice();
    struct TCase {
        TThreadPriority Priority;
        int Step;
    };
    for (const TCase& c : {TCase{tpNormal, 0}, TCase{tpLower, 5}, TCase{tpLowest, 10}, TCase{tpIdle, 19}})
        EXPECT_EQ(NiceInsideWorker(c.Priority), std::min(19, base + c.Step)) << c.Priority;
    EXPECT_EQ(OwnNice(), base); // the creator's own value is untouched
}

TEST(TThread, PriorityDoesNotCompoundInAWorkerStartedByAWorker) {
    const int base = PriorityBaseNice();
    int inner = -100;
    TTestThread outer([&] { inner = NiceInsideWorker(tpLower); });
    outer.SetPriority(tpLower);
    outer.Resume();
    outer.WaitFor();
    EXPECT_EQ(inner, std::min(19, base + 5));
}

// The base is read once per process, and an earlier case has read it: the death test runs this case
// again in a new process of the suite's own program, where the base is still to be read.
TEST(TThread, PriorityClampedAtNineteen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(WrongNicesFromBaseTwelve()), ::testing::ExitedWithCode(0), "");
}

TEST(CurrentThreadID, StablePerThreadAndDistinct) {
    const uint64_t mine = CurrentThreadID();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(CurrentThreadID(), mine);
    uint64_t first = 0, second = 0, other = 0;
    std::thread a([&] {
        first = CurrentThreadID();
        second = CurrentThreadID();
    });
    a.join();
    std::thread b([&] { other = CurrentThreadID(); });
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, mine);
    EXPECT_NE(other, first); // never reused, though the kernel may reuse the thread
}

TEST(TCriticalSection, ReEntrantAndHeldUntilTheLastLeave) {
    TCriticalSection cs;
    auto otherCanEnter = [&] {
        bool got = false;
        std::thread t([&] {
            got = cs.TryEnter();
            if (got) cs.Leave();
        });
        t.join();
        return got;
    };
    cs.Enter();
    cs.Enter();
    EXPECT_FALSE(otherCanEnter());
    cs.Leave();
    EXPECT_FALSE(otherCanEnter());
    cs.Leave();
    EXPECT_TRUE(otherCanEnter());
}

TEST(DynLib, OpensLooksUpAndReportsMissingSymbol) {
    TModuleHandle h = DynLibOpen("libc.so.6");
    ASSERT_NE(h, nullptr) << DynLibLastError();
    EXPECT_NE(DynLibSymbol(h, "strlen"), nullptr);
    EXPECT_EQ(DynLibSymbol(h, "zelk_no_such_entry"), nullptr);
    EXPECT_NE(DynLibLastError().find("undefined symbol: zelk_no_such_entry"), std::string::npos)
        << DynLibLastError();
    DynLibClose(h);
}

TEST(DynLib, MissingFileNamesTheFile) {
    EXPECT_EQ(DynLibOpen("/nonexistent/libzelk_missing.so"), nullptr);
    const std::string e = DynLibLastError();
    EXPECT_NE(e.find("/nonexistent/libzelk_missing.so"), std::string::npos) << e;
    EXPECT_NE(e.find("No such file or directory"), std::string::npos) << e;
    EXPECT_EQ(DynLibOpen(""), nullptr); // would otherwise be the program itself
    EXPECT_FALSE(DynLibLastError().empty());
}

TEST(DynLib, LastErrorBelongsToTheFailingThread) {
    EXPECT_EQ(DynLibOpen("/nonexistent/libmain.so"), nullptr);
    std::string inOther;
    std::thread t([&] {
        DynLibOpen("/nonexistent/libother.so");
        inOther = DynLibLastError();
    });
    t.join();
    EXPECT_NE(inOther.find("libother.so"), std::string::npos);
    EXPECT_NE(DynLibLastError().find("libmain.so"), std::string::npos) << DynLibLastError();
}
