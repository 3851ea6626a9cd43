// Job control of the engine, through a replaceable job body.
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "FFmpeg.h"
#include "LoadFacade.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// What the terminate handler saw, and on which thread.
struct TEndReport {
    // Guards every field below, since the terminate and log handlers may run on the job's worker
    // thread while the test reads the fields from its own thread.
    std::mutex Lock;
    // Times the terminate handler ran; every test here expects exactly one report per job.
    int Count = 0;
    bool Finished = false, Raised = false;
    std::string Message;
    // CurrentThreadID of the thread that ran the terminate handler, compared with the worker's id
    // or with the test's own thread.
    uint64_t Thread = 0;
};

// Which body Transcode runs: succeed, throw an FFMpegException, throw a value outside that family,
// loop until a stop is requested, or pause itself.
enum class TBody { Succeed, Fail, FailOther, WaitForStop, PauseSelf };

// An engine whose Transcode runs a scripted body, so start, stop, pause and the end report can be
// driven without real media.
class TTestEngine : public TCustomFFmpeg {
  public:
    explicit TTestEngine(TBody Body = TBody::Succeed) : FBody(Body) {
        // Copies the end state into Report under the lock, so a test sees Finished,
        // ExceptionRaised and the message as they stood when the end was reported.
        OnTerminate = [this](TCustomFFmpeg* Sender) {
            std::lock_guard<std::mutex> g(Report.Lock);
            Report.Count++;
            Report.Finished = Sender->Finished();
            Report.Raised = Sender->ExceptionRaised();
            Report.Message = Sender->ExceptionMessage();
            Report.Thread = CurrentThreadID();
        };
        // Keeps every log line with its level; a refused start or a failed job is expected to end
        // with a level -1 line carrying the failure text.
        OnLog = [this](TCustomFFmpeg*, int Level, const std::string& Msg) {
            std::lock_guard<std::mutex> g(Report.Lock);
            Logs.push_back({Level, Msg});
        };
    }
    // Stops and waits for any job thread before the members the handlers write are destroyed.
    ~TTestEngine() override { StopAndWait(); }
    // A job with one input and one output, as far as the start test looks.
    void PretendFiles(const std::string& OutputName = "") {
        // With counts only, the start's file checks pass without opening anything; a name also
        // makes a real file kept as output 0, which the job may delete at its end.
        TCustomFFmpegTestPeer::PretendFileCounts(*this, 1, 1);
        if (OutputName.empty()) return;
        TCustomFFmpegTestPeer::KeepOutputFile(*this, 0, OutputName);
    }
    // Read under the lock because the terminate handler writes the count, possibly on another
    // thread.
    int Reports() {
        std::lock_guard<std::mutex> g(Report.Lock);
        return Report.Count;
    }
    TEndReport Report;
    std::vector<std::pair<int, std::string>> Logs;
    // Set once the body is entered; tests that expect a refused start check that it stays false.
    std::atomic<bool> InBody{false};
    // Loop passes of the WaitForStop body, used to tell whether the job is running, held by a
    // pause, or running again.
    std::atomic<int> Turns{0};
    uint64_t BodyThread = 0;

  protected:
    void Transcode() override {
        // Recorded before InBody is set, so once a report is seen the id is already there to
        // compare with the worker's ThreadID.
        BodyThread = CurrentThreadID();
        InBody = true;
        switch (FBody) {
        case TBody::Succeed:
            TCustomFFmpegTestPeer::SetFinished(*this, true);
            return;
        case TBody::Fail:
            throw FFMpegException("Broken input");
        case TBody::FailOther:
            throw 42;
        // The JobOutcome case on the caller's thread expects this pause to have no effect, so the
        // body falls through and marks the job finished.
        case TBody::PauseSelf:
            Pause();
            WaitWhilePaused();
            TCustomFFmpegTestPeer::SetFinished(*this, true);
            return;
        // Blocks in WaitWhilePaused while paused; the loop leaves only once a stop is requested,
        // so the end is always marked unfinished.
        case TBody::WaitForStop:
            while (!StopRequested()) {
                WaitWhilePaused();
                Turns++;
                Sleep(2);
            }
            TCustomFFmpegTestPeer::SetFinished(*this, !StopRequested());
            return;
        }
    }

