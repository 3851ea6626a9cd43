// The job queue on real jobs over small test-made files: both start modes and the all-done call,
// stopping, pausing, removing, destroying, worker priorities and handler exceptions.
#include "ComponentSupport.h"

#include "AVUtilHlpr.h"
#include "LoadFacade.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>
#include <stdexcept>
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
        RunEventsFor(300);
        EXPECT_TRUE(Events.Terminates().empty());
        return;
    }
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    RunEventsFor(250); // long enough for a start timer that should not be there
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
    RunEventsFor(250);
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
    RunEventsFor(250);
    const auto reports = Events.Terminates();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.back().Index, -1);
    std::multiset<int> indexes;
    for (size_t k = 0; k < 3; ++k) indexes.insert(reports[k].Index);
    EXPECT_EQ(indexes, (std::multiset<int>{0, 1, 2}));
    EXPECT_TRUE(FileSizeByName(Dir.File("own0.avi")) > 0 && FileSizeByName(Dir.File("own1.avi")) > 0);
}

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
    RunEventsFor(300); // the job reaches its next loop turn and waits there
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
