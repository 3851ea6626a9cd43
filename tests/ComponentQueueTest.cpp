// The job queue on real jobs over small test-made files: both start modes and the all-done call,
// stopping (also outside a run and from another thread), runs over lists that hold ended jobs, pausing,
// removing, destroying, worker priorities and handler exceptions.
#include "ComponentSupport.h"

#include "AVUtilHlpr.h"
#include "LoadFacade.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum TVariant { AllValid, OneRefused, OneStopped };

struct TQueueCase {
    int Threads;
    int Jobs;
    TVariant Variant;
};

std::string CaseName(const ::testing::TestParamInfo<TQueueCase>& Info) {
    static const char* const variants[] = {"AllValid", "OneRefused", "OneStopped"};
    const TQueueCase& c = Info.param;
    return "Start" + std::to_string(c.Threads) + "_" + std::to_string(c.Jobs) + "Jobs_" + variants[c.Variant];
}

std::vector<TQueueCase> QueueCases() {
    std::vector<TQueueCase> cases;
    for (int threads : {0, 2, 5})
        for (int jobs : {0, 1, 3})
            for (TVariant v : {AllValid, OneRefused, OneStopped}) cases.push_back({threads, jobs, v});
    return cases;
}

int CurrentNice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// The component's start timers that are still to fire.
int ArmedTimers(const TCustomFFmpegVCL& C) {
    int n = 0;
    for (const QTimer* t : C.findChildren<QTimer*>()) {
        n += t->isActive();
        EXPECT_EQ(t->interval(), TCustomFFmpegVCL::StartTimerInterval);
    }
    return n;
}

// Nothing of the queue is left to happen: a report under way has returned, what other threads handed
// to this one has arrived, and no start timer is armed that could start a job later.
void ExpectQueueAtRest(TCustomFFmpegVCL& C) {
    C.OnTerminate(); // takes the component's lock
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ArmedTimers(C), 0);
}

// The reports of job Index so far.
int ReportsOf(const TEventRecorder& Events, int Index) {
    int n = 0;
    for (const auto& r : Events.Terminates()) n += r.Index == Index;
    return n;
}

// Qt's warnings while it lives, from any thread.
class TQtWarnings {
  public:
    TQtWarnings() {
        {
            std::lock_guard<std::mutex> g(Lock());
            Kept().clear();
        }
        FPrevious = qInstallMessageHandler(&TQtWarnings::Keep);
    }
    ~TQtWarnings() { qInstallMessageHandler(FPrevious); }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> g(Lock());
        return Kept();
    }

  private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Kept() {
        static std::vector<std::string> kept;
        return kept;
    }
    static void Keep(QtMsgType Type, const QMessageLogContext&, const QString& Text) {
        if (Type == QtDebugMsg || Type == QtInfoMsg) return;
        std::lock_guard<std::mutex> g(Lock());
        Kept().push_back(Text.toStdString());
    }
    QtMessageHandler FPrevious;
};

// Waits without running the event loop, so no timer of the test's thread can fire meanwhile.
bool WaitOutsideTheEventLoop(const std::function<bool()>& Done) {
    for (int i = 0; i < 30000 && !Done(); ++i) Sleep(2);
    return Done();
}

} // namespace

class QueueTableTest : public ComponentTest, public ::testing::WithParamInterface<TQueueCase> {};

// The refused job sits in the middle; "stopped" calls Stop from the first report (or right after Start
// for a single job), so the jobs not started by then never start.
TEST_P(QueueTableTest, EachJobReportsOnceThenOneAllDoneCallComesLast) {
    const TQueueCase c = GetParam();
    const int refused = c.Variant == OneRefused ? (c.Jobs > 1 ? 1 : 0) : -1;
    for (int i = 0; i < c.Jobs; ++i) {
        if (i == refused)
            AddRefusedJob(ComponentFixture("short"));
        else
            AddCopyJob(ComponentFixture("short"), "out" + std::to_string(i) + ".avi");
    }
    std::atomic<bool> stopped{false};
    if (c.Variant == OneStopped && c.Jobs > 1)
        Events.AfterTerminate = [&](const TTerminateRecord& R) {
            if (R.Index >= 0 && !stopped.exchange(true)) C->Stop();
        };
    C->Start(c.Threads);
    if (c.Variant == OneStopped && c.Jobs == 1) C->Stop();

    if (c.Jobs == 0) {
        ExpectQueueAtRest(*C);
        EXPECT_TRUE(Events.Terminates().empty());
        return;
    }
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ExpectQueueAtRest(*C);
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), static_cast<size_t>(c.Jobs + 1));
    const TTerminateRecord& allDone = reports.back();
    EXPECT_EQ(allDone.Index, -1);
    EXPECT_TRUE(allDone.Finished);
    EXPECT_FALSE(allDone.Failed);
    EXPECT_EQ(allDone.Thread, reports[reports.size() - 2].Thread)
        << "the all-done call follows the last report";

    std::set<uint64_t> workers;
    for (int i = 0; i < c.Jobs; ++i)
        if (C->Jobs()[i]->ThreadID != 0) workers.insert(C->Jobs()[i]->ThreadID);
    std::vector<int> seen(static_cast<size_t>(c.Jobs), 0);
    for (size_t k = 0; k + 1 < reports.size(); ++k) {
        const TTerminateRecord& r = reports[k];
        ASSERT_GE(r.Index, 0);
        ASSERT_LT(r.Index, c.Jobs);
        ++seen[static_cast<size_t>(r.Index)];
        const uint64_t tid = C->Jobs()[r.Index]->ThreadID;
        SCOPED_TRACE("job " + std::to_string(r.Index));
        if (r.Index == refused) {
            EXPECT_TRUE(r.Failed);
            EXPECT_EQ(r.Message, "Must supply at least one output file");
        } else if (c.Variant == AllValid) {
            EXPECT_TRUE(r.Finished);
            EXPECT_FALSE(r.Failed) << r.Message;
        }
        if (r.Index == refused) {
            EXPECT_EQ(r.Thread, MainThread) << "a refused start reports where it was asked for";
            EXPECT_EQ(r.InEventLoop, c.Threads <= 0) << "inside the start timer, or inside Start";
        } else if (tid == 0) {
            // Never started: the short-lived terminate thread reports it.
            EXPECT_FALSE(r.Finished);
            EXPECT_NE(r.Thread, MainThread);
            EXPECT_EQ(workers.count(r.Thread), 0u);
        } else if (c.Threads <= 0) {
            EXPECT_EQ(tid, MainThread);
            EXPECT_EQ(r.Thread, MainThread);
            EXPECT_TRUE(r.InEventLoop) << "main-thread jobs run inside the start timer";
        } else {
            EXPECT_NE(tid, MainThread);
            EXPECT_EQ(r.Thread, tid) << "a worker job reports on its own thread";
        }
    }
    for (int n : seen) EXPECT_EQ(n, 1);
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueTableTest, ::testing::ValuesIn(QueueCases()), CaseName);