  private:
    TBody FBody;
};

// Polls the condition up to 5000 times with Sleep(2) between; on timeout it returns quietly,
// leaving the following expectations to report the failure.
void WaitFor(const std::function<bool()>& Cond) {
    for (int i = 0; i < 5000 && !Cond(); ++i) Sleep(2);
}

} // namespace

// A fresh engine already holds the option defaults without InitContexts, and is neither running
// nor ended.
TEST(EngineDefaults, FreshEngineShowsTheDefaults) {
    TCustomFFmpeg e;
    EXPECT_EQ(e.AudioSampleRate, 44100);
    EXPECT_EQ(e.AudioChannels, 2);
    EXPECT_EQ(e.AudioVolume, 256);
    EXPECT_EQ(e.PadColor, (std::array<int, 3>{16, 128, 128}));
    for (int m : e.MaxFrames) EXPECT_EQ(m, 2147483647);
    EXPECT_EQ(e.RecordingTime, INT64_MAX);
    EXPECT_EQ(e.Verbose, 1);
    EXPECT_EQ(e.SwsFlags, 4);
    EXPECT_EQ(e.ProgressInterval, 500000);
    EXPECT_EQ(e.TotalOutputDuration, -1);
    EXPECT_EQ(e.FramePixFmt, -1);
    EXPECT_EQ(e.AudioQScale, -99999);
    EXPECT_FLOAT_EQ(e.MuxPreload, 0.5f);
    EXPECT_FLOAT_EQ(e.MuxMaxDelay, 0.7f);
    EXPECT_FLOAT_EQ(e.DtsDeltaThreshold, 10);
    EXPECT_EQ(TCustomFFmpegTestPeer::HookStage(e).PixelFormat, AV_PIX_FMT_BGR24);
    EXPECT_FALSE(e.Running() || e.Terminated() || e.Finished() || e.StopRequested());
}

// Must run before any test loads the libraries, as the assertion checks; InitContexts then does
// nothing, so the changed option survives and no option context is made.
TEST(EngineDefaults, InitContextsWithoutLibrariesLeavesTheObjectAsCreated) {
    ASSERT_FALSE(LibrariesLoaded());
    TCustomFFmpeg e;
    e.AudioSampleRate = 8000;
    e.InitContexts();
    EXPECT_EQ(e.AudioSampleRate, 8000);
    for (const auto& c : TCustomFFmpegTestPeer::CodecOptionContexts(e)) EXPECT_EQ(c, nullptr);
    EXPECT_EQ(TCustomFFmpegTestPeer::FormatOptionContext(e), nullptr);
}

// Once the libraries are loaded, InitContexts builds the option contexts and also resets the
// options, releasing the codec name and matrix the options held and dropping the scaler option set
// through SetAVOption.
TEST(EngineDefaults, InitContextsRestoresDefaultsAndReleasesWhatOptionsHeld) {
    ASSERT_TRUE(LoadMediaLibraries());
    TCustomFFmpeg e;
    e.InitContexts();
    e.AudioSampleRate = 8000;
    e.PadColor = {1, 2, 3};
    e.VideoCodecName = lav::av_strdup("mpeg4");
    e.IntraMatrix = static_cast<uint16_t*>(lav::av_mallocz(64 * sizeof(uint16_t)));
    e.Title = "x";
    ASSERT_TRUE(e.SetAVOption("sws_flags", "neighbor"));
    // The second call resets everything set since the first.
    e.InitContexts();
    EXPECT_EQ(e.AudioSampleRate, 44100);
    EXPECT_EQ(e.PadColor, (std::array<int, 3>{16, 128, 128}));
    EXPECT_EQ(e.VideoCodecName, nullptr);
    EXPECT_EQ(e.IntraMatrix, nullptr);
    EXPECT_EQ(e.Title, "");
    // Per-kind defaults, as the option contexts of each media kind had them.
    ASSERT_NE(TCustomFFmpegTestPeer::CodecOptionContexts(e)[AVMEDIA_TYPE_VIDEO], nullptr);
    ASSERT_NE(TCustomFFmpegTestPeer::CodecOptionContexts(e)[AVMEDIA_TYPE_AUDIO], nullptr);
    EXPECT_EQ(TCustomFFmpegTestPeer::CodecOptionContexts(e)[AVMEDIA_TYPE_VIDEO]->codec_type,
              AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(TCustomFFmpegTestPeer::CodecOptionContexts(e)[AVMEDIA_TYPE_VIDEO]->bit_rate, 200000);
    EXPECT_EQ(TCustomFFmpegTestPeer::CodecOptionContexts(e)[AVMEDIA_TYPE_AUDIO]->bit_rate, 128000);
    EXPECT_NE(TCustomFFmpegTestPeer::FormatOptionContext(e), nullptr);
    EXPECT_TRUE(TCustomFFmpegTestPeer::ScalerOptionValues(e).empty());
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionFlags(e), SWS_BICUBIC);
}

