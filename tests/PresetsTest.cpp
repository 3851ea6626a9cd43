// Target presets: what each target and norm leaves in the settings, the option contexts and the
// contexts made from them later.
#include "OptionTestSupport.h"

#include <algorithm>
#include <functional>

namespace {

// One row per target preset: the engine fields expected after applying "target=<Target>", and the
// option values expected in the option contexts and, later, in the muxer and encoder contexts
// built from them. PixFmt, SampleRate, Channels, Preload and Aspect are always compared exactly,
// so an N in PixFmt means the engine's field must read -1.
struct TPresetCase {
    const char* Target; // the value of option "target"
    const char* Format;
    int Width, Height, RateNum, RateDen;
    const char* VideoCodec; // nullptr: unchanged (none)
    const char* AudioCodec;
    int PixFmt;
    // -1: as before the preset
    int64_t Gop, Rate, MaxRate, MinRate, BufSize, AudioRate, PacketSize, MuxRate, ScanOffset;
    int SampleRate, Channels;
    // Aspect 0 in the dv rows means FrameAspectRatio must be exactly 0 after the preset.
    float Preload, Aspect;
};

// Prints only the target, so a failed parameterised case is named by its target string in the test
// output.
std::ostream& operator<<(std::ostream& Os, const TPresetCase& C) {
    return Os << C.Target;
}

// Shorthand for -1 in the table. ExpectOr reads it as "unchanged by the preset", the MuxRate check
// reads it as "not checked", and the PixFmt comparison takes it literally.
constexpr int N = -1;
// Thirteen rows: three norms of vcd, two of svcd, three of dvd and five dv variants. The pal rows
// run at 25/1, the ntsc rows at 30000/1001 and the film rows at 24000/1001. Only the svcd rows
// expect a scan_offset of 1, and only the dv rows leave the codecs and rate options untouched.
const TPresetCase PresetCases[] = {
    {"pal-vcd", "vcd",  352,    288,  25,      1, "mpeg1video", "mp2", N,     15,      1150000, 1150000,
     1150000,   327680, 224000, 2324, 1411200, 0, 44100,        2,     0.44f, 4.0f / 3},
    {"ntsc-vcd", "vcd",  352,    240,  30000,   1001, "mpeg1video", "mp2", N,     18,      1150000, 1150000,
     1150000,    327680, 224000, 2324, 1411200, 0,    44100,        2,     0.44f, 4.0f / 3},
    {"film-vcd", "vcd",  352,    240,  24000,   1001, "mpeg1video", "mp2", N,     18,      1150000, 1150000,
     1150000,    327680, 224000, 2324, 1411200, 0,    44100,        2,     0.44f, 4.0f / 3},
    {"pal-svcd", "svcd",  480,    576,  25, 1, "mpeg2video", "mp2", N,    15,      2040000, 2516000,
     0,          1835008, 224000, 2324, 0,  1, 44100,        2,     0.5f, 4.0f / 3},
    {"ntsc-svcd", "svcd",  480,    480,  30000, 1001, "mpeg2video", "mp2", N,    18,      2040000, 2516000,
     0,           1835008, 224000, 2324, 0,     1,    44100,        2,     0.5f, 4.0f / 3},
    {"pal-dvd", "dvd",   720,    576,  25,       1, "mpeg2video", "ac3", N,    15,       6000000, 9000000,
     0,         1835008, 448000, 2048, 10080000, 0, 48000,        2,     0.5f, 16.0f / 9},
    {"ntsc-dvd", "dvd",   720,    480,  30000,    1001, "mpeg2video", "ac3", N,    18,       6000000, 9000000,
     0,          1835008, 448000, 2048, 10080000, 0,    48000,        2,     0.5f, 16.0f / 9},
    {"film-dvd", "dvd",   720,    480,  24000,    1001, "mpeg2video", "ac3", N,    18,       6000000, 9000000,
     0,          1835008, 448000, 2048, 10080000, 0,    48000,        2,     0.5f, 16.0f / 9},
    {"pal-dv", "dv", 720, 576, 25,    1, nullptr, nullptr, AV_PIX_FMT_YUV420P, N, N, N, N, N,
     N,        N,    N,   N,   48000, 2, 0.5f,    0},
    {"ntsc-dv", "dv", 720, 480, 30000, 1001, nullptr, nullptr, AV_PIX_FMT_YUV411P, N, N, N, N, N,
     N,         N,    N,   N,   48000, 2,    0.5f,    0},
    {"film-dv", "dv", 720, 480, 24000, 1001, nullptr, nullptr, AV_PIX_FMT_YUV411P, N, N, N, N, N,
     N,         N,    N,   N,   48000, 2,    0.5f,    0},
    {"pal-dv50", "dv", 720, 576, 25,    1, nullptr, nullptr, AV_PIX_FMT_YUV422P, N, N, N, N, N,
     N,          N,    N,   N,   48000, 2, 0.5f,    0},
    {"ntsc-dv50", "dv", 720, 480, 30000, 1001, nullptr, nullptr, AV_PIX_FMT_YUV422P, N, N, N, N, N,
     N,           N,    N,   N,   48000, 2,    0.5f,    0},
};

class PresetTest : public EngineOptionsTest, public ::testing::WithParamInterface<TPresetCase> {};

// Compares an option against the row, unless the row holds a negative value; then the option must
// still equal Before, read before the preset. For example, pal-dv has Gop N, so "g" must keep its
// earlier value. What labels the failure.
void ExpectOr(int64_t Actual, int64_t Expected, int64_t Before, const char* What) {
    EXPECT_EQ(Actual, Expected < 0 ? Before : Expected) << What;
}

TEST_P(PresetTest, LeavesThePresetsValues) {
    const TPresetCase& c = GetParam();
    // Read before Apply so that rows with N can be checked against the values the preset must not
    // touch.
    const int64_t gop = OptInt(Video(), "g"), rate = OptInt(Video(), "b"),
                  maxRate = OptInt(Video(), "maxrate"), minRate = OptInt(Video(), "minrate"),
                  bufSize = OptInt(Video(), "bufsize"), audioRate = OptInt(Audio(), "b");
    // Snapshot of the format option context's packet size, taken for the same reason; it is
    // unsigned there and widened when ExpectOr compares it.
    const unsigned packetSize = TCustomFFmpegTestPeer::FormatOptionContext(*E)->packet_size;
    Apply(std::string("target=") + c.Target);

    ASSERT_NE(E->OutputFormat, nullptr);
    EXPECT_STREQ(E->OutputFormat->name, c.Format);
    EXPECT_EQ(E->FrameWidth, c.Width);
    EXPECT_EQ(E->FrameHeight, c.Height);
    EXPECT_EQ(E->FrameRate.num, c.RateNum);
    EXPECT_EQ(E->FrameRate.den, c.RateDen);
    EXPECT_STREQ(E->VideoCodecName, c.VideoCodec);
    EXPECT_STREQ(E->AudioCodecName, c.AudioCodec);
    EXPECT_EQ(E->FramePixFmt, c.PixFmt);
    ExpectOr(OptInt(Video(), "g"), c.Gop, gop, "gop");
    ExpectOr(OptInt(Video(), "b"), c.Rate, rate, "b");
    ExpectOr(OptInt(Video(), "maxrate"), c.MaxRate, maxRate, "maxrate");
    ExpectOr(OptInt(Video(), "minrate"), c.MinRate, minRate, "minrate");
    ExpectOr(OptInt(Video(), "bufsize"), c.BufSize, bufSize, "bufsize");
    ExpectOr(OptInt(Audio(), "b"), c.AudioRate, audioRate, "ab");
    // Every preset must leave the audio maxrate at 0, whatever the row says.
    EXPECT_EQ(OptInt(Audio(), "maxrate"), 0);
    ExpectOr(TCustomFFmpegTestPeer::FormatOptionContext(*E)->packet_size, c.PacketSize, packetSize,
             "packetsize");
    EXPECT_EQ(E->AudioSampleRate, c.SampleRate);
    EXPECT_EQ(E->AudioChannels, c.Channels);
    EXPECT_FLOAT_EQ(E->MuxPreload, c.Preload);
    EXPECT_FLOAT_EQ(E->FrameAspectRatio, c.Aspect);

    // What the output creation will make of it: the muxer and the encoders.
    auto oc = NewOutputContext(c.Format);
    ASSERT_TRUE(oc);
    // The values gathered in the format option context are set on a fresh muxer context,
    // restricted to encoding parameters.
    TCustomFFmpegTestPeer::SetContextOptions(
        *E, oc.get(), TCustomFFmpegTestPeer::FormatOptionContext(*E).get(), AV_OPT_FLAG_ENCODING_PARAM);
    // Skipped for the dv rows (MuxRate N). vcd expects 1411200 with packet size 2324, svcd expects
    // 0 and dvd expects 10080000 with 2048.
    if (c.MuxRate >= 0) {
        // AV_OPT_SEARCH_CHILDREN lets the lookup reach the muxer's private options as well as the
        // context's own.
        EXPECT_EQ(OptInt(oc.get(), "muxrate", AV_OPT_SEARCH_CHILDREN), c.MuxRate);
        // packet_size is unsigned on AVFormatContext, hence the cast of the row's value.
        EXPECT_EQ(oc->packet_size, static_cast<unsigned>(c.PacketSize));
    }
    // The dv rows name no codecs, so there are no encoders to build and the test ends here.
    if (!c.VideoCodec) return;
    auto video = NewCodecContext(c.VideoCodec, true);
    auto audio = NewCodecContext(c.AudioCodec, true);
    // Both are needed: the expectations below dereference each context.
    ASSERT_TRUE(video && audio);
    // The video and audio option contexts go to their encoders with the matching media flag plus
    // the encoding flag, so each encoder takes only its own kind of option.
    TCustomFFmpegTestPeer::SetContextOptions(*E, video.get(), Video(),
                                             AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    TCustomFFmpegTestPeer::SetContextOptions(*E, audio.get(), Audio(),
                                             AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    // A direct comparison is sound here: every row that gets this far gives real values, none of
    // them N.
    EXPECT_EQ(video->gop_size, c.Gop);
    EXPECT_EQ(video->bit_rate, c.Rate);
    // MinRate is checked only in the option context above, not on the encoder.
    EXPECT_EQ(video->rc_max_rate, c.MaxRate);
    EXPECT_EQ(video->rc_buffer_size, c.BufSize);
    // scan_offset is found through the encoder's private options. The row expects 1 for svcd and 0
    // for vcd and dvd.
    EXPECT_EQ(OptInt(video.get(), "scan_offset", AV_OPT_SEARCH_CHILDREN), c.ScanOffset);
    EXPECT_EQ(audio->bit_rate, c.AudioRate);
    EXPECT_EQ(audio->rc_max_rate, 0);
}

// gtest names allow only letters, digits and underscores, so "pal-vcd" becomes "pal_vcd".
INSTANTIATE_TEST_SUITE_P(EveryTargetAndNorm, PresetTest, ::testing::ValuesIn(PresetCases),
                         [](const auto& Info) {
                             std::string n = Info.param.Target;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// With the norm spelled out, only the aspect assumption is logged; no norm guess is made.
TEST_F(EngineOptionsTest, DvdPresetAssumesWideScreen) {
    CaptureLog();
    Apply("target=pal-dvd");
    EXPECT_TRUE(Logged(1, "Assuming 16:9 for aspect ratio"));
    EXPECT_FALSE(Logged(1, "Assuming PAL for target."));
}

TEST_F(EngineOptionsTest, NormIsGuessedFromTheFrameRate) {
    CaptureLog();
    // Without a norm in the target, rate 25 selects PAL, which the 288-line height confirms.
    Apply({"r=25", "target=vcd"});
    EXPECT_TRUE(Logged(1, "Assuming PAL for target."));
    EXPECT_EQ(E->FrameHeight, 288);

    // Nothing at a norm's rate and no input: the fallback of the option, NTSC.
    Apply({"r=15", "target=svcd"});
    // Rate 15 matches no norm, so the result is NTSC size and rate.
    EXPECT_EQ(E->FrameHeight, 480);
    EXPECT_EQ(E->FrameRate.num, 30000);

    // Emptied so that the next check sees only the messages of the following Apply.
    Logs.clear();
    Apply({"r=15", "v=0", "target=vcd"});
    EXPECT_FALSE(Logged(1, "Assuming NTSC for target."));
}

TEST_F(EngineOptionsTest, FilmFallbackIsReportedAsNtsc) {
    CaptureLog();
    Apply("r=15");
    // With rate 15 the film norm is logged as an NTSC assumption, yet the frame rate becomes the
    // film rate 24000/1001.
    E->ApplyTarget("vcd", "auto", "film");
    EXPECT_TRUE(Logged(1, "Assuming NTSC for target."));
    EXPECT_EQ(E->FrameRate.num, 24000);
    EXPECT_EQ(E->FrameRate.den, 1001);
}

TEST_F(EngineOptionsTest, NormIsGuessedFromAnOpenedInput) {
    TTempDir dir;
    std::string file = dir.File("pal.avi");
    ASSERT_TRUE(MakeMedia("-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg4", file));
    AVFormatContext* ic = nullptr;
    ASSERT_GE(lav::avformat_open_input(&ic, file.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(lav::avformat_find_stream_info(ic, nullptr), 0);
    TCustomFFmpegTestPeer::AdoptOpenedInput(*E, ic); // released with the engine
    // Rate 15 matches no norm, so the 25 fps input decides: PAL height 576 and rate 25 despite
    // "r=15".
    Apply({"r=15", "target=dvd"});
    EXPECT_EQ(E->FrameHeight, 576);
    EXPECT_EQ(E->FrameRate.num, 25);
}

TEST_F(EngineOptionsTest, TargetRefusals) {
    // Gives the exception's message, or "(accepted)" when nothing was thrown, so each expectation
    // shows which way the call went.
    auto error = [&](const std::function<void()>& Fn) {
        try {
            Fn();
        } catch (const FFMpegException& ex) {
            return std::string(ex.what());
        }
        return std::string("(accepted)");
    };
    // With no frame rate set, the rate message comes first, even for an unknown target type.
    EXPECT_EQ(error([&] { E->ApplyTarget("vcd", "auto", "pal"); }), "frame_rate is invalid.");
    EXPECT_EQ(error([&] { E->ApplyTarget("nosuch", "auto", "pal"); }), "frame_rate is invalid.");
    // A valid rate, so that the refusals below concern only the target string.
    Apply("r=25");
    // Target names are matched case-sensitively, and a space inside the name is refused.
    EXPECT_EQ(error([&] { Apply("target=VCD"); }), "Unknown target type");
    EXPECT_EQ(error([&] { Apply("target=pal-VCD"); }), "Unknown target type");
    EXPECT_EQ(error([&] { Apply("target=pal- vcd"); }), "Unknown target type");
    // The refusals threw before any preset field was set.
    EXPECT_EQ(E->OutputFormat, nullptr); // refused before any value
    // Spaces around the whole name are accepted.
    Apply("target= pal-vcd ");
    EXPECT_EQ(E->FrameHeight, 288);
}

// svcd and dvd keep 6 channels but raise 1 to 2; vcd and dv set 2 whatever came before.
TEST_F(EngineOptionsTest, ChannelsAndAspectSetBeforeThePreset) {
    struct {
        int Before;
        const char* Target;
        int After;
    } cases[] = {{6, "pal-svcd", 6}, {1, "pal-svcd", 2}, {6, "pal-dvd", 6},
                 {1, "pal-dvd", 2},  {6, "pal-vcd", 2},  {6, "pal-dv", 2}};
    for (const auto& c : cases) {
        E->AudioChannels = c.Before;
        Apply(std::string("target=") + c.Target);
        EXPECT_EQ(E->AudioChannels, c.After) << c.Before << " " << c.Target;
    }
    E->InitContexts();
    CaptureLog();
    // An aspect given before the preset wins over vcd's 4:3, and no "Assuming" line is logged.
    Apply({"aspect=16:9", "target=pal-vcd"});
    EXPECT_FLOAT_EQ(E->FrameAspectRatio, 16.0f / 9);
    EXPECT_FALSE(LoggedPrefix("Assuming"));
}

TEST_F(EngineOptionsTest, PresetValuesNoContextTakesAreLogged) {
    // An engine whose option contexts were never made cannot take the codec and format values.
    auto bare = std::make_unique<TCustomFFmpeg>();
    // Routes the bare engine's log into the fixture's Logs so that Logged can inspect it.
    bare->OnLog = [this](TCustomFFmpeg*, int Level, const std::string& Msg) { Logs.push_back({Level, Msg}); };
    bare->ApplyTarget("vcd", "pal", "pal");
    EXPECT_TRUE(Logged(0, "Target preset value gop=15 was not taken by any option context"));
    EXPECT_TRUE(Logged(0, "Target preset value ab=224000 was not taken by any option context"));
    EXPECT_TRUE(Logged(0, "Target preset value packetsize=2324 was not taken by any option context"));
    // muxrate is not reported as lost. It waits among the pending format options, ready for when a
    // muxer context is set up.
    EXPECT_FALSE(LoggedPrefix("Target preset value muxrate"));
    EXPECT_EQ(Pending(TCustomFFmpegTestPeer::PendingFormatOptions(*bare), "muxrate"), "1411200");
    // The engine fields are set even though the option contexts are missing.
    EXPECT_EQ(bare->FrameHeight, 288);
}

} // namespace