struct TRefusedLastCase {
    int Threads;
    int Valid;   // copy jobs first
    int Refused; // then jobs without an output
};

void PrintTo(const TRefusedLastCase& C, std::ostream* Os) {
    *Os << "Start(" << C.Threads << ") over " << C.Valid << " copy jobs, then " << C.Refused
        << " without output";
}

class RefusedLastTest : public ComponentTest, public ::testing::WithParamInterface<TRefusedLastCase> {};

// A report that frees a place starts the next job under the component's lock; when that job cannot
// start, its own report comes at once inside the first one, and may be the run's last.
TEST_P(RefusedLastTest, OneAllDoneCallComesLast) {
    const TRefusedLastCase c = GetParam();
    for (int i = 0; i < c.Valid; ++i)
        AddCopyJob(ComponentFixture("short"), "out" + std::to_string(i) + ".avi");
    for (int i = 0; i < c.Refused; ++i) AddRefusedJob(ComponentFixture("short"));
    C->Start(c.Threads);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ExpectQueueAtRest(*C);
    const auto reports = Events.Terminates();
    EXPECT_EQ(Events.AllDoneCount(), 1);
    ASSERT_EQ(reports.size(), static_cast<size_t>(c.Valid + c.Refused + 1));
    EXPECT_EQ(reports.back().Index, -1);
    for (int i = 0; i < c.Valid + c.Refused; ++i) EXPECT_EQ(ReportsOf(Events, i), 1) << "job " << i;
}

INSTANTIATE_TEST_SUITE_P(Queue, RefusedLastTest, ::testing::ValuesIn([] {
                             std::vector<TRefusedLastCase> cases;
                             for (int threads : {1, 2, 3})
                                 for (auto [valid, refused] : std::vector<std::pair<int, int>>{
                                          {1, 1}, {0, 2}, {1, 2}, {2, 1}, {0, 3}})
                                     cases.push_back({threads, valid, refused});
                             return cases;
                         }()),
                         [](const ::testing::TestParamInfo<TRefusedLastCase>& Info) {
                             const TRefusedLastCase& c = Info.param;
                             return "Start" + std::to_string(c.Threads) + "_" + std::to_string(c.Valid) +
                                    "Valid_" + std::to_string(c.Refused) + "Refused";
                         });

TEST_F(ComponentTest, WorkerModeRunsAtMostThreadCountJobsAtOnce) {
    std::atomic<int> running{0}, most{0};
    for (int i = 0; i < 4; ++i) AddHookJob(ComponentFixture("short"), "h" + std::to_string(i) + ".avi");
    std::set<int> inside;
    std::mutex lock;
    C->SetOnCustomHook([&](int AIndex, TBitmap*, int, int64_t, bool&, bool&) {
        std::lock_guard<std::mutex> g(lock);
        if (inside.insert(AIndex).second) most = std::max(most.load(), ++running);
    });
    Events.AfterTerminate = [&](const TTerminateRecord& R) {
        std::lock_guard<std::mutex> g(lock);
        if (R.Index >= 0 && inside.erase(R.Index)) --running;
    };
    C->Start(2);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(Events.Terminates().size(), 5u);
}

// ---- stopping ----

TEST_F(ComponentTest, StopWhileTheStartTimerIsPendingStartsNothingAndEveryJobReports) {
    for (int i = 0; i < 3; ++i) AddCopyJob(ComponentFixture("short"), "s" + std::to_string(i) + ".avi");
    C->Start(0);
    C->Stop();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ExpectQueueAtRest(*C);
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_FALSE(reports[k].Finished);
        EXPECT_NE(reports[k].Thread, MainThread);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(C->Jobs()[i]->ThreadID, 0u) << "job " << i << " started";
    // Freeing the never-started jobs leaves none of their empty outputs behind.
    C->ClearJobs();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FileMissing(Dir.File("s" + std::to_string(i) + ".avi")));
}

TEST_F(ComponentTest, StopWhileWorkersRunDoesNotWaitAndEveryJobEndsUnfinished) {
    std::atomic<int> arrived{0};
    TLatch release;
    for (int i = 0; i < 3; ++i) AddHookJob(ComponentFixture("long"), "w" + std::to_string(i) + ".avi");
    HoldEachJobAtFrame(1, arrived, release);
    C->Start(3);
    ASSERT_TRUE(RunEventsUntil([&] { return arrived == 3; }));
    C->Stop(); // returns although every job is held inside its handler
    release.Open();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_FALSE(reports[k].Finished) << "job " << reports[k].Index;
        EXPECT_FALSE(reports[k].Failed) << reports[k].Message;
    }
    EXPECT_EQ(reports.back().Index, -1);
}

