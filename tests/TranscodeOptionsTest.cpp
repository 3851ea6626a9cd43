// One option per case, each with what it measurably does to a transcoded file.
#include "TranscodeSupport.h"

#include "EngineTestPeer.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace {

class TranscodeOption : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
    // Runs one job: the source, then the option lines (after the input, as the component sets them), then the
    // output; the job must finish.
    std::string Run(const std::string& Source, std::initializer_list<std::string> Options,
                    const std::string& Ext) {
        std::string out = Dir.File("out." + Ext);
        Job.Input(Source);
        ApplyOptions(Job.E(), Options);
        Job.Output(out);
        Job.Run();
        EXPECT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
        EXPECT_TRUE(Job.E().Finished());
        return out;
    }
    TTempDir Dir;
    TTestJob Job;
};

// ---- one row per option ----

struct TOptionCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* Ext;
    std::function<void(const TMediaFacts&)> Check;
};

const TOptionCase OptionCases[] = {
    {"s",
     {"vcodec=mpeg4", "s=80x60"},
     "avi",
     [](const TMediaFacts& m) {
         EXPECT_EQ(m.Of("video").Width, 80);
         EXPECT_EQ(m.Of("video").Height, 60);
     }},
    {"aspect",
     {"vcodec=mpeg4", "aspect=16:9"},
     "mp4",
     [](const TMediaFacts& m) { EXPECT_EQ(m.Of("video").DisplayAspect, "16:9"); }},
    {"r",
     {"vcodec=mpeg4", "r=10"},
     "avi",
     [](const TMediaFacts& m) {
         EXPECT_EQ(m.Of("video").FrameRate, "10/1");
         EXPECT_NEAR(m.Of("video").Frames, 3 * 10, 1);
     }},
    {"pix_fmt",
     {"vcodec=mpeg2video", "pix_fmt=yuv422p"},
     "mpg",
     [](const TMediaFacts& m) { EXPECT_EQ(m.Of("video").PixFmt, "yuv422p"); }},
    {"ar_ac",
     {"vcodec=mpeg4", "acodec=mp2", "ar=22050", "ac=2"},
     "avi",
     [](const TMediaFacts& m) {
         EXPECT_EQ(m.Of("audio").SampleRate, 22050);
         EXPECT_EQ(m.Of("audio").Channels, 2);
         EXPECT_NEAR(m.Of("audio").Duration, 3.0, 1152.0 / 22050 + 0.03);
     }},
    // An encoder without delay: the loop stops as soon as every output holds the time.
    {"t",
     {"vcodec=mpeg4", "acodec=mp2", "t=1.5"},
     "avi",
     [](const TMediaFacts& m) {
         EXPECT_NEAR(m.Of("video").Frames, 1.5 * 25, 1);
         EXPECT_NEAR(m.Of("audio").Duration, 1.5, 0.06);
     }},
    {"vframes",
     {"vcodec=mpeg4", "vframes=10"},
     "avi",
     [](const TMediaFacts& m) { EXPECT_EQ(m.Of("video").Frames, 10); }},
};

class OptionRow : public TranscodeOption, public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(OptionRow, Outcome) {
    const TOptionCase& c = GetParam();
    std::string out = Dir.File(std::string("out.") + c.Ext);
    Job.Input(Fixture("avi"));
    for (const std::string& o : c.Options) ApplyOptions(Job.E(), {o});
    Job.Output(out);
    Job.Run();
    ASSERT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
    TMediaFacts m = ProbeFacts(out);
    ASSERT_TRUE(m.Ok);
    c.Check(m);
}

