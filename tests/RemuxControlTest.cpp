// Stopping, pausing and destroying a running job, and outputs that cannot be written.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

class RemuxControl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadMediaLibraries());
        lav::av_log_set_level(AV_LOG_QUIET);
        Out = Dir.File("out.mkv");
    }
    // A job reading at the input's own pace (3 s), so that it is still running when the test acts;
    // started on its own thread, and seen to have handed a few pictures to its output.
    void StartPaced() {
        Job.E().RateEmulation = 1;
        Job.Input(Fixture("mkv"));
        Job.CopyAllStreams();
        Job.Output(Out);
        // A report after every packet, on the job's thread.
        Job.E().ProgressInterval = 0;
        Job.E().OnProgress = [this](TCustomFFmpeg*, int AFrameNumber, int, int, float, float, int64_t, int) {
            PicturesWritten = AFrameNumber;
        };
        TFFmpegThread* t = Job.E().Start(true, tpNormal);
        ASSERT_NE(t, nullptr);
        t->Resume();
        ASSERT_TRUE(WaitFor([&] { return PicturesWritten >= 3; }));
    }
    int VideoPackets() {
        TProbe p = ProbeMedia(Out);
        return p.Ok ? p.Streams[static_cast<size_t>(p.StreamOfType("video"))].Packets : -1;
    }
    TTempDir Dir;
    std::string Out;
    std::atomic<int> PicturesWritten{0};
    TTestJob Job;
};

TEST_F(RemuxControl, StopMidRunStillWritesTheTrailer) {
    StartPaced();
    Job.E().Stop();
    ASSERT_TRUE(WaitFor([&] { return Job.Terminations() == 1; }));
    EXPECT_FALSE(Job.E().Finished());
    EXPECT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
    int packets = VideoPackets();
    EXPECT_GT(packets, 0) << "the stopped output must open";
    EXPECT_LT(packets, 75);
}

TEST_F(RemuxControl, StopWhilePausedEndsTheJob) {
    StartPaced();
    Job.E().Pause();
    ASSERT_TRUE(Job.E().Paused());
    Job.E().Stop();
    ASSERT_TRUE(WaitFor([&] { return Job.Terminations() == 1; }));
    EXPECT_FALSE(Job.E().Finished());
    EXPECT_FALSE(Job.E().ExceptionRaised());
    EXPECT_GT(VideoPackets(), 0);
}

TEST_F(RemuxControl, PausedJobGoesOnWhenResumed) {
    StartPaced();
    Job.E().Pause();
    Job.E().Resume();
    ASSERT_TRUE(WaitFor([&] { return Job.Terminations() == 1; }));
    EXPECT_TRUE(Job.E().Finished());
    EXPECT_EQ(VideoPackets(), 75);
}

TEST_F(RemuxControl, DestroyingARunningJobWaitsForItsEnd) {
    StartPaced();
    Job.Destroy();
    // The destructor returned only after the job had reported and closed its output.
    EXPECT_EQ(Job.Terminations(), 1);
    EXPECT_GT(VideoPackets(), 0);
}

// A header and a trailer with nothing between them is no result to keep, by a plain path or a URL
// of the file protocol.
class StopBeforeTheFirstTurn : public TQuietTable<const char*> {
  protected:
    TTempDir Dir;
};

TEST_P(StopBeforeTheFirstTurn, ReadsNothingAndLeavesNoFile) {
    const std::string prefix = GetParam();
    TTestJob job;
    // An AVI: the Matroska muxer cannot close a file without a packet.
    const std::string out = Dir.File("stopped.avi");
    job.Input(Fixture("mp4"));
    job.CopyAllStreams();
    job.Output(prefix + out);
    TFFmpegThread* t = job.E().Start(true, tpNormal);
    ASSERT_NE(t, nullptr);
    job.E().Stop(); // the thread is still at its start gate
    ASSERT_TRUE(WaitFor([&] { return job.Terminations() == 1; }));
    EXPECT_FALSE(job.E().Finished());
    EXPECT_FALSE(job.E().ExceptionRaised());
    EXPECT_TRUE(FileMissing(out));
}

INSTANTIATE_TEST_SUITE_P(Names, StopBeforeTheFirstTurn, ::testing::Values("", "file:"),
                         [](const auto& Info) { return std::string(*Info.param ? "FileUrl" : "PlainPath"); });

// A name of another protocol names no file of the job's: a file of that name in the working folder
// stays when the job ends without a packet.
TEST_F(RemuxControl, AStoppedOutputOfAnotherProtocolLeavesAFileOfItsNameAlone) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string name = "pipe:" + std::to_string(ends[1]);
    struct TWorkingFolder {
        std::filesystem::path Before = std::filesystem::current_path();
        ~TWorkingFolder() { std::filesystem::current_path(Before); }
    } folder;
    std::filesystem::current_path(Dir.Path());
    WriteTextFile(name, "not the job's");
    {
        TTestJob job;
        job.Input(Fixture("mp4"));
        job.CopyAllStreams();
        job.E().SetOutputFormat("avi"); // a header and a trailer, far less than the pipe holds
        job.Output(name);
        TFFmpegThread* t = job.E().Start(true, tpNormal);
        ASSERT_NE(t, nullptr);
        job.E().Stop();
        EXPECT_TRUE(WaitFor([&] { return job.Terminations() == 1; }));
    }
    EXPECT_TRUE(FileExists(name));
    close(ends[0]);
    close(ends[1]);
}

struct TMidwayFailure {
    const char* Name;
    const char* Output;
    bool Copy;
    const char* Prefix = ""; // "file:" names the output by a URL of the file protocol
};

void PrintTo(const TMidwayFailure& F, std::ostream* Os) {
    *Os << F.Name;
}