// A job stopped on its own through the engine reports from its terminate thread while the main-thread
// queue still has jobs pending: the next start timer is armed on the main thread all the same.
TEST_F(ComponentTest, AJobStoppedOnItsOwnInMainThreadModeLeavesTheQueueWhole) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "hands over through Qt's event queue, which ThreadSanitizer cannot see";
#endif
    for (int i = 0; i < 3; ++i) AddCopyJob(ComponentFixture("short"), "own" + std::to_string(i) + ".avi");
    C->Start(0);
    C->Jobs()[2]->Stop();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ExpectQueueAtRest(*C);
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.back().Index, -1);
    std::multiset<int> indexes;
    for (size_t k = 0; k < 3; ++k) indexes.insert(reports[k].Index);
    EXPECT_EQ(indexes, (std::multiset<int>{0, 1, 2}));
    EXPECT_TRUE(FileSizeByName(Dir.File("own0.avi")) > 0 && FileSizeByName(Dir.File("own1.avi")) > 0);
}

// A job stopped on its own through the engine while the start timer is pending: its report queues the
// next start behind that timer instead of arming a second one, so Stop frees the only one; nothing
// starts later, and no job takes the main thread's id, whose later library lines keep index -1.
TEST_F(ComponentTest, MainThreadModeKeepsAtMostOneStartTimer) {
    AddCopyJob(ComponentFixture("short"), "t0.avi");
    AddCopyJob(ComponentFixture("short"), "t1.avi");
    C->Start(0);
    EXPECT_EQ(ArmedTimers(*C), 1);
    C->Jobs()[1]->Stop();
    ASSERT_TRUE(WaitOutsideTheEventLoop([&] { return !Events.Terminates().empty(); }));
    C->OnTerminate(); // takes the component's lock: the report has asked for its next start
    QCoreApplication::sendPostedEvents(); // what it handed to this thread; fires no timer
    EXPECT_EQ(ArmedTimers(*C), 1);
    C->Stop();
    EXPECT_EQ(ArmedTimers(*C), 0);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ExpectQueueAtRest(*C);
    EXPECT_EQ(Events.Terminates().size(), 3u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(C->Jobs()[i]->ThreadID, 0u) << "job " << i << " started";

    C->SetLogLevel(llDebug);
    const size_t before = Events.Logs().size();
    ASSERT_TRUE(C->Probe()->LoadFile(ComponentFixture("short"), ""));
    const auto logs = Events.Logs();
    ASSERT_GT(logs.size(), before);
    for (size_t i = before; i < logs.size(); ++i) EXPECT_EQ(logs[i].Index, -1) << logs[i].Msg;
}

// In main-thread mode the start timer lives on the component's thread: a Stop from another thread hands
// the timer's stop over to it, as Qt refuses to stop a timer across threads.
TEST_F(ComponentTest, AStopFromAnotherThreadStopsTheStartTimerOnItsOwnThread) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "hands over through Qt's event queue, which ThreadSanitizer cannot see";
#endif
    AddCopyJob(ComponentFixture("short"), "x0.avi");
    AddCopyJob(ComponentFixture("short"), "x1.avi");
    C->Start(0);
    ASSERT_EQ(ArmedTimers(*C), 1);
    TQtWarnings warnings;
    std::thread([&] { C->Stop(); }).join();
    QCoreApplication::sendPostedEvents(); // the hand-over; fires no timer
    EXPECT_EQ(ArmedTimers(*C), 0);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ExpectQueueAtRest(*C);
    EXPECT_EQ(warnings.Texts(), std::vector<std::string>{});
    EXPECT_EQ(Events.Terminates().size(), 3u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(C->Jobs()[i]->ThreadID, 0u) << "job " << i << " started";
}

// ---- Stop outside a run, and runs over a list that holds ended jobs ----

// With no run under way, Stop reports each job that never started and nothing more: no all-done call
// (in the program it would run the after-done action), and the list stays free.
struct TIdleStopCase {
    const char* Name;
    bool AfterARun; // the list also holds a job that ran to its end
    int NeverStarted;
};

class IdleStopTest : public ComponentTest, public ::testing::WithParamInterface<TIdleStopCase> {};

TEST_P(IdleStopTest, ReportsTheJobsThatNeverStartedAndNoAllDoneCall) {
    const TIdleStopCase& c = GetParam();
    if (c.AfterARun) {
        AddCopyJob(ComponentFixture("short"), "ran.avi");
        C->Start(1);
        ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    }
    const size_t before = Events.Terminates().size();
    std::set<int> fresh;
    for (int i = 0; i < c.NeverStarted; ++i)
        fresh.insert(AddCopyJob(ComponentFixture("short"), "idle" + std::to_string(i) + ".avi"));
    const int allDoneBefore = Events.AllDoneCount();
    C->Stop();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.Terminates().size() >= before + fresh.size(); }));
    ExpectQueueAtRest(*C); // an all-done call would have come under the same hold of the lock
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), before + fresh.size());
    std::set<int> reported;
    for (size_t k = before; k < reports.size(); ++k) {
        reported.insert(reports[k].Index);
        EXPECT_FALSE(reports[k].Finished);
        EXPECT_FALSE(reports[k].Failed) << reports[k].Message;
        EXPECT_NE(reports[k].Thread, MainThread);
    }
    EXPECT_EQ(reported, fresh);
    EXPECT_EQ(Events.AllDoneCount(), allDoneBefore);
    // Nothing is left that can start: Start begins no run.
    C->Start(1);
    ExpectQueueAtRest(*C);
    EXPECT_EQ(Events.Terminates().size(), reports.size());
    EXPECT_GE(C->AddJob(ComponentFixture("short"), nullptr), 0) << C->LastError();
    C->ClearJobs();
    EXPECT_EQ(C->Jobs().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stop, IdleStopTest,
                         ::testing::Values(TIdleStopCase{"NeverStartedJobs", false, 2},
                                           TIdleStopCase{"BesideAnEndedJob", true, 1},
                                           TIdleStopCase{"OnlyAnEndedJob", true, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A second Start on a list that still holds an ended job (and one stopped outside a run): the queue
// skips them, runs the new job, ends with its report and one all-done call, and frees the list.
struct TSecondStartCase {
    int Threads;
    bool StoppedBeside;
};

void PrintTo(const TSecondStartCase& C, std::ostream* Os) {
    *Os << "Start" << C.Threads << (C.StoppedBeside ? "_BesideAStoppedJob" : "");
}

class SecondStartTest : public ComponentTest, public ::testing::WithParamInterface<TSecondStartCase> {};

TEST_P(SecondStartTest, SkipsTheJobsThatCannotStart) {
    const TSecondStartCase& c = GetParam();
    AddCopyJob(ComponentFixture("short"), "first.avi");
    C->Start(c.Threads);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    const uint64_t firstThread = C->Jobs()[0]->ThreadID;
    ASSERT_NE(firstThread, 0u);
    if (c.StoppedBeside) {
        const int stopped = AddCopyJob(ComponentFixture("short"), "stopped.avi");
        C->Stop();
        ASSERT_TRUE(RunEventsUntil([&] { return ReportsOf(Events, stopped) == 1; }));
        ExpectQueueAtRest(*C);
    }
    const size_t before = Events.Terminates().size();
    const int second = AddCopyJob(ComponentFixture("short"), "second.avi");
    C->Start(c.Threads);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDoneCount() == 2; }, 20000)) << "the queue stalled";
    ExpectQueueAtRest(*C);
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), before + 2);
    EXPECT_EQ(reports[before].Index, second);
    EXPECT_TRUE(reports[before].Finished) << reports[before].Message;
    EXPECT_EQ(reports[before + 1].Index, -1);
    EXPECT_GT(FileSizeByName(Dir.File("second.avi")), 0);
    EXPECT_EQ(C->Jobs()[0]->ThreadID, firstThread) << "an ended job keeps the id of the thread that ran it";
    EXPECT_GE(C->AddJob(ComponentFixture("short"), nullptr), 0) << C->LastError();
    C->ClearJobs();
    EXPECT_EQ(C->Jobs().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, SecondStartTest, ::testing::ValuesIn([] {
                             std::vector<TSecondStartCase> cases;
                             for (int threads : {0, 1, 3})
                                 for (bool stopped : {false, true}) cases.push_back({threads, stopped});
                             return cases;
                         }()),
                         [](const auto& Info) {
                             std::ostringstream name;
                             PrintTo(Info.param, &name);
                             return name.str();
                         });