struct TRefusedCase {
    int Inputs, Outputs;
    const char* Message;
};

// Parameterised by file counts the start must refuse; the output check comes first, so with
// neither inputs nor outputs the output message is given.
class RefusedStart : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(RefusedStart, ReportsOnceAsAFailedJobAndRunsNothing) {
    ASSERT_TRUE(LoadMediaLibraries());
    // Both ways of starting refuse alike: the report is made before Start returns and no worker is
    // handed back.
    for (bool threaded : {false, true}) {
        TTestEngine e;
        e.InitContexts();
        TCustomFFmpegTestPeer::PretendFileCounts(e, GetParam().Inputs, GetParam().Outputs);
        EXPECT_EQ(e.Start(threaded, tpNormal), nullptr);
        EXPECT_FALSE(e.InBody);
        EXPECT_EQ(e.Reports(), 1);
        EXPECT_FALSE(e.Report.Finished);
        EXPECT_TRUE(e.Report.Raised);
        EXPECT_EQ(e.Report.Message, GetParam().Message);
        ASSERT_FALSE(e.Logs.empty());
        // A refusal is logged at level -1 with exactly the reported message.
        EXPECT_EQ(e.Logs.back().first, -1);
        EXPECT_EQ(e.Logs.back().second, GetParam().Message);
        // Ended: a second start changes nothing.
        EXPECT_EQ(e.Start(threaded, tpNormal), nullptr);
        EXPECT_EQ(e.Reports(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, RefusedStart,
                         ::testing::Values(TRefusedCase{0, 0, "Must supply at least one output file"},
                                           TRefusedCase{1, 0, "Must supply at least one output file"},
                                           TRefusedCase{0, 1, "Must supply at least one input file"}));

struct TOutcomeCase {
    TBody Body;
    bool Threaded;
    bool Finished, Raised;
    const char* Message;
};

// Each case runs one body on the calling thread or on a worker and checks the single end report it
// leads to.
class JobOutcome : public ::testing::TestWithParam<TOutcomeCase> {};

TEST_P(JobOutcome, EndsOnceWithTheOutcomeOfTheBody) {
    ASSERT_TRUE(LoadMediaLibraries());
    const auto& c = GetParam();
    TTestEngine e(c.Body);
    e.InitContexts();
    e.PretendFiles();
    TFFmpegThread* t = e.Start(c.Threaded, tpNormal);
    // A threaded start returns a suspended worker; nothing is reported until Resume.
    if (c.Threaded) {
        ASSERT_NE(t, nullptr);
        uint64_t id = t->ThreadID();
        EXPECT_EQ(e.Reports(), 0) << "the worker waits until it is resumed";
        t->Resume();
        // The report comes from the worker, so the test polls for it.
        WaitFor([&] { return e.Reports() > 0; });
        EXPECT_EQ(e.BodyThread, id) << "the id recorded before the resume is the job's thread";
        EXPECT_EQ(e.Report.Thread, id);
    } else {
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(e.Report.Thread, CurrentThreadID());
    }
    EXPECT_EQ(e.Reports(), 1);
    EXPECT_EQ(e.Report.Finished, c.Finished);
    EXPECT_EQ(e.Report.Raised, c.Raised);
    EXPECT_EQ(e.Report.Message, c.Message);
    // After the end the engine is terminated and holds no thread, and a further Start is refused
    // without another report.
    EXPECT_FALSE(e.Running());
    EXPECT_TRUE(e.Terminated());
    EXPECT_EQ(e.JobThread(), nullptr);
    EXPECT_EQ(e.Start(c.Threaded, tpNormal), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, JobOutcome,
    ::testing::Values(TOutcomeCase{TBody::Succeed, false, true, false, ""},
                      TOutcomeCase{TBody::Succeed, true, true, false, ""},
                      TOutcomeCase{TBody::Fail, false, false, true, "Broken input"},
                      TOutcomeCase{TBody::Fail, true, false, true, "Broken input"},
                      // A failure outside the exception family still releases and reports.
                      TOutcomeCase{TBody::FailOther, true, false, false, ""},
                      // Pausing a job that runs on the caller's thread does nothing.
                      TOutcomeCase{TBody::PauseSelf, false, true, false, ""}));

// A Stop may come at any moment of the job's thread, also while the job marks its end: the end is still
// reported once, by the job.
struct TEndStopCase {
    const char* Name;
    TBody Body;
    bool Threaded;
    bool Refused; // no files: the start itself reports
    bool Finished, Raised;
};

void PrintTo(const TEndStopCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class StopWhileTheEndIsMarked : public ::testing::TestWithParam<TEndStopCase> {};

// The seam calls Stop on the job's thread between the two end marks; if that Stop caused a second
// report, the seam would run again and stops would reach two.
TEST_P(StopWhileTheEndIsMarked, LeavesOneReport) {
    ASSERT_TRUE(LoadMediaLibraries());
    const auto& c = GetParam();
    TTestEngine e(c.Body);
    e.InitContexts();
    // Without files the start itself is refused, and the seam runs during that refusal's report.
    if (!c.Refused) e.PretendFiles();
    std::atomic<int> stops{0};
    TCustomFFmpegTestPeer::SetBetweenEndMarks(e, [&] {
        e.Stop();
        stops++;
    });
    // Start gives null for the caller's thread and for a refusal, so only a worker needs resuming.
    if (TFFmpegThread* t = e.Start(c.Threaded, tpNormal)) t->Resume();
    WaitFor([&] { return e.Reports() > 0; });
    // A report that Stop asked for comes from a thread of its own, which this waits for.
    e.StopAndWait();
    EXPECT_EQ(stops, 1) << "the end was reported again";
    EXPECT_EQ(e.Reports(), 1);
    EXPECT_EQ(e.Report.Finished, c.Finished);
    EXPECT_EQ(e.Report.Raised, c.Raised);
    EXPECT_TRUE(e.Terminated());
    EXPECT_FALSE(e.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, StopWhileTheEndIsMarked,
    ::testing::Values(TEndStopCase{"OnTheCallersThread", TBody::Succeed, false, false, true, false},
                      TEndStopCase{"OnAWorker", TBody::Succeed, true, false, true, false},
                      TEndStopCase{"FailedOnAWorker", TBody::Fail, true, false, false, true},
                      TEndStopCase{"RefusedStart", TBody::Succeed, false, true, false, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Even with Verbose at -1 the failure is logged, and it is the only log line.
TEST(EngineJob, FailureIsLoggedAtLevelMinusOne) {
    ASSERT_TRUE(LoadMediaLibraries());
    TTestEngine e(TBody::Fail);
    e.InitContexts();
    e.Verbose = -1;
    e.PretendFiles();
    e.Start(false, tpNormal);
    ASSERT_EQ(e.Logs.size(), 1u);
    EXPECT_EQ(e.Logs[0], (std::pair<int, std::string>{-1, "Broken input"}));
}

// A Stop before Start asks for the end report at once on a thread of its own; the repeated Stop,
// the refused start and the later Stop add no second report.
TEST(EngineJob, StopBeforeStartReportsOnceFromAnotherThread) {
    ASSERT_TRUE(LoadMediaLibraries());
    TTestEngine e(TBody::Succeed);
    e.InitContexts();
    e.PretendFiles();
    e.Stop();
    e.Stop();
    // From the moment the report is asked for, the job cannot start.
    EXPECT_EQ(e.Start(true, tpNormal), nullptr);
    WaitFor([&] { return e.Reports() > 0; });
    e.Stop();
    // Gives a stray second report time to arrive before the count is checked.
    Sleep(50);
    EXPECT_EQ(e.Reports(), 1);
    EXPECT_FALSE(e.InBody);
    // The report came from a thread other than the test's, yet the body never ran.
    EXPECT_NE(e.Report.Thread, CurrentThreadID());
    EXPECT_FALSE(e.Report.Finished);
    EXPECT_FALSE(e.Report.Raised);
    EXPECT_EQ(e.Report.Message, "");
}

// Waiting for a few turns puts the body inside its loop before Stop, so the end comes from the
// loop seeing the stop.
TEST(EngineJob, StopWhileRunningEndsUnfinished) {
    ASSERT_TRUE(LoadMediaLibraries());
    TTestEngine e(TBody::WaitForStop);
    e.InitContexts();
    e.PretendFiles();
    e.Start(true, tpNormal)->Resume();
    WaitFor([&] { return e.Turns > 3; });
    e.Stop();
    WaitFor([&] { return e.Reports() > 0; });
    EXPECT_EQ(e.Reports(), 1);
    EXPECT_FALSE(e.Report.Finished);
    EXPECT_FALSE(e.Report.Raised);
}

TEST(EngineJob, PauseHoldsTheJobAndStopWhilePausedEndsIt) {
    ASSERT_TRUE(LoadMediaLibraries());
    TTestEngine e(TBody::WaitForStop);
    e.InitContexts();
    e.PretendFiles();
    e.Start(true, tpNormal)->Resume();
    WaitFor([&] { return e.Turns > 3; });
    e.Pause();
    EXPECT_TRUE(e.Paused());
    // Lets a turn already past its pause check finish before the count is taken; at most one more
    // turn is tolerated after that.
    Sleep(20);
    int held = e.Turns;
    Sleep(50);
    EXPECT_LE(e.Turns - held, 1) << "a paused job does not go on";
    e.Resume();
    WaitFor([&] { return e.Turns > held + 3; });
    EXPECT_GT(e.Turns, held + 3);
    // Stop while paused must release WaitWhilePaused, or the report never arrives.
    e.Pause();
    e.Stop();
    WaitFor([&] { return e.Reports() > 0; });
    EXPECT_EQ(e.Reports(), 1);
    EXPECT_FALSE(e.Report.Finished);
}

TEST(EngineJob, DestroyWaitsForARunningJob) {
    ASSERT_TRUE(LoadMediaLibraries());
    // Shared with the handler so the counter outlives the engine it counts for.
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto e = std::make_unique<TTestEngine>(TBody::WaitForStop);
    e->InitContexts();
    e->PretendFiles();
    // Replacing the handler means Report stays empty here; ended counts the end instead.
    e->OnTerminate = [ended](TCustomFFmpeg*) {
        Sleep(100); // a slow report: the destructor must still wait for it
        (*ended)++;
    };
    e->Start(true, tpNormal)->Resume();
    WaitFor([&] { return e->Turns > 3; });
    // Destruction runs StopAndWait, which must not return before the slow handler has finished.
    e.reset();
    EXPECT_EQ(ended->load(), 1);
}

// A worker that was made but never resumed must still be resumed, stopped and joined by the
// destructor.
TEST(EngineJob, DestroyResumesAndEndsAJobNeverResumed) {
    ASSERT_TRUE(LoadMediaLibraries());
    auto e = std::make_unique<TTestEngine>(TBody::WaitForStop);
    e->InitContexts();
    e->PretendFiles();
    ASSERT_NE(e->Start(true, tpNormal), nullptr);
    e.reset(); // must not hang
    SUCCEED();
}

struct TOutputCase {
    const char* Name;
    int Bytes; // -1: no file at all
    bool OpenedByJob;
    bool ExpectKept;
    TBody Body = TBody::Succeed;
    bool Threaded = false; // a failure outside the exception family ends on the worker thread
};

class EmptyOutput : public ::testing::TestWithParam<TOutputCase> {};

// The job deletes its output at the end only when the job made the file, and then only if the file
// is empty or the job failed; a file that existed before is kept whatever happens.
TEST_P(EmptyOutput, OnlyAnEmptyFileThisJobOpenedIsDeleted) {
    ASSERT_TRUE(LoadMediaLibraries());
    const auto& c = GetParam();
    TTempDir dir;
    std::string name = dir.File("out.bin");
    const auto write = [&] {
        if (c.Bytes >= 0) WriteTextFile(name, std::string(static_cast<size_t>(c.Bytes), 'x'));
    };
    // Written before the job exists, so the job never treats the file as its own.
    if (!c.OpenedByJob) write();
    {
        // The inner scope destroys the engine, and with it any running job, before the file is
        // checked.
        TTestEngine e(c.Body);
        e.InitContexts();
        e.PretendFiles(c.OpenedByJob ? name : "");
        if (c.OpenedByJob) write(); // into the file the job made
        // Only a threaded start yields a worker to resume and wait for; the other starts have
        // already ended inside Start.
        if (TFFmpegThread* t = e.Start(c.Threaded, tpNormal)) {
            t->Resume();
            WaitFor([&] { return e.Reports() > 0; });
        }
    }
    EXPECT_EQ(FileExists(name), c.ExpectKept);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EmptyOutput,
    ::testing::Values(TOutputCase{"EmptyOpened", 0, true, false}, TOutputCase{"OneByteOpened", 1, true, true},
                      TOutputCase{"EmptyNotOpened", 0, false, true},
                      // A failed job's file is no result, whatever its size.
                      TOutputCase{"WrittenJobFailed", 100, true, false, TBody::Fail},
                      TOutputCase{"WrittenJobFailedOther", 100, true, false, TBody::FailOther, true},
                      TOutputCase{"NotOpenedJobFailed", 100, false, true, TBody::Fail}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A job destroyed without ever starting still removes the empty file its set-up made.
TEST(EngineJob, DestroyingAJobThatNeverRanDeletesItsEmptyOutput) {
    ASSERT_TRUE(LoadMediaLibraries());
    TTempDir dir;
    std::string name = dir.File("never.mp4");
    {
        TTestEngine e;
        e.InitContexts();
        e.PretendFiles(name); // the job's set-up makes the file
        EXPECT_TRUE(FileExists(name));
    }
    EXPECT_FALSE(FileExists(name));
}

// Each special name is given as output to both a successful and a failed job; none of them, nor
// the empty file the link leads to, may be removed.
TEST(EngineJob, DevicesFoldersAndLinksAreNeverDeleted) {
    ASSERT_TRUE(LoadMediaLibraries());
    TTempDir dir;
    std::string folder = dir.File("sub");
    ForceDirectories(folder);
    std::string target = dir.File("target.bin"), link = dir.File("link.bin"), fifo = dir.File("fifo");
    // Left empty so that deleting through the link would meet the empty-file rule.
    WriteTextFile(target, "");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (TBody body : {TBody::Succeed, TBody::Fail})
        for (const std::string& name : {std::string("/dev/null"), folder, link, fifo}) {
            TTestEngine e(body);
            e.InitContexts();
            e.PretendFiles(name);
            e.Start(false, tpNormal);
        }
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_EQ(access("/dev/null", F_OK), 0);
    EXPECT_TRUE(FileExists(link));
    EXPECT_TRUE(FileExists(target)) << "nor what a link leads to";
    EXPECT_EQ(access(fifo.c_str(), F_OK), 0);
}