class RemuxMidwayFailure : public TJobTest, public ::testing::WithParamInterface<TMidwayFailure> {};

// A job that fails after its header and some packets were written deletes the file it made, which
// would otherwise pass for a result: an MP4 without its index, a WAV with a header alone.
TEST_P(RemuxMidwayFailure, LeavesNoFile) {
    const TMidwayFailure& c = GetParam();
    const std::string out = Dir.File(c.Output);
    Job.Input(Fixture("mp4"));
    if (c.Copy) Job.CopyAllStreams();
    Job.Output(c.Prefix + out);
    TCustomFFmpeg& e = Job.E();
    int64_t packetsAtFailure = 0;
    e.ProgressInterval = 0; // a report after every packet
    e.OnProgress = [&](TCustomFFmpeg* Sender, int, int, int, float, float, int64_t, int) {
        if (TCustomFFmpegTestPeer::OutputPacketCount(*Sender, 0) < 20) return;
        packetsAtFailure = TCustomFFmpegTestPeer::OutputPacketCount(*Sender, 0);
        throw FFMpegException("handler gave up");
    };
    Job.Run();
    EXPECT_TRUE(e.ExceptionRaised());
    EXPECT_EQ(e.ExceptionMessage(), "handler gave up");
    EXPECT_GE(packetsAtFailure, 20);
    EXPECT_TRUE(FileMissing(out));
}

INSTANTIATE_TEST_SUITE_P(Outputs, RemuxMidwayFailure,
                         ::testing::Values(TMidwayFailure{"MatroskaCopy", "out.mkv", true},
                                           TMidwayFailure{"Mp4Copy", "out.mp4", true},
                                           TMidwayFailure{"Mp4CopyNamedByUrl", "out.mp4", true, "file:"},
                                           TMidwayFailure{"WavEncoded", "out.wav", false}),
                         [](const ::testing::TestParamInfo<TMidwayFailure>& I) {
                             return std::string(I.param.Name);
                         });

struct TFullDisk {
    const char* Name;
    int VideoFrames; // a few frames stay in the write buffer until the trailer flushes it
};

void PrintTo(const TFullDisk& D, std::ostream* Os) {
    *Os << D.Name;
}

using RemuxFullDisk = TQuietTable<TFullDisk>;

// A disk with no room left: the full device, named by the pipe protocol, since a local name that leads
// to a device is no output.
class TFullDevice {
  public:
    TFullDevice() : FFd(open("/dev/full", O_WRONLY | O_CLOEXEC)) { EXPECT_GE(FFd, 0); }
    ~TFullDevice() {
        if (FFd >= 0) close(FFd);
    }
    TFullDevice(const TFullDevice&) = delete;
    TFullDevice& operator=(const TFullDevice&) = delete;
    std::string Name() const { return "pipe:" + std::to_string(FFd); }

  private:
    int FFd;
};

TEST_P(RemuxFullDisk, AnOutputThatCannotBeWrittenFailsTheJob) {
    TFullDevice full;
    TTestJob job;
    job.Input(Fixture("mp4"));
    job.CopyAllStreams();
    job.E().MaxFrames[0] = GetParam().VideoFrames;
    job.E().OutputFormat = lav::av_guess_format("matroska", nullptr, nullptr);
    // Held in the buffer as a file's would be, not written out a packet at a time as to a pipe.
    job.E().ParseOption("flush_packets", "0");
    job.Output(full.Name());
    job.Run();
    EXPECT_EQ(job.Terminations(), 1);
    EXPECT_FALSE(job.E().Finished());
    EXPECT_TRUE(job.E().ExceptionRaised());
    EXPECT_FALSE(job.E().ExceptionMessage().empty());
    EXPECT_TRUE(FileExists("/dev/full")) << "a device is never deleted";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RemuxFullDisk,
                         ::testing::Values(TFullDisk{"WholeFile", 2147483647}, TFullDisk{"TrailerOnly", 3}),
                         [](const ::testing::TestParamInfo<TFullDisk>& I) {
                             return std::string(I.param.Name);
                         });

// A packet the muxer cannot write carries the library's own text for the error. Raw pictures are
// larger than the write buffer, so the first of them already meets the full disk.
TEST(RemuxFullDiskText, TheWriteFailureCarriesTheLibrarysText) {
    ASSERT_TRUE(LoadMediaLibraries());
    lav::av_log_set_level(AV_LOG_QUIET);
    TFullDevice full;
    TTestJob job;
    job.Input(Fixture("mp4"));
    job.E().VideoCodecName = DupText("rawvideo");
    job.E().AudioDisable = 1;
    job.E().OutputFormat = lav::av_guess_format("avi", nullptr, nullptr);
    job.Output(full.Name());
    job.Run();
    EXPECT_EQ(job.E().ExceptionMessage(),
              "av_interleaved_write_frame(): " + LibraryErrorText(AVERROR(ENOSPC)));
}

TEST(RemuxFullDiskText, TheTrailerFailureNamesTheOutput) {
    ASSERT_TRUE(LoadMediaLibraries());
    lav::av_log_set_level(AV_LOG_QUIET);
    TFullDevice full;
    TTestJob job;
    job.Input(Fixture("mp4"));
    job.CopyAllStreams();
    job.E().MaxFrames[0] = 3;
    job.E().OutputFormat = lav::av_guess_format("matroska", nullptr, nullptr);
    // Held in the buffer as a file's would be, not written out a packet at a time as to a pipe.
    job.E().ParseOption("flush_packets", "0");
    job.Output(full.Name());
    job.Run();
    EXPECT_EQ(job.E().ExceptionMessage().rfind("Could not write trailer for output file #0", 0), 0u)
        << job.E().ExceptionMessage();
}

} // namespace