// Stop and Start at once, round after round: the report of a job stopped outside a run, or of the run
// stopped just before, may land after the next Start. Each run counts only its own job's report: one
// all-done call per run, right after that report, and none for the jobs stopped outside a run.
class StopThenStartTest : public ComponentTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopThenStartTest, EachRunCountsOnlyItsOwnReports) {
    const int threads = GetParam();
    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int outside = AddCopyJob(ComponentFixture("short"), "o" + std::to_string(round) + ".avi");
        C->Stop(); // no run under way: the job reports from its own thread
        const int inRun = AddCopyJob(ComponentFixture("short"), "r" + std::to_string(round) + ".avi");
        ASSERT_EQ(outside, 2 * round);
        ASSERT_EQ(inRun, 2 * round + 1);
        C->Start(threads); // a run of the new job alone
        C->Stop();
        C->Start(threads); // the run is under way, or nothing is left to start
        ASSERT_TRUE(RunEventsUntil(
            [&] {
                return Events.AllDoneCount() > round ||
                       (ReportsOf(Events, outside) == 1 && ReportsOf(Events, inRun) == 1);
            },
            20000));
        ASSERT_TRUE(RunEventsUntil([&] { return ReportsOf(Events, outside) == 1; }, 20000));
        ExpectQueueAtRest(*C);
        ASSERT_EQ(Events.AllDoneCount(), round + 1);
    }
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), static_cast<size_t>(3 * Rounds));
    std::map<int, int> seen;
    for (size_t k = 0; k < reports.size(); ++k) {
        const TTerminateRecord& r = reports[k];
        ++seen[r.Index];
        if (r.Index >= 0) {
            EXPECT_FALSE(r.Failed) << r.Message;
            continue;
        }
        ASSERT_GT(k, 0u);
        EXPECT_EQ(reports[k - 1].Index % 2, 1) << "the all-done call follows the run's own job";
        EXPECT_EQ(reports[k - 1].Thread, r.Thread);
    }
    EXPECT_EQ(seen[-1], Rounds);
    for (int i = 0; i < 2 * Rounds; ++i) EXPECT_EQ(seen[i], 1) << "job " << i;
    C->ClearJobs();
}

INSTANTIATE_TEST_SUITE_P(Runs, StopThenStartTest, ::testing::Values(0, 1, 2),
                         [](const auto& Info) { return "Start" + std::to_string(Info.param); });

// ---- pause ----

