// Transcoding jobs beyond one file in, one file out: two passes, the statistics file, the progress
// events, and inputs and settings that must end in a clear error or a logged skip.
#include "TranscodeSupport.h"

#include "AVUtilHlpr.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Base fixture for the job tests and for the parameterised suites below; each test gets its own
// TTempDir, and Dir.File names every output and statistics file inside it.
class TranscodeJob : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no job is built without the
    // media libraries.
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
    TTempDir Dir;
};

// Counts the lines of File that begin with Prefix. A file that cannot be opened gives 0, because
// the first getline already fails.
int CountLines(const std::string& File, const std::string& Prefix) {
    std::ifstream in(File);
    int n = 0;
    // rfind(Prefix, 0) can match only at position 0, so a line counts only when it starts with
    // Prefix. The bool adds as 0 or 1.
    for (std::string l; std::getline(in, l);) n += l.rfind(Prefix, 0) == 0;
    return n;
}

// ---- two passes ----

TEST_F(TranscodeJob, TwoPasses) {
    // Both passes share this prefix: the first writes prefix-0.log and the second reads it back.
    const std::string prefix = Dir.File("stats");
    {
        // The first pass runs in an inner scope, so its job object is destroyed before the second
        // pass starts.
        TTestJob job;
        job.Input(Fixture("avi"));
        ApplyOptions(job.E(), {"vcodec=mpeg4", "b=300000", "pass=1", "passlogfile=" + prefix});
        job.Output(Dir.File("pass1.avi"));
        job.Run();
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    }
    // The second pass needs a non-empty statistics file from the first.
    ASSERT_GT(FileSizeByName(prefix + "-0.log"), 0);
    TTestJob job;
    job.Input(Fixture("avi"));
    ApplyOptions(job.E(), {"vcodec=mpeg4", "b=300000", "pass=2", "passlogfile=" + prefix});
    job.Output(Dir.File("pass2.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    // 75 is the video frame count this suite expects from the avi fixture, and one frame either
    // way is allowed.
    EXPECT_NEAR(ProbeFacts(Dir.File("pass2.avi")).Of("video").Frames, 75, 1);
}

TEST_F(TranscodeJob, SecondPassWithoutStatistics) {
    TTestJob job;
    job.Input(Fixture("avi"));
    // No first pass was ever run with this prefix, so none-0.log does not exist.
    ApplyOptions(job.E(), {"vcodec=mpeg4", "pass=2", "passlogfile=" + Dir.File("none")});
    job.Output(Dir.File("pass2.avi"));
    job.Run();
    EXPECT_TRUE(job.E().ExceptionRaised());
    // The message names the exact file the second pass looked for, which is the prefix followed by
    // "-0.log".
    EXPECT_EQ(job.E().ExceptionMessage(), "creat open fail: " + Dir.File("none") + "-0.log");
}

// ---- per-frame statistics ----

TEST_F(TranscodeJob, StatisticsLinePerEncodedFrame) {
    const std::string stats = Dir.File("vstats.log");
    TTestJob job;
    job.Input(Fixture("avi"));
    ApplyOptions(job.E(), {"vcodec=mpeg4", "vstats_file=" + stats});
    job.Output(Dir.File("out.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    // One "frame=" line is expected per encoded picture, matched against the frame count the probe
    // reads back from the output.
    EXPECT_EQ(CountLines(stats, "frame="), ProbeFacts(Dir.File("out.avi")).Of("video").Frames);
}

TEST_F(TranscodeJob, StatisticsFileThatCannotBeMade) {
    TTestJob job;
    job.Input(Fixture("avi"));
    // The folders in this path do not exist, so the statistics file cannot be created and the
    // message must name that path.
    ApplyOptions(job.E(), {"vcodec=mpeg4", "vstats_file=" + Dir.File("no/such/folder/vstats.log")});
    job.Output(Dir.File("out.avi"));
    job.Run();
    EXPECT_EQ(job.E().ExceptionMessage(), "fopen fail: " + Dir.File("no/such/folder/vstats.log"));
}

// ---- progress ----

struct TProgressEvent {
    // Arrival time from steady_clock, so gaps between events are measured on a clock that only
    // moves forward.
    std::chrono::steady_clock::time_point At;
    // Duration is in milliseconds, as the 2000 expected for t=2 shows.
    int Frame, Duration;
    int64_t Size;
};

TEST_F(TranscodeJob, ProgressUnderRateEmulation) {
    TTestJob job;
    // Events are appended under a mutex, so a handler called from another thread cannot race the
    // vector.
    std::mutex lock;
    std::vector<TProgressEvent> events;
    job.E().OnProgress = [&](TCustomFFmpeg*, int AFrame, int, int ADuration, float, float, int64_t ASize,
                             int) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back({std::chrono::steady_clock::now(), AFrame, ADuration, ASize});
    };
    // re is applied before the input is added, so it reaches that input. The options after the
    // input go to the output.
    ApplyOptions(job.E(), {"re=1"});
    job.Input(Fixture("avi"));
    ApplyOptions(job.E(), {"vcodec=mpeg4", "acodec=mp2", "t=2"});
    job.Output(Dir.File("out.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    // About 2 s of reading at the input's pace, an event every 0.5 s and one at the end.
    ASSERT_GE(events.size(), 4u);
    // The last gap is left out because the final event comes when the job ends, not on the
    // half-second pace.
    for (size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_GE(events[i].At - events[i - 1].At, std::chrono::milliseconds(495)) << i;
    for (const auto& e : events) EXPECT_GE(e.Frame, 1);
    EXPECT_EQ(events.back().Size, FileSizeByName(Dir.File("out.avi")));
    // t=2 cuts the output at 2 s, so the final duration must be 2000 ms within 80 ms.
    EXPECT_NEAR(events.back().Duration, 2000, 80);
}

// A generated fixture: File is the name passed to MakeFixture and Args the ffmpeg arguments that
// make it.
struct TClip {
    const char* File;
    const char* Args; // for ffmpeg
};

// Both lavfi sources are endless, and -t 6 bounds the output to six seconds: a 25 fps test picture
// with a 440 Hz tone.
const TClip SixSeconds{"six-seconds-h264-aac.mp4",
                       "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=44100 -t 6 -c:v "
                       "libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 96k"};
// The audio starts at 3 s of a 6 s clip, or the video does (within what the input's probe reads).
const TClip LateAudio{"late-audio-at-3s.mkv",
                      "-f lavfi -i testsrc=size=320x240:rate=25:d=6 -itsoffset 3 -f lavfi -i "
                      "sine=f=440:r=44100:d=3 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a libvorbis"};
// -itsoffset 3 applies to the input that follows it, the 3 s test picture. The video therefore
// starts at 3 s, while the audio runs the whole 6 s.
const TClip LateVideo{"late-video-at-3s.mkv",
                      "-itsoffset 3 -f lavfi -i testsrc=size=320x240:rate=25:d=3 -f lavfi -i "
                      "sine=f=440:r=44100:d=6 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a libvorbis"};

// What a user's clip gives with the default MP4 profile's options, without video and as a copy, and
// clips with one stream starting late: a report after every packet, each at least as far as the one
// before, none far ahead of the one before, the last at the end of the file.
struct TProgressCase {
    const char* Name;
    std::vector<std::string> Options;
    // This is the tolerance of the final report against the probed duration. For AAC it is
    // 1024/44100 ≈ 0.023 s, and at 25 fps it is 0.04 s.
    double Frame; // seconds of one frame of the output's slowest stream
    TClip Source = SixSeconds;
    const char* Extension = ".mp4";
};

// Shared by several cases, each of which copies the array into its Options through std::begin and
// std::end.
const char* const DefaultMp4[] = {"vcodec=libx264", "acodec=aac", "vb=2000000", "ab=160000",
                                  "vfilters=scale=320:240"};

// For late_audio_avi the tolerance is two MP3 frames: 2 × 1152 / 44100 ≈ 0.052 s.
const TProgressCase ProgressCases[] = {
    {"default_mp4", {std::begin(DefaultMp4), std::end(DefaultMp4)}, 0.04},
    {"audio_only", {"vn", "acodec=aac", "ab=160000"}, 1024.0 / 44100},
    {"copy", {"vcodec=copy", "acodec=copy"}, 0.04},
    {"late_audio", {std::begin(DefaultMp4), std::end(DefaultMp4)}, 0.04, LateAudio},
    {"late_video", {std::begin(DefaultMp4), std::end(DefaultMp4)}, 0.04, LateVideo},
    // AVI's own length of its MP3 audio is a frame longer than the packets' times.
    {"late_audio_avi", {"vcodec=mpeg4", "acodec=libmp3lame"}, 2 * 1152.0 / 44100, LateAudio, ".avi"},
    {"late_video_avi", {"vcodec=mpeg4", "acodec=libmp3lame"}, 0.04, LateVideo, ".avi"},
};

class ProgressTime : public TranscodeJob, public ::testing::WithParamInterface<TProgressCase> {};

TEST_P(ProgressTime, NeverRunsBackAndEndsAtTheDuration) {
    const TProgressCase& c = GetParam();
    const std::string src = MakeFixture(c.Source.File, c.Source.Args);
    const std::string out = Dir.File(std::string("out") + c.Extension);
    TTestJob job;
    std::vector<int> times;
    // Only the last report's total output duration is kept. Every case expects about 6000 ms, the
    // whole clip, even when one stream starts late.
    int total = 0;
    job.E().OnProgress = [&](TCustomFFmpeg*, int, int, int ACurrentDuration, float, float, int64_t,
                             int ATotalOutputDuration) {
        times.push_back(ACurrentDuration);
        total = ATotalOutputDuration;
    };
    job.Input(src);
    for (const std::string& o : c.Options) ApplyOptions(job.E(), {o});
    job.Output(out);
    // An interval of 0 gives a report after every packet, which the checks below rely on, for
    // example more than ten reports.
    job.E().ProgressInterval = 0;
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    ASSERT_GT(times.size(), 10u);
    // The first report that goes backwards stops the test, so a single fault does not flood the
    // log.
    for (size_t i = 1; i < times.size(); ++i)
        ASSERT_GE(times[i], times[i - 1]) << "report " << i << " of " << times.size();
    // No stream holds the others back: the reports start in the first second and move on by at most
    // a second each (the last one also takes what the encoders kept to the end).
    EXPECT_LT(times.front(), 1000);
    for (size_t i = 1; i + 1 < times.size(); ++i)
        ASSERT_LE(times[i] - times[i - 1], 1000) << "report " << i << " of " << times.size();
    const double duration = ProbeFacts(out).Duration;
    // The last report is in milliseconds, so it is divided by 1000 before being compared with the
    // probed seconds. For example, copy must end at the probed length within 0.04 s.
    EXPECT_NEAR(times.back() / 1000.0, duration, c.Frame);
    EXPECT_NEAR(total, 6000, 50);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProgressTime, ::testing::ValuesIn(ProgressCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// With no OnProgress handler the job writes its status to the log. The padded "frame=   75 " is
// the final count.
TEST_F(TranscodeJob, StatusLineWithoutHandler) {
    TTestJob job;
    job.Input(Fixture("avi"));
    ApplyOptions(job.E(), {"vcodec=mpeg4"});
    job.Output(Dir.File("out.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    EXPECT_TRUE(job.Logged("frame=   75 ")) << "no final status line";
    EXPECT_TRUE(job.Logged("muxing overhead"));
}

TEST_F(TranscodeJob, QualityFiguresFromTheEncoder) {
    TTestJob job;
    job.Input(Fixture("avi"));
    ApplyOptions(job.E(), {"vcodec=mpeg4", "psnr", "qphist"});
    job.Output(Dir.File("out.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    // last ends up holding the final line that starts with "frame=".
    std::string last;
    for (const std::string& l : job.LogLines())
        if (l.rfind("frame=", 0) == 0) last = l;
    // The chosen line must contain " L", which this test takes as the mark of the final status
    // line.
    ASSERT_NE(last.find(" L"), std::string::npos) << last;
    // The quantiser and the error sums come from the packets: a real quantiser, a finite PSNR.
    const size_t q = last.find(" q=");
    ASSERT_NE(q, std::string::npos);
    // stod reads the number right after " q=" and stops at the following space. A value below 1
    // means no real quantiser reached the line.
    EXPECT_GE(std::stod(last.substr(q + 3)), 1.0) << last;
    EXPECT_NE(last.find("PSNR=Y:"), std::string::npos) << last;
    EXPECT_EQ(last.find("inf"), std::string::npos) << last;
    EXPECT_EQ(last.find("nan"), std::string::npos) << last;
}

TEST_F(TranscodeJob, SameQualityFallsBackToTheOutputQuantiser) {
    TTestJob job;
    job.Input(Fixture("avi"));
    ApplyOptions(job.E(), {"vcodec=mpeg4", "sameq"});
    job.Output(Dir.File("out.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    // The fixture's decoder gives no picture quality, so sameq logs the fallback and still encodes
    // about 75 frames.
    EXPECT_TRUE(job.Logged("sameq: input stream #0.0 has no picture quality"));
    EXPECT_NEAR(ProbeFacts(Dir.File("out.avi")).Of("video").Frames, 75, 1);
}

TEST_F(TranscodeJob, OutputWithoutFileReportsSizeZero) {
    TTestJob job;
    // The starting value is -1, so a final 0 proves that a report came and that it carried a size
    // of 0.
    int64_t lastSize = -1;
    job.E().OnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t ASize, int) {
        lastSize = ASize;
    };
    job.Input(Fixture("avi"));
    ApplyOptions(job.E(), {"f=null", "vcodec=mpeg4", "acodec=mp2"});
    // With f=null and "-" as the output, no file is written, so the reported size must stay 0.
    job.Output("-");
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    EXPECT_EQ(lastSize, 0);
}

// ---- bad settings and inputs ----

struct TBadCase {
    const char* Name;
    std::vector<std::string> Options;
    bool Refused; // false: the value is ignored and the job runs on the input's own
};

// A refused value ends in a text (from the option, the output or the job); none may crash.
const TBadCase BadCases[] = {
    {"zero_size", {"vcodec=mpeg4", "s=0x0"}, true},
    {"absurd_size", {"vcodec=mpeg4", "s=30000x30000"}, true},
    {"zero_rate", {"vcodec=mpeg4", "r=0"}, true},
    {"absurd_rate", {"vcodec=mpeg4", "r=1000000"}, true},
    {"zero_sample_rate", {"vcodec=mpeg4", "acodec=mp2", "ar=0"}, false},
    {"absurd_sample_rate", {"vcodec=mpeg4", "acodec=mp2", "ar=100000000"}, true},
    {"zero_channels", {"vcodec=mpeg4", "acodec=mp2", "ac=0"}, false},
    {"absurd_channels", {"vcodec=mpeg4", "acodec=mp2", "ac=100000"}, true},
};

class BadSetting : public TranscodeJob, public ::testing::WithParamInterface<TBadCase> {};

TEST_P(BadSetting, ClearErrorNoCrash) {
    TTestJob job;
    job.Input(Fixture("avi"));
    std::string error;
    try {
        // Options are applied one at a time. The first one that throws skips the rest, and its
        // text becomes the error.
        for (const std::string& o : GetParam().Options) ApplyOptions(job.E(), {o});
    } catch (const std::exception& E) {
        error = E.what();
    }
    // Taken options may still be refused when the output is added, with LastError giving the text.
    // Only if that also passes does the job run, and a failure there comes through
    // ExceptionMessage.
    if (error.empty() && !job.E().AddOutputFile(Dir.File("out.avi"))) error = job.E().LastError();
    if (error.empty()) {
        job.Run();
        error = job.E().ExceptionMessage();
    }
    if (GetParam().Refused) {
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(job.E().Finished());
    } else {
        // ar=0 and ac=0 are ignored, so the output keeps the fixture's own audio, which the next
        // checks expect to be 44100 Hz mono.
        EXPECT_EQ(error, "");
        const TMediaFacts m = ProbeFacts(Dir.File("out.avi"));
        const TStreamFacts& a = m.Of("audio");
        EXPECT_EQ(a.SampleRate, 44100);
        EXPECT_EQ(a.Channels, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, BadSetting, ::testing::ValuesIn(BadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A Motion-JPEG file whose middle third has lost its markers: those pictures fail to decode.
std::string BrokenMjpeg() {
    std::string good = MakeFixture("mjpeg.avi", "-f lavfi -i testsrc=size=160x120:rate=25:d=3 -c:v mjpeg");
    std::string bad = ExtractFilePath(good) + "mjpeg-broken.avi";
    // The broken file sits beside the good fixture, and one made by an earlier call is reused as
    // it is.
    if (FileExists(bad)) return bad;
    std::ifstream in(good, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every 0xFF byte from 2/5 to 3/5 of the file is zeroed. For a 100000-byte file, that is bytes
    // 40000 through 59999.
    for (size_t i = data.size() * 2 / 5; i < data.size() * 3 / 5; ++i)
        if (static_cast<unsigned char>(data[i]) == 0xFF) data[i] = 0;
    WriteSharedTextFile(bad, data);
    return bad;
}

TEST_F(TranscodeJob, DecoderErrorsAreSkipped) {
    TTestJob job;
    job.Input(BrokenMjpeg());
    ApplyOptions(job.E(), {"vcodec=mpeg4"});
    job.Output(Dir.File("out.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    EXPECT_TRUE(job.Logged("Error while decoding stream #0.0"));
    // Without xerror the failed pictures are skipped, and more than 30 of the 75 frames must still
    // reach the output.
    EXPECT_GT(ProbeFacts(Dir.File("out.avi")).Of("video").Frames, 30);
}

TEST_F(TranscodeJob, DecoderErrorEndsTheJobWithXerror) {
    TTestJob job;
    job.Input(BrokenMjpeg());
    // With xerror, the decoding error that is otherwise only logged ends the job with that same
    // text.
    ApplyOptions(job.E(), {"vcodec=mpeg4", "xerror"});
    job.Output(Dir.File("out.avi"));
    job.Run();
    EXPECT_FALSE(job.E().Finished());
    EXPECT_EQ(job.E().ExceptionMessage(), "Error while decoding stream #0.0");
}

TEST_F(TranscodeJob, PictureSizeChangeMidStream) {
    std::string a =
        MakeFixture("size-a.ts", "-f lavfi -i testsrc=size=160x120:rate=25:d=1.5 -c:v mpeg2video");
    // -output_ts_offset 1.5 makes the second part's times follow the first's, so that the
    // concatenated stream runs 3 s.
    std::string b = MakeFixture("size-b.ts", "-f lavfi -i testsrc=size=320x240:rate=25:d=1.5 -c:v mpeg2video "
                                             "-output_ts_offset 1.5");
    std::string both = Dir.File("both.ts");
    // Joining the two MPEG-TS files byte for byte gives one stream whose picture grows from
    // 160x120 to 320x240 at 1.5 s.
    ASSERT_EQ(RunCommand("cat '" + a + "' '" + b + "' > '" + both + "'"), 0);
    TTestJob job;
    job.Input(both);
    ApplyOptions(job.E(), {"vcodec=mpeg4", "croptop=8", "padbottom=8"});
    job.Output(Dir.File("out.avi"));
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    EXPECT_TRUE(job.Logged("changed from 160x120 yuv420p to 320x240 yuv420p"));
    TMediaFacts m = ProbeFacts(Dir.File("out.avi"));
    // The output keeps the first part's size, because croptop=8 and padbottom=8 cancel in height
    // (120 − 8 + 8 = 120). It has about 75 frames: 3 s at 25 fps.
    EXPECT_EQ(m.Of("video").Width, 160);
    EXPECT_EQ(m.Of("video").Height, 120);
    EXPECT_NEAR(m.Of("video").Frames, 75, 2);
}

} // namespace