INSTANTIATE_TEST_SUITE_P(Options, OptionRow, ::testing::ValuesIn(OptionCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- picture options on a lossless pattern ----

TEST_F(TranscodeOption, CropMovesThePicture) {
    std::string out = Run(TranscodeFixture("pattern"), {"croptop=16", "cropleft=8", "vcodec=ffv1"}, "mkv");
    TMediaFacts m = ProbeFacts(out);
    ASSERT_EQ(m.Of("video").Width, 152);
    ASSERT_EQ(m.Of("video").Height, 104);
    std::vector<uint8_t> y = DecodePicture(out, "gray");
    ASSERT_EQ(y.size(), 152u * 104u);
    auto at = [&](int X, int Y) { return y[static_cast<size_t>(Y) * 152 + static_cast<size_t>(X)]; };
    // The square at 40,40 of the source now starts at 32,24.
    EXPECT_GT(at(32, 24), 200);
    EXPECT_GT(at(47, 39), 200);
    EXPECT_LT(at(31, 24), 40);
    EXPECT_LT(at(48, 40), 40);
}

TEST_F(TranscodeOption, PadInThePadColour) {
    std::string out = Run(TranscodeFixture("pattern"),
                          {"padtop=8", "padleft=16", "padcolor=$FF0000", "vcodec=ffv1"}, "mkv");
    const std::array<int, 3> color = Job.E().PadColor;
    std::vector<uint8_t> p = DecodePicture(out, "yuv420p");
    const size_t w = 176, h = 128;
    ASSERT_EQ(p.size(), w * h * 3 / 2);
    const uint8_t* u = p.data() + w * h;
    const uint8_t* v = u + w * h / 4;
    EXPECT_EQ(p[2 * w + 3], color[0]);  // in the top band
    EXPECT_EQ(p[60 * w + 5], color[0]); // in the left band
    EXPECT_EQ(u[1 * (w / 2) + 2], color[1]);
    EXPECT_EQ(v[30 * (w / 2) + 3], color[2]);
    EXPECT_GT(p[(8 + 48) * w + 16 + 48], 200); // the square, moved by the pads
}

// ---- audio ----

TEST_F(TranscodeOption, VolumeDoublesTheSamples) {
    std::string out = Run(TranscodeFixture("wav"), {"vol=512"}, "wav");
    std::vector<int16_t> in = DecodeS16(TranscodeFixture("wav")), got = DecodeS16(out);
    ASSERT_EQ(got.size(), in.size());
    double inSum = 0, outSum = 0;
    size_t off = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (std::abs(got[i] - 2 * in[i]) > 1) ++off;
        inSum += static_cast<double>(in[i]) * in[i];
        outSum += static_cast<double>(got[i]) * got[i];
    }
    EXPECT_EQ(off, 0u);
    EXPECT_NEAR(std::sqrt(outSum / inSum), 2.0, 1e-3);
}

TEST_F(TranscodeOption, AsyncFillsTheLateStartWithSilence) {
    std::string out = Run(TranscodeFixture("late"), {"async=1"}, "wav");
    std::vector<int16_t> s = DecodeS16(out);
    // 0.5 s of silence in front of 2.5 s of tone.
    EXPECT_NEAR(static_cast<double>(s.size()) / 44100, 3.0, 0.03);
    size_t firstSound = 0;
    while (firstSound < s.size() && s[firstSound] == 0) ++firstSound;
    EXPECT_NEAR(static_cast<double>(firstSound) / 44100, 0.5, 0.03);
}

TEST_F(TranscodeOption, WithoutAsyncTheLateStartStays) {
    std::string out = Run(TranscodeFixture("late"), {}, "wav");
    EXPECT_NEAR(static_cast<double>(DecodeS16(out).size()) / 44100, 2.5, 0.03);
}

// ---- what an input's reader is told ----

// A reader takes the sound at its own rate and channels unless the user gives it others for that input,
// as the program's "-ar" and "-ac" before "-i" do: telephone prompts in GSM, and raw samples read with
// a forced format, which would otherwise take the defaults of the output.
struct TReaderCase {
    const char* Name;
    const char* Kind; // a 2 s voice of 8000 Hz mono: "gsm", "raw" (s16le) or "wav"
    std::vector<std::string> InputOptions;
    const char* ProgramArgs; // the same before the program's "-i"
};

void PrintTo(const TReaderCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TReaderCase ReaderCases[] = {
    {"gsm", "gsm", {}, ""},
    {"gsm_at_a_rate_given", "gsm", {"ar=16000"}, "-ar 16000"},
    {"raw", "raw", {"f=s16le"}, "-f s16le"},
    {"raw_at_a_rate_given", "raw", {"f=s16le", "ar=16000"}, "-f s16le -ar 16000"},
    {"raw_with_channels_given", "raw", {"f=s16le", "ac=2"}, "-f s16le -ac 2"},
    {"wav", "wav", {}, ""},
    // The program refuses a rate that the reader has no use for; the header's rate stands.
    {"wav_at_a_rate_given", "wav", {"ar=16000"}, ""},
};

class InputReader : public TranscodeOption, public ::testing::WithParamInterface<TReaderCase> {};

TEST_P(InputReader, TakesTheRateAndLengthTheProgramTakes) {
    const TReaderCase& c = GetParam();
    const std::string kind = c.Kind;
    const std::string source =
        MakeFixture("voice-8k." + kind, "-f lavfi -i sine=f=300:duration=2:sample_rate=8000 -ac 1 " +
                                            std::string(kind == "gsm"   ? "-c:a gsm -f gsm"
                                                        : kind == "raw" ? "-f s16le"
                                                                        : ""));
    const std::string ref = Dir.File("ref.wav"), out = Dir.File("out.wav");
    ASSERT_TRUE(MakeMedia(std::string(c.ProgramArgs) + " -i '" + source + "'", ref));
    for (const std::string& o : c.InputOptions) ApplyOptions(Job.E(), {o});
    Job.Input(source);
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();

    const TStreamFacts ours = ProbeFacts(out).Of("audio"), theirs = ProbeFacts(ref).Of("audio");
    ASSERT_GT(theirs.Duration, 0.1);
    EXPECT_EQ(ours.SampleRate, theirs.SampleRate);
    EXPECT_EQ(ours.Channels, theirs.Channels);
    EXPECT_NEAR(ours.Duration, theirs.Duration, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InputReader, ::testing::ValuesIn(ReaderCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- video sync ----

struct TVsyncCase {
    const char* Name;
    const char* Source;
    const char* Vsync;
    int Frames, Duplicated, Dropped;
};

// A picture is repeated to fill the gap up to its own time, so the last of the 30 pictures at 10 fps
// (at 2.9 s) ends the output at 72 frames of 25 fps.
const TVsyncCase VsyncCases[] = {
    {"repeats_10_to_25", "10fps", "vsync=1", 72, 42, 0},
    {"drops_50_to_25", "50fps", "vsync=1", 75, 0, 75},
    {"auto_repeats", "10fps", "vsync=-1", 72, 42, 0},
    {"passthrough_keeps_the_frames", "10fps", "vsync=0", 30, 0, 0},
};

class Vsync : public TranscodeOption, public ::testing::WithParamInterface<TVsyncCase> {};

TEST_P(Vsync, DropsAndRepeats) {
    const TVsyncCase& c = GetParam();
    std::string out = Run(TranscodeFixture(c.Source), {"vcodec=mpeg4", "r=25", c.Vsync}, "avi");
    EXPECT_NEAR(ProbeFacts(out).Of("video").Frames, c.Frames, 1);
    EXPECT_NEAR(TCustomFFmpegTestPeer::FramesDuplicated(Job.E()), c.Duplicated, 2);
    EXPECT_NEAR(TCustomFFmpegTestPeer::FramesDropped(Job.E()), c.Dropped, 2);
}

INSTANTIATE_TEST_SUITE_P(Methods, Vsync, ::testing::ValuesIn(VsyncCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- a pause in variable-rate video ----

// H.264 at 1/25 s steps: five pictures 0.08 s apart, a pause of 1.24 s (0.32 to 1.56 s), then a picture
// every 0.08 s up to 5.88 s, each lasting 0.08 s: 60 pictures, each with its own counter.
std::string PauseFixture() {
    return MakeFixture("pause-1.24s.mp4",
                       "-f lavfi -i \"testsrc=size=160x120:rate=25,settb=1/25,"
                       "setpts='if(lt(N,5),2*N,39+(N-5)*2)'\" -frames:v 60 -c:v libx264 -preset ultrafast "
                       "-fps_mode passthrough -r 12.5 -enc_time_base 1/25 -video_track_timescale 12800");
}

struct TFrameHash {
    double Time = 0; // seconds
    std::string Hash;
};

// The pictures of a "framemd5" text: the time of each and the hash of its decoded data.
std::vector<TFrameHash> ReadFrameHashes(const std::string& Text) {
    std::vector<TFrameHash> out;
    std::istringstream in(Text);
    double tb = 0;
    for (std::string line; std::getline(in, line);) {
        int num = 0, den = 0;
        if (std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den) == 2 && den > 0) tb = double(num) / den;
        if (line.empty() || line[0] == '#') continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        int64_t stream = 0, dts = 0, pts = 0, duration = 0, size = 0;
        TFrameHash f;
        fields >> stream >> dts >> pts >> duration >> size >> f.Hash;
        f.Time = static_cast<double>(pts) * tb;
        if (fields) out.push_back(f);
    }
    return out;
}

TEST_F(TranscodeOption, PauseIsHeldOnThePictureBeforeIt) {
    const std::string src = PauseFixture();
    const std::vector<TFrameHash> in =
        ReadFrameHashes(CommandOutput("ffmpeg -nostdin -v error -i '" + src + "' -f framemd5 -"));
    ASSERT_EQ(in.size(), 60u);
    ASSERT_NEAR(in[5].Time - in[4].Time, 1.24, 1e-9);
    // Unchanged pictures, so each output picture is known by its hash.
    const std::string out = Run(src, {"vcodec=rawvideo", "f=framemd5"}, "md5");
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    const std::vector<TFrameHash> got = ReadFrameHashes(text.str());
    ASSERT_GT(got.size(), 140u);
    // At 25 fps, each output picture shows the input picture due by then, within half a frame.
    size_t shown = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const double at = got[i].Time;
        while (shown + 1 < in.size() && in[shown + 1].Time <= at + 0.02 + 1e-9) ++shown;
        ASSERT_EQ(got[i].Hash, in[shown].Hash)
            << "output picture " << i << " at " << at << " s should be input " << shown << " ("
            << in[shown].Time << " s)";
    }
    EXPECT_EQ(shown, in.size() - 1);
}

TEST_F(TranscodeOption, PauseGivesTheProgramsCountAndDuration) {
    const std::string src = PauseFixture();
    const std::string ref = Dir.File("ref.mp4");
    ASSERT_TRUE(MakeMedia("-i '" + src + "'", ref));
    const TMediaFacts theirs = ProbeFacts(ref), ours = ProbeFacts(Run(src, {}, "mp4"));
    ASSERT_EQ(theirs.Of("video").Frames, 149);
    EXPECT_NEAR(ours.Of("video").Frames, theirs.Of("video").Frames, 1);
    EXPECT_NEAR(ours.Duration, theirs.Duration, 0.04 + 1e-6);
}

} // namespace