TEST_F(ComponentTest, PauseHoldsAWorkerJobUntilResume) {
    AddHookJob(ComponentFixture("long"), "p.avi");
    std::atomic<int> frames{0}, progress{0};
    TLatch arrived, release;
    C->SetOnCustomHook([&](int, TBitmap*, int, int64_t, bool&, bool&) {
        if (frames++ == 0) {
            arrived.Open();
            release.Wait();
        }
    });
    C->SetOnProgress([&](int, int, int, int, float, float, int64_t, int) { ++progress; });
    C->SetProgressInterval(100);
    C->Start(1);
    ASSERT_TRUE(arrived.Wait());
    C->Pause();
    release.Open();
    // The job reaches its next loop turn and waits there.
    ASSERT_TRUE(RunEventsUntil([&] { return C->Jobs()[0]->HeldByPause(); }));
    const int heldFrames = frames, heldProgress = progress;
    RunEventsFor(500);
    EXPECT_EQ(frames.load(), heldFrames);
    EXPECT_EQ(progress.load(), heldProgress);
    EXPECT_TRUE(C->Jobs()[0]->Paused());
    EXPECT_FALSE(Events.AllDone());
    C->Resume();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].Finished) << reports[0].Message;
    EXPECT_GT(frames.load(), heldFrames);
}

// Where the first of two jobs is paused (Start(1)): at its last picture; inside its encoder's flush
// (libx264 looks further ahead than the 25 pictures of the input, so it codes every one of them there,
// and logs each); or inside its one progress report, which comes after its trailer is written. The
// pause is asked from inside that event, on the job's own thread: the one way to land it after the
// last picture without a timing guess.
enum TPausePoint { AtLastPicture, InTheEncoderFlush, AtFinalReport };

struct TPauseCase {
    TPausePoint Point;
    bool ThenStop; // ended by Stop instead of Resume
};

void PrintTo(const TPauseCase& C, std::ostream* Os) {
    static const char* const points[] = {"AtLastPicture", "InTheEncoderFlush", "AtFinalReport"};
    *Os << points[C.Point] << (C.ThenStop ? "_ThenStop" : "_ThenResume");
}

class PauseHoldsTheQueueTest : public ComponentTest, public ::testing::WithParamInterface<TPauseCase> {};

TEST_P(PauseHoldsTheQueueTest, NoJobEndsOrStartsUntilResumeOrStop) {
    const TPauseCase c = GetParam();
    TOutputOptions o;
    o.VideoCodec = c.Point == InTheEncoderFlush ? "libx264" : "mpeg4";
    o.DisableAudio = true;
    o.UseCustomHook = true;
    AddJobWithOutput(ComponentFixture("short"), "q0.mkv", o);
    AddHookJob(ComponentFixture("short"), "q1.avi");
    std::atomic<int> firstPictures{0}, secondPictures{0}, codedPictures{0}, picturesAtPause{-1};
    std::atomic<bool> paused{false};
    auto pauseOnce = [&] {
        if (paused.exchange(true)) return;
        picturesAtPause = firstPictures.load();
        C->Pause();
    };
    C->SetOnCustomHook([&](int AIndex, TBitmap*, int, int64_t, bool&, bool&) {
        if (AIndex == 1) {
            ++secondPictures;
            return;
        }
        if (++firstPictures == 25 && c.Point == AtLastPicture) pauseOnce();
    });
    if (c.Point == InTheEncoderFlush) {
        C->SetLogLevel(llDebug);
        Events.AfterLog = [&](const TLogRecord& R) {
            if (R.Index != 0 || R.Msg.rfind("[libx264 @ ") != 0 || R.Msg.find("]frame=") == std::string::npos)
                return;
            ++codedPictures;
            pauseOnce();
        };
    }
    // Never reached: only the report at the end of the run comes.
    C->SetProgressInterval(3600 * 1000);
    C->SetOnProgress([&](int AIndex, int, int, int, float, float, int64_t, int) {
        if (AIndex == 0 && c.Point == AtFinalReport) pauseOnce();
    });
    C->Start(1);
    TFFmpeg* first = C->Jobs()[0];
    // Held there, the job moves no more until Resume or Stop, and no other job can start meanwhile.
    ASSERT_TRUE(RunEventsUntil([&] { return first->HeldByPause() || Events.AllDone(); }));
    EXPECT_TRUE(first->HeldByPause());
    EXPECT_EQ(picturesAtPause.load(), 25) << "paused before the last picture";
    EXPECT_TRUE(Events.Terminates().empty()) << "a paused job reported its end";
    EXPECT_EQ(secondPictures.load(), 0);
    EXPECT_EQ(C->Jobs()[1]->ThreadID, 0u) << "the second job started while paused";
    if (c.Point == InTheEncoderFlush) {
        EXPECT_LT(codedPictures.load(), 25) << "the flush went on";
    }

    if (c.ThenStop)
        C->Stop();
    else
        C->Resume();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    // After Stop the never-started second job may report before the first.
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].Index, -1);
    const TTerminateRecord& second = reports[0].Index == 1 ? reports[0] : reports[1];
    EXPECT_EQ(second.Index, 1);
    EXPECT_EQ(reports[0].Index + reports[1].Index, 1);
    EXPECT_FALSE(second.Failed) << second.Message;
    EXPECT_EQ(second.Finished, !c.ThenStop);
    EXPECT_EQ(secondPictures.load(), c.ThenStop ? 0 : 25);
    EXPECT_EQ(firstPictures.load(), 25);
    if (c.Point == InTheEncoderFlush) {
        EXPECT_EQ(codedPictures.load(), 25);
    }
}

INSTANTIATE_TEST_SUITE_P(Pause, PauseHoldsTheQueueTest, ::testing::ValuesIn([] {
                             std::vector<TPauseCase> cases;
                             for (TPausePoint p : {AtLastPicture, InTheEncoderFlush, AtFinalReport})
                                 for (bool stop : {false, true}) cases.push_back({p, stop});
                             return cases;
                         }()),
                         [](const auto& Info) {
                             std::ostringstream name;
                             PrintTo(Info.param, &name);
                             return name.str();
                         });

