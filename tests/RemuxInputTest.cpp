// Opening inputs: error texts, refused files, settings taken from the input and reset after it.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Code is the error code given to OpenErrorText, Forced whether the input format was chosen by the
// caller, and Text the full message expected for the file f.x.
struct TErrorCase {
    int Code;
    bool Forced;
    const char* Text;
};

TEST(OpenErrorText, EachCodeHasItsText) {
    // AVERROR_INVALIDDATA reads as "Unknown format" only when the format was not forced; forced,
    // it shares the header text with EINVAL. EISDIR and a plain -1 fall back to the generic open
    // text, and multi-line texts are joined with \r\n.
    const TErrorCase cases[] = {
        {AVERROR_INVALIDDATA, false, "f.x: Unknown format"},
        {AVERROR_INVALIDDATA, true, "f.x: Error while parsing header"},
        {AVERROR(EINVAL), false, "f.x: Error while parsing header"},
        {AVERROR(ENOMEM), false, "f.x: memory allocation error occurred"},
        {AVERROR(EIO), false,
         "f.x: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
        {AVERROR(ENOENT), false, "f.x: no such file or directory"},
        {AVERROR(EISDIR), false, "f.x: Error while opening file"},
        {-1, false, "f.x: Error while opening file"},
        {AVERROR(EDOM), false,
         "f.x: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n  for img1.jpg, "
         "img2.jpg, ..., use 'img%d.jpg';\r\n  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenErrorText("f.x", c.Code, c.Forced), c.Text) << c.Code;
}

TEST(OpenErrorText, AFileNameIsNeverReadAsAFormat) {
    // Percent signs in the path must appear literally in the message.
    EXPECT_EQ(OpenErrorText("100%s %n.mkv", AVERROR(ENOENT)), "100%s %n.mkv: no such file or directory");
}

class InputOpening : public TJobTest {};

struct TBadInput {
    const char* Name;
    std::function<std::string(const TTempDir&)> Make; // returns the path to open
    const char* Suffix;                               // LastError is the path followed by this
};

// Each refused file must make AddInputFile return false, set LastError to the path plus its
// suffix, add no input, and clear the VideoCodecName set before it.
TEST_F(InputOpening, RefusedFilesLeaveAClearTextAndNothingRecorded) {
    const TBadInput cases[] = {
        {"missing", [](const TTempDir& D) { return D.File("missing.mkv"); }, ": no such file or directory"},
        {"zero bytes",
         [](const TTempDir& D) {
             WriteTextFile(D.File("zero.mkv"), "");
             return D.File("zero.mkv");
         },
         ": Unknown format"},
        {"random bytes",
         [](const TTempDir& D) {
             std::string noise;
             // 20000 bytes from a fixed formula, so every run probes the same content, with no
             // recognisable header.
             for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
             WriteTextFile(D.File("noise.bin"), noise);
             return D.File("noise.bin");
         },
         ": Unknown format"},
        {"MP4 without its index",
         [](const TTempDir& D) {
             // Only the first 30000 bytes of the MP4 fixture are kept.
             RunCommand("head -c 30000 '" + Fixture("mp4") + "' > '" + D.File("cut.mp4") + "'");
             return D.File("cut.mp4");
         },
         ": Unknown format"},
        {"directory", [](const TTempDir& D) { return D.Path(); }, ": Error while opening file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = c.Make(Dir);
        Job.E().VideoCodecName = DupText("mpeg4");
        EXPECT_FALSE(Job.E().AddInputFile(path));
        EXPECT_EQ(Job.E().LastError(), path + c.Suffix);
        EXPECT_EQ(Job.E().InputCount(), 0);
        EXPECT_EQ(Job.E().VideoCodecName, nullptr) << "the per-file settings are reset on failure too";
    }
}

TEST_F(InputOpening, AForcedFormatThatDoesNotFitFailsWhileParsingTheHeader) {
    // Forcing the WAV demuxer onto an MKV file gives the header error, and the forced format is
    // cleared even though the open failed.
    Job.E().InputFormat = lav::av_find_input_format("wav");
    EXPECT_FALSE(Job.E().AddInputFile(Fixture("mkv")));
    EXPECT_EQ(Job.E().LastError(), Fixture("mkv") + ": Error while parsing header");
    EXPECT_EQ(Job.E().InputFormat, nullptr);
}

TEST_F(InputOpening, ATruncatedFileThatKeepsItsHeaderIsCopiedAsFarAsItGoes) {
    std::string cut = Dir.File("cut.mkv"), out = Dir.File("out.mkv");
    // Only the first 40000 bytes of the MKV fixture are kept. The copy must still finish, with
    // some video packets but fewer than 75, which is 3 s at 25 fps.
    RunCommand("head -c 40000 '" + Fixture("mkv") + "' > '" + cut + "'");
    Job.Input(cut);
    Job.CopyAllStreams();
    Job.Output(out);
    Job.Run();
    EXPECT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    TProbe p = ProbeMedia(out);
    ASSERT_TRUE(p.Ok);
    int v = p.StreamOfType("video");
    ASSERT_GE(v, 0);
    EXPECT_GT(p.Streams[static_cast<size_t>(v)].Packets, 0);
    EXPECT_LT(p.Streams[static_cast<size_t>(v)].Packets, 75);
}

TEST_F(InputOpening, CodecNameLookupsFailWithTheirText) {
    // Field is a member pointer, so each case can put its bad name into a different codec-name
    // setting.
    struct TCase {
        TLibText TCustomFFmpeg::*Field;
        const char* Name;
        const char* Text;
    };
    const TCase cases[] = {
        {&TCustomFFmpeg::VideoCodecName, "nonesuch", "Unknown decoder 'nonesuch'"},
        {&TCustomFFmpeg::AudioCodecName, "mpeg4", "Invalid decoder type 'mpeg4'"},
        {&TCustomFFmpeg::SubtitleCodecName, "aac", "Invalid decoder type 'aac'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // All three names are set again on each pass, because a failed open clears them.
        Job.E().VideoCodecName = DupText("mpeg4");
        Job.E().AudioCodecName = DupText("vorbis");
        Job.E().SubtitleCodecName = DupText("subrip");
        Job.E().*c.Field = DupText(c.Name);
        EXPECT_FALSE(Job.E().AddInputFile(Fixture("mkv")));
        EXPECT_EQ(Job.E().LastError(), c.Text);
        EXPECT_EQ(Job.E().VideoCodecName, nullptr);
        EXPECT_EQ(Job.E().AudioCodecName, nullptr);
        EXPECT_EQ(Job.E().SubtitleCodecName, nullptr);
    }
}

TEST_F(InputOpening, TheInputsParametersBecomeTheSettingsForTheOutput) {
    Job.E().VideoCodecName = DupText("mpeg4");
    Job.E().RateEmulation = 1;
    Job.E().InputFormat = lav::av_find_input_format("matroska");
    Job.Input(Fixture("mkv"));
    TCustomFFmpeg& e = Job.E();
    // After the open, the frame and sample settings hold the MKV fixture's values: 160×120 with
    // aspect 160/120, 25/1 fps, 44100 Hz mono planar float, and about 3000 ms.
    EXPECT_EQ(e.FrameWidth, 160);
    EXPECT_EQ(e.FrameHeight, 120);
    EXPECT_FLOAT_EQ(e.FrameAspectRatio, 160.0f / 120.0f);
    EXPECT_EQ(e.FramePixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(e.FrameRate.num, 25);
    EXPECT_EQ(e.FrameRate.den, 1);
    EXPECT_EQ(e.AudioSampleRate, 44100);
    EXPECT_EQ(e.AudioChannels, 1);
    EXPECT_EQ(e.AudioSampleFmt, AV_SAMPLE_FMT_FLTP);
    EXPECT_NEAR(e.TotalOutputDuration, 3000, 30);
    // Consumed by this input.
    EXPECT_EQ(e.VideoCodecName, nullptr);
    EXPECT_EQ(e.RateEmulation, 0);
    EXPECT_EQ(e.InputFormat, nullptr);
    // RateEmulation, set before the open, is recorded on input stream 0 (video) and not on stream
    // 1.
    EXPECT_TRUE(TCustomFFmpegTestPeer::InputStreamCodecs(e, 0)[0].RateEmu);
    EXPECT_FALSE(TCustomFFmpegTestPeer::InputStreamCodecs(e, 0)[1].RateEmu) << "only video is paced";
}

TEST_F(InputOpening, TheLongestInputGivesThePlannedDuration) {
    std::string shortFile =
        MakeFixture("short-1s.mkv", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4");
    Job.Input(Fixture("avi"));
    // The AVI fixture plans about 3000 ms; adding the 1 s file must leave that maximum unchanged.
    int afterFirst = Job.E().TotalOutputDuration;
    EXPECT_NEAR(afterFirst, 3000, 30);
    Job.Input(shortFile);
    EXPECT_EQ(Job.E().TotalOutputDuration, afterFirst);
    EXPECT_EQ(Job.E().InputCount(), 2);
}

TEST_F(InputOpening, AStartTimeSeeksAndMovesTheInputsOffset) {
    TProbe p = ProbeMedia(Fixture("mp4"));
    // The probed start time is converted from seconds to microseconds, the unit of StartTime and
    // InputTsOffset.
    const int64_t start = std::llround(p.StartTime * 1e6);
    Job.E().StartTime = 1000000;
    Job.E().InputTsOffset = 250000;
    Job.Input(Fixture("mp4"));
    EXPECT_EQ(Job.E().StartTime, 0);
    // The offset is InputTsOffset - StartTime - input start: with a start of 0 that is 250000 -
    // 1000000 = -750000 µs. StartTime reads 0 again after the open, so it is set once more before
    // the second input.
    EXPECT_NEAR(static_cast<double>(TCustomFFmpegTestPeer::InputTimeOffset(Job.E(), 0)),
                250000.0 - 1000000 - start, 1);
    // With copied time stamps the offset is the setting alone.
    Job.E().StartTime = 1000000;
    Job.E().CopyTimestamps = true;
    Job.Input(Fixture("mp4"));
    EXPECT_EQ(TCustomFFmpegTestPeer::InputTimeOffset(Job.E(), 1), 250000);
}

TEST_F(InputOpening, DisabledKindsAreDiscardedAtTheDemuxer) {
    Job.E().AudioDisable = 1;
    Job.E().SubtitleDisable = 1;
    Job.Input(Fixture("mkv"));
    const AVFormatContext* ic = Job.E().InputContext(0);
    // In the fixture, stream 0 is video and is kept; streams 1 and 2 are discarded because audio
    // and subtitles are disabled.
    EXPECT_EQ(ic->streams[0]->discard, AVDISCARD_DEFAULT);
    EXPECT_EQ(ic->streams[1]->discard, AVDISCARD_ALL);
    EXPECT_EQ(ic->streams[2]->discard, AVDISCARD_ALL);
}

// Options a demuxer or protocol keeps to itself reach it through the open call; one that nothing
// took is said at level 0.
TEST_F(InputOpening, DemuxerOptionsReachTheDemuxer) {
    ASSERT_TRUE(MakeMedia("-f lavfi -i testsrc=size=32x24:rate=25 -frames:v 10", Dir.File("img%03d.png")));
    const std::string sequence = Dir.File("img%03d.png"), glob = Dir.File("img*.png");
    const struct {
        const char* Name;
        const char* Option;
        const char* Value;
        std::string Input;
        bool Unused; // the option is said to have been left
    } cases[] = {
        {"frame rate of a picture sequence", "framerate", "10", sequence, false},
        {"pattern of a picture sequence", "pattern_type", "glob", glob, false},
        {"edit lists of MP4", "ignore_editlist", "1", Fixture("mp4"), false},
        {"an option of another demuxer", "ignore_editlist", "1", Fixture("avi"), true},
        {"an option of a protocol a file does not use", "user_agent", "Zelk", Fixture("mp4"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestJob job;
        // Verbose 0 limits the log to what is said at level 0, so only the "not used" line can
        // match.
        job.E().Verbose = 0; // what is said at level 0 only
        // The option is set before AddInputFile so that the open call can pass it on.
        job.E().ParseOption(c.Option, c.Value);
        ASSERT_TRUE(job.E().AddInputFile(c.Input)) << job.E().LastError();
        EXPECT_EQ(job.Logged(Format("Option %s=%s was not used by %s", c.Option, c.Value, c.Input.c_str())),
                  c.Unused);
        if (c.Input == sequence) {
            // A frame rate of 10 reaching the picture-sequence demuxer shows up as r_frame_rate
            // 10/1.
            const AVRational rate = job.E().InputContext(0)->streams[0]->r_frame_rate;
            EXPECT_EQ(rate.num, 10);
            EXPECT_EQ(rate.den, 1);
        }
    }
}

TEST_F(InputOpening, TheTwentyFirstInputIsRefused) {
    // MAX_FILES inputs are accepted; the next one throws FFMpegException and leaves the count at
    // MAX_FILES.
    for (int i = 0; i < MAX_FILES; ++i) Job.Input(Fixture("avi"));
    EXPECT_THROW(Job.E().AddInputFile(Fixture("avi")), FFMpegException);
    EXPECT_EQ(Job.E().InputCount(), MAX_FILES);
}

// Earlier cases of the same process may have loaded the libraries.
TEST(InputOpeningUnloaded, WithoutTheLibrariesNothingOpens) {
    // The libraries are unloaded first, so the result does not depend on which cases ran earlier.
    // A bare engine with only its contexts set up must then fail both to open an input and to
    // create an output file.
    UnloadMediaLibraries();
    TTempDir dir;
    WriteTextFile(dir.File("in.mkv"), "not opened");
    TCustomFFmpeg bare;
    bare.InitContexts();
    EXPECT_FALSE(bare.AddInputFile(dir.File("in.mkv")));
    EXPECT_FALSE(bare.LastError().empty());
    EXPECT_FALSE(bare.AddOutputFile(dir.File("x.mkv")));
    EXPECT_TRUE(FileMissing(dir.File("x.mkv")));
}

} // namespace