// The paused first job is stopped on its own through the engine: its report starts the second job,
// which waits at its start until Resume.
TEST_F(ComponentTest, AJobStartedWhilePausedWaitsAtItsStart) {
    AddHookJob(ComponentFixture("long"), "s0.avi");
    AddHookJob(ComponentFixture("short"), "s1.avi");
    std::atomic<int> secondPictures{0};
    TLatch arrived, release;
    C->SetOnCustomHook([&](int AIndex, TBitmap*, int AFrameNumber, int64_t, bool&, bool&) {
        if (AIndex == 1) ++secondPictures;
        if (AIndex == 0 && AFrameNumber == 1) {
            arrived.Open();
            release.Wait();
        }
    });
    C->Start(1);
    ASSERT_TRUE(arrived.Wait());
    C->Pause();
    release.Open();
    TFFmpeg* first = C->Jobs()[0];
    TFFmpeg* second = C->Jobs()[1];
    ASSERT_TRUE(RunEventsUntil([&] { return first->HeldByPause(); }));
    first->Stop();
    ASSERT_TRUE(RunEventsUntil([&] { return second->HeldByPause() || Events.AllDone(); }));
    EXPECT_TRUE(second->HeldByPause());
    EXPECT_NE(second->ThreadID, 0u);
    EXPECT_EQ(secondPictures.load(), 0);
    ASSERT_EQ(Events.Terminates().size(), 1u);
    EXPECT_FALSE(Events.Terminates()[0].Finished);
    C->Resume();
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ASSERT_EQ(Events.Terminates().size(), 3u);
    EXPECT_TRUE(Events.Terminates()[1].Finished) << Events.Terminates()[1].Message;
    EXPECT_EQ(secondPictures.load(), 25);
}

TEST_F(ComponentTest, PauseOfAMainThreadJobChangesNothing) {
    AddHookJob(ComponentFixture("short"), "m.avi");
    bool pausedAfterPause = true;
    int frames = 0;
    C->SetOnCustomHook([&](int, TBitmap*, int, int64_t, bool&, bool&) {
        if (frames++ == 2) {
            C->Pause();
            pausedAfterPause = C->Jobs()[0]->Paused();
        }
    });
    C->Start(0);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    EXPECT_FALSE(pausedAfterPause);
    EXPECT_TRUE(Events.Terminates()[0].Finished);
    EXPECT_EQ(frames, 25);
}

// ---- the job list ----

TEST_F(ComponentTest, RemoveJobRenumbersTheJobsBehindIt) {
    for (int i = 0; i < 3; ++i) AddCopyJob(ComponentFixture("short"), "r" + std::to_string(i) + ".avi");
    C->RemoveJob(1);
    ASSERT_EQ(C->Jobs().Count(), 2);
    EXPECT_EQ(C->Jobs()[1]->Index, 1);
    EXPECT_EQ(C->Jobs()[1]->OutputOptions.FileName, Dir.File("r2.avi"));
    EXPECT_TRUE(FileMissing(Dir.File("r1.avi"))) << "the removed job left its empty output behind";
    C->Start(2);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    std::set<int> indexes;
    for (const auto& r : Events.Terminates()) indexes.insert(r.Index);
    EXPECT_EQ(indexes, (std::set<int>{-1, 0, 1}));
    EXPECT_GT(FileSizeByName(Dir.File("r2.avi")), 0);
    EXPECT_THROW(C->RemoveJob(2), EListError);
    EXPECT_THROW(C->Jobs()[-1], EListError);
}

// During a run the queue takes its next job by index and counts the list for its all-done call: adding,
// removing or clearing jobs is refused, and the run ends whole. Once the all-done call has returned,
// the list can be changed again.
struct TEditCase {
    const char* Name;
    int Threads;
    std::function<void(TCustomFFmpegVCL&)> Edit;
    int CountAfter; // jobs left once the edit is done after the run
};

void PrintTo(const TEditCase& C, std::ostream* Os) {
    *Os << C.Name << " during Start(" << C.Threads << ")";
}

class EditDuringARunTest : public ComponentTest, public ::testing::WithParamInterface<TEditCase> {
  protected:
    void Edit() { GetParam().Edit(*C); }
};

TEST_P(EditDuringARunTest, IsRefusedAndTheRunEndsWhole) {
    const TEditCase& c = GetParam();
    std::atomic<int> arrived{0};
    TLatch release;
    for (int i = 0; i < 3; ++i) AddHookJob(ComponentFixture("short"), "e" + std::to_string(i) + ".avi");
    // Worker jobs could all end before the edit on a busy machine: the first is held inside the run
    // until the edit is done. A main-thread run cannot end before the events are served.
    if (c.Threads > 0) HoldEachJobAtFrame(1, arrived, release);
    C->Start(c.Threads);
    if (c.Threads > 0) {
        ASSERT_TRUE(RunEventsUntil([&] { return arrived > 0; }));
    }
    try {
        Edit();
        ADD_FAILURE() << "not refused";
    } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.what()),
                  std::string(c.Name) + " cannot be called during a run of the converter's jobs");
    }
    release.Open();
    EXPECT_EQ(C->Jobs().Count(), 3);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }, 20000));
    ExpectQueueAtRest(*C);
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 4u);
    std::multiset<int> indexes;
    for (size_t k = 0; k < 3; ++k) {
        indexes.insert(reports[k].Index);
        EXPECT_TRUE(reports[k].Finished) << reports[k].Message;
    }
    EXPECT_EQ(indexes, (std::multiset<int>{0, 1, 2}));
    EXPECT_EQ(reports.back().Index, -1);
    Edit();
    EXPECT_EQ(C->Jobs().Count(), c.CountAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Run, EditDuringARunTest, ::testing::ValuesIn([] {
        std::vector<TEditCase> cases;
        for (int threads : {0, 1, 3}) {
            cases.push_back({"AddJob", threads,
                             [](TCustomFFmpegVCL& C) { C.AddJob(ComponentFixture("short"), nullptr); }, 4});
            cases.push_back({"RemoveJob", threads, [](TCustomFFmpegVCL& C) { C.RemoveJob(0); }, 2});
            cases.push_back({"ClearJobs", threads, [](TCustomFFmpegVCL& C) { C.ClearJobs(); }, 0});
            // A running job's thread reads the outputs it would append to.
            cases.push_back({"SetJobOutput", threads,
                             [](TCustomFFmpegVCL& C) {
                                 TOutputOptions o;
                                 C.SetJobOutput(2, C.Jobs()[2]->OutputOptions.FileName + ".mkv", &o);
                             },
                             3});
        }
        return cases;
    }()),
    [](const auto& Info) {
        return std::string(Info.param.Name) + "_Start" + std::to_string(Info.param.Threads);
    });

TEST_F(ComponentTest, DestroyingTheComponentDuringARunStopsAndWaitsForEveryJob) {
    std::atomic<int> arrived{0};
    TLatch release;
    for (int i = 0; i < 3; ++i) AddHookJob(ComponentFixture("long"), "d" + std::to_string(i) + ".avi");
    // Held once earlier pictures have reached the files: a job stopped before that keeps no file.
    HoldEachJobAtFrame(10, arrived, release);
    C->Start(3);
    ASSERT_TRUE(RunEventsUntil([&] { return arrived == 3; }));
    release.Open();
    C.reset();
    std::set<int> reported;
    for (const auto& r : Events.Terminates())
        if (r.Index >= 0) reported.insert(r.Index);
    EXPECT_EQ(reported, (std::set<int>{0, 1, 2})) << "every job reported before the component was gone";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ProbeMedia(Dir.File("d" + std::to_string(i) + ".avi")).Ok);
}

TEST_F(ComponentTest, DestroyingTheComponentWithNeverStartedJobsReportsNothing) {
    AddCopyJob(ComponentFixture("short"), "n0.avi");
    AddCopyJob(ComponentFixture("short"), "n1.avi");
    C.reset();
    EXPECT_TRUE(Events.Terminates().empty());
    EXPECT_TRUE(FileMissing(Dir.File("n0.avi")));
}

// ---- worker threads ----

struct TPriorityCase {
    TConvertPriority Priority;
    int Step;
};

class WorkerPriorityTest : public ComponentTest, public ::testing::WithParamInterface<TPriorityCase> {};

TEST_P(WorkerPriorityTest, WorkersRunAtTheMappedNiceValue) {
    AddHookJob(ComponentFixture("short"), "prio.avi");
    std::atomic<int> nice{-100};
    C->SetOnCustomHook([&](int, TBitmap*, int, int64_t, bool&, bool&) {
        if (nice == -100) nice = CurrentNice();
    });
    C->SetThreadPriority(GetParam().Priority);
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    EXPECT_EQ(nice.load(), std::min(19, PriorityBaseNice() + GetParam().Step));
    EXPECT_EQ(CurrentNice(), PriorityBaseNice()) << "the main thread keeps its own";
}

INSTANTIATE_TEST_SUITE_P(Priorities, WorkerPriorityTest,
                         ::testing::Values(TPriorityCase{tpNormal, 0}, TPriorityCase{tpLower, 5},
                                           TPriorityCase{tpLowest, 10}, TPriorityCase{tpIdle, 19}));

TEST_F(ComponentTest, AWorkerJobsThreadIDIsKnownBeforeItsFirstLogLine) {
    C->SetLogLevel(llDebug);
    AddHookJob(ComponentFixture("short"), "tid.avi");
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    const uint64_t worker = C->Jobs()[0]->ThreadID;
    ASSERT_NE(worker, 0u);
    int fromWorker = 0, libraryLines = 0;
    for (const auto& r : Events.Logs()) {
        if (r.Thread != worker) continue;
        ++fromWorker;
        libraryLines += r.Msg.rfind("[", 0) == 0;
        EXPECT_EQ(r.Index, 0) << r.Msg;
    }
    EXPECT_GT(fromWorker, 0);
    EXPECT_GT(libraryLines, 0);
}

// ---- handler exceptions ----

TEST_F(ComponentTest, AWorkerTerminateHandlerThatThrowsStillLetsTheQueueGoOn) {
    AddCopyJob(ComponentFixture("short"), "e0.avi");
    AddCopyJob(ComponentFixture("short"), "e1.avi");
    Events.AfterTerminate = [](const TTerminateRecord& R) {
        if (R.Index == 0) throw std::runtime_error("handler failed");
    };
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].Index, 1);
    EXPECT_TRUE(reports[1].Finished);
}

TEST_F(ComponentTest, AMainThreadTerminateHandlerExceptionGoesToTheExceptionHookAfterTheQueueWentOn) {
    AddCopyJob(ComponentFixture("short"), "x0.avi");
    AddCopyJob(ComponentFixture("short"), "x1.avi");
    std::vector<std::string> handled;
    C->SetExceptionHook([&](std::exception_ptr E) {
        try {
            std::rethrow_exception(E);
        } catch (const std::exception& X) {
            handled.push_back(X.what());
        }
    });
    Events.AfterTerminate = [&](const TTerminateRecord& R) {
        if (R.Index == 0) {
            EXPECT_TRUE(handled.empty());
            throw std::runtime_error("job 0 handler failed");
        }
        if (R.Index == -1) throw std::runtime_error("all-done handler failed");
    };
    C->Start(0);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone() && handled.size() == 2; }));
    EXPECT_EQ(handled, (std::vector<std::string>{"job 0 handler failed", "all-done handler failed"}));
    EXPECT_EQ(Events.Terminates().size(), 3u);
}

TEST_F(ComponentTest, RemovingOrClearingJobsFromInsideAnEventRaisesInsteadOfWaitingForEver) {
    AddCopyJob(ComponentFixture("short"), "i0.avi");
    std::vector<std::string> errors;
    auto attempt = [&](const std::function<void()>& F) {
        try {
            F();
        } catch (const Exception& E) {
            errors.push_back(E.what());
        }
    };
    Events.AfterTerminate = [&](const TTerminateRecord&) {
        attempt([&] { C->RemoveJob(0); });
        attempt([&] { C->ClearJobs(); });
    };
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ASSERT_EQ(errors.size(), 4u); // the job's report and the all-done call
    EXPECT_EQ(errors[0], "RemoveJob cannot be called from inside an event of the converter's own jobs: a "
                         "job's destruction waits until its events have returned");
    EXPECT_EQ(C->Jobs().Count(), 1);
    C->ClearJobs(); // outside the events it works
    EXPECT_EQ(C->Jobs().Count(), 0);
}

// AddJob opens a file, which takes the codec lock; inside an event the component's lock is held already,
// so it is refused there, whether a run is under way or not.
TEST_F(ComponentTest, AddingAJobFromInsideAnEventIsRefused) {
    C->SetProgressInterval(100);
    std::map<std::string, std::vector<std::string>> errors;
    std::mutex lock;
    auto attempt = [&](const std::string& Event) {
        std::string text = "added";
        try {
            C->AddJob(ComponentFixture("short"), nullptr);
        } catch (const Exception& E) {
            text = E.what();
        }
        std::lock_guard<std::mutex> g(lock);
        errors[Event].push_back(text);
    };
    Events.AfterLog = [&](const TLogRecord& R) {
        if (R.Msg == "idle line") attempt("OnLog");
    };
    std::atomic<bool> progressTried{false};
    C->SetOnProgress([&](int, int, int, int, float, float, int64_t, int) {
        if (!progressTried.exchange(true)) attempt("OnProgress");
    });
    Events.AfterTerminate = [&](const TTerminateRecord& R) {
        attempt(R.Index < 0 ? "all-done" : R.Index == 0 ? "OnTerminate outside a run" : "OnTerminate");
    };
    C->DoLog(nullptr, 1, "idle line"); // a line of a thread that runs no job, outside a run
    AddCopyJob(ComponentFixture("short"), "a0.avi");
    C->Stop(); // reports the job outside a run
    ASSERT_TRUE(RunEventsUntil([&] { return ReportsOf(Events, 0) == 1; }, 20000));
    AddCopyJob(ComponentFixture("short"), "a1.avi"); // its last progress report comes at its end
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }, 20000));
    ExpectQueueAtRest(*C);
    const std::string refused = "AddJob cannot be called from inside an event of the converter's own jobs: "
                                "opening its input takes the codec lock, which comes before the events' lock";
    EXPECT_EQ(C->Jobs().Count(), 2);
    std::lock_guard<std::mutex> g(lock);
    for (const char* event : {"OnLog", "OnTerminate outside a run", "OnProgress", "OnTerminate", "all-done"})
        EXPECT_EQ(errors[event], std::vector<std::string>{refused}) << event;
}

TEST_F(ComponentTest, DestroyingTheComponentFromInsideItsOwnEventEndsTheProgramWithAClearText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AddCopyJob(ComponentFixture("short"), "k.avi");
            Events.AfterTerminate = [&](const TTerminateRecord&) { C.reset(); };
            C->Start(0);
            RunEventsUntil([&] { return Events.AllDone(); }, 20000);
        },
        "destroyed from inside one of its own job's events");
}

// ---- properties ----

TEST_F(ComponentTest, PropertiesKeepTheirRules) {
    EXPECT_EQ(C->GetVersion(), "2.2a");
    EXPECT_EQ(C->ProgressInterval(), 500);
    EXPECT_EQ(C->ThreadPriority(), tpNormal);
    const std::pair<int, int> intervals[] = {{50, 100}, {100, 100}, {101, 101}, {-5, 100}};
    for (auto [given, kept] : intervals) {
        C->SetProgressInterval(given);
        EXPECT_EQ(C->ProgressInterval(), kept) << given;
    }
    const std::tuple<TLogLevel, int, int> levels[] = {{llQuiet, AV_LOG_QUIET, -1},
                                                      {llError, AV_LOG_ERROR, 0},
                                                      {llInfo, AV_LOG_INFO, 1},
                                                      {llDebug, AV_LOG_DEBUG, 2},
                                                      {llAll, AV_LOG_TRACE, 3}};
    for (auto [level, library, threshold] : levels) {
        C->SetLogLevel(level);
        EXPECT_EQ(lav::av_log_get_level(), library);
        EXPECT_EQ(MediaLogThreshold.load(), threshold);
    }
}

TEST_F(ComponentTest, AJobGetsTheProgressIntervalAndLogLevelOfItsStart) {
    AddCopyJob(ComponentFixture("short"), "pi.avi");
    C->SetProgressInterval(101);
    C->SetLogLevel(llDebug);
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    EXPECT_EQ(C->Jobs()[0]->ProgressInterval, 101000);
    EXPECT_EQ(C->Jobs()[0]->Verbose, 2);
}

TEST(ComponentDesignTime, ADesignTimeComponentLoadsNothingAndIsNotRegistered) {
    TZelkConverter design(nullptr, true);
    EXPECT_TRUE(design.Designing());
    EXPECT_TRUE(design.LoadLibraries("/nonexistent", true));
    EXPECT_TRUE(design.LastError().empty());
}
