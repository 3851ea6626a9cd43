// The target presets as the opened encoders and the muxer of a real job hold them.
#include "TranscodeSupport.h"

#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "FFmpegRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <mutex>

namespace {

// ExpectSet skips any expectation equal to this value, so a column written as N is never compared.
// PrivateInt also returns -1 when it cannot find an option.
constexpr int64_t N = -1; // not set by the preset: not checked

// Each row is one target preset with the values the opened job must show. RateNum/RateDen is the
// frame rate, compared against the encoder time base turned upside down, and every int64_t column
// may be N.
struct TOpenedCase {
    const char* Target;
    const char* Format;
    const char* VideoCodec;
    const char* AudioCodec;
    int Width, Height, RateNum, RateDen;
    int PixFmt; // -1: not checked
    int64_t Gop, Rate, MaxRate, MinRate, BufSize, ScanOffset;
    int64_t AudioRate, SampleRate, Channels;
    int64_t PacketSize, MuxRate, Preload;
};

// Initialisers follow the field order of TOpenedCase. In the PixFmt column N becomes int -1, which
// the test's own -1 check treats as unchecked, so only the dv rows compare a pixel format.
const TOpenedCase OpenedCases[] = {
    {"pal-vcd", "vcd",   "mpeg1video", "mp2", 352,    288,   25, 1,    N,       15,    1150000,
     1150000,   1150000, 327680,       N,     224000, 44100, 2,  2324, 1411200, 440000},
    {"ntsc-vcd", "vcd",   "mpeg1video", "mp2", 352,    240,   30000, 1001, N,       18,    1150000,
     1150000,    1150000, 327680,       N,     224000, 44100, 2,     2324, 1411200, 440000},
    {"film-vcd", "vcd",   "mpeg1video", "mp2", 352,    240,   24000, 1001, N,       18,    1150000,
     1150000,    1150000, 327680,       N,     224000, 44100, 2,     2324, 1411200, 440000},
    {"pal-svcd", "svcd", "mpeg2video", "mp2", 480,    576,   25, 1,    N, 15,    2040000,
     2516000,    0,      1835008,      1,     224000, 44100, 2,  2324, N, 500000},
    {"ntsc-svcd", "svcd", "mpeg2video", "mp2", 480,    480,   30000, 1001, N, 18,    2040000,
     2516000,     0,      1835008,      1,     224000, 44100, 2,     2324, N, 500000},
    {"film-svcd", "svcd", "mpeg2video", "mp2", 480,    480,   24000, 1001, N, 18,    2040000,
     2516000,     0,      1835008,      1,     224000, 44100, 2,     2324, N, 500000},
    {"pal-dvd", "dvd", "mpeg2video", "ac3", 720,    576,   25, 1,    N,        15,    6000000,
     9000000,   0,     1835008,      N,     448000, 48000, 2,  2048, 10080000, 500000},
    {"ntsc-dvd", "dvd", "mpeg2video", "ac3", 720,    480,   30000, 1001, N,        18,    6000000,
     9000000,    0,     1835008,      N,     448000, 48000, 2,     2048, 10080000, 500000},
    {"film-dvd", "dvd", "mpeg2video", "ac3", 720,    480,   24000, 1001, N,        18,    6000000,
     9000000,    0,     1835008,      N,     448000, 48000, 2,     2048, 10080000, 500000},
    {"pal-dv", "dv", "dvvideo", "pcm_s16le", 720, 576, 25, 1, AV_PIX_FMT_YUV420P, N, N, N, N,
     N,        N,    N,         48000,       2,   N,   N,  N},
    {"ntsc-dv", "dv", "dvvideo", "pcm_s16le", 720, 480, 30000, 1001, AV_PIX_FMT_YUV411P, N, N, N, N,
     N,         N,    N,         48000,       2,   N,   N,     N},
    {"film-dv", "dv", "dvvideo", "pcm_s16le", 720, 480, 24000, 1001, AV_PIX_FMT_YUV411P, N, N, N, N,
     N,         N,    N,         48000,       2,   N,   N,     N},
    {"pal-dv50", "dv", "dvvideo", "pcm_s16le", 720, 576, 25, 1, AV_PIX_FMT_YUV422P, N, N, N, N,
     N,          N,    N,         48000,       2,   N,   N,  N},
    {"ntsc-dv50", "dv", "dvvideo", "pcm_s16le", 720, 480, 30000, 1001, AV_PIX_FMT_YUV422P, N, N, N, N,
     N,           N,    N,         48000,       2,   N,   N,     N},
    {"film-dv50", "dv", "dvvideo", "pcm_s16le", 720, 480, 24000, 1001, AV_PIX_FMT_YUV422P, N, N, N, N,
     N,           N,    N,         48000,       2,   N,   N,     N},
};

// What the first progress event saw of the running job.
struct TOpened {
    std::string Format, VideoCodec, AudioCodec;
    int Width = 0, Height = 0, PixFmt = -1;
    AVRational TimeBase{0, 1};
    // ScanOffset, MuxRate and Preload start at -1, the same value PrivateInt gives for an option
    // it cannot find.
    int64_t Gop = 0, Rate = 0, MaxRate = 0, MinRate = 0, BufSize = 0, ScanOffset = -1;
    int64_t AudioRate = 0, SampleRate = 0, Channels = 0;
    int64_t PacketSize = 0, MuxRate = -1, Preload = -1;
};

// The library's reader takes no const object, though it only reads.
int64_t PrivateInt(const void* Obj, const char* Name) {
    // AV_OPT_SEARCH_CHILDREN lets the lookup reach the private options of a muxer or encoder as
    // well as the object's own. Any negative result collapses to -1.
    int64_t v = -1;
    if (lav::av_opt_get_int(const_cast<void*>(Obj), Name, AV_OPT_SEARCH_CHILDREN, &v) < 0) return -1;
    return v;
}

// Reads output 0's format context and the encoder of each of its streams. The result is only
// meaningful while the job is running, which is why it is called from the progress callback. If
// there are several video or audio encoders, the last one of each type fills the fields.
TOpened Capture(TCustomFFmpeg& E) {
    TOpened o;
    const AVFormatContext* oc = TCustomFFmpegTestPeer::OutputContext(E, 0);
    o.Format = oc->oformat->name;
    o.PacketSize = oc->packet_size;
    o.MuxRate = PrivateInt(oc, "muxrate");
    o.Preload = PrivateInt(oc, "preload");
    for (const auto& slot : TCustomFFmpegTestPeer::OutputStreamCodecs(E, 0)) {
        AVCodecContext* enc = slot.Encoder.get();
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            // A null codec gives an empty name, which then fails the codec comparison instead of
            // crashing.
            o.VideoCodec = enc->codec ? enc->codec->name : "";
            o.Width = enc->width;
            o.Height = enc->height;
            o.PixFmt = enc->pix_fmt;
            o.TimeBase = enc->time_base;
            o.Gop = enc->gop_size;
            o.Rate = enc->bit_rate;
            o.MaxRate = enc->rc_max_rate;
            o.MinRate = enc->rc_min_rate;
            o.BufSize = enc->rc_buffer_size;
            o.ScanOffset = PrivateInt(enc, "scan_offset");
        } else if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
            o.AudioCodec = enc->codec ? enc->codec->name : "";
            o.AudioRate = enc->bit_rate;
            o.SampleRate = enc->sample_rate;
            // The channel count comes from the channel layout, not a separate field.
            o.Channels = enc->ch_layout.nb_channels;
        }
    }
    return o;
}

// Each test gets its own temporary directory for the output. SetUp stops the test before anything
// runs if the media libraries do not load.
class OpenedPreset : public ::testing::TestWithParam<TOpenedCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
    TTempDir Dir;
};

// What names the option in the failure message, so a mismatch reads as, for example, "maxrate".
void ExpectSet(int64_t Actual, int64_t Expected, const char* What) {
    if (Expected != N) {
        EXPECT_EQ(Actual, Expected) << What;
    }
}

// Runs the named target on the avi fixture for 0.3 seconds. It captures the opened state once, at
// the first progress event, then compares it field by field.
TEST_P(OpenedPreset, EncodersAndMuxerHoldIt) {
    const TOpenedCase& c = GetParam();
    TTestJob job;
    // The callbacks may run on the job's thread, so this lock guards seen, got and untaken against
    // each other.
    std::mutex lock;
    bool seen = false;
    TOpened got;
    // A report at once, while the muxer still holds its private options (the trailer frees them).
    job.E().ProgressInterval = 0;
    // Only the first event captures; later events find seen set and do nothing.
    job.E().OnProgress = [&](TCustomFFmpeg* Sender, int, int, int, float, float, int64_t, int) {
        std::lock_guard<std::mutex> g(lock);
        if (!seen) got = Capture(*Sender);
        seen = true;
    };
    std::vector<std::pair<int, std::string>> untaken;
    job.E().OnLog = [&](TCustomFFmpeg*, int Level, const std::string& Msg) {
        std::lock_guard<std::mutex> g(lock);
        // Every message logged at level 0 is kept and reported as a separate failure after the
        // run.
        if (Level == 0) untaken.emplace_back(Level, Msg);
    };
    job.Input(Fixture("avi"));
    // Options are given as name=value lines, exactly as ApplyOptions splits them.
    ApplyOptions(job.E(), {std::string("target=") + c.Target, "t=0.3"});
    job.Output(Dir.File("out.mpg"));
    job.Run();
    // A failed job stops the test here with the engine's exception message, before any comparison.
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    ASSERT_TRUE(seen);
    for (const auto& l : untaken) ADD_FAILURE() << "logged at level 0: " << l.second;
    EXPECT_EQ(got.Format, c.Format);
    EXPECT_EQ(got.VideoCodec, c.VideoCodec);
    EXPECT_EQ(got.AudioCodec, c.AudioCodec);
    EXPECT_EQ(got.Width, c.Width);
    EXPECT_EQ(got.Height, c.Height);
    // For ntsc rows the rate 30000/1001 expects a time base of 1001/30000, so num is checked
    // against RateDen and den against RateNum.
    EXPECT_EQ(got.TimeBase.num, c.RateDen);
    EXPECT_EQ(got.TimeBase.den, c.RateNum);
    if (c.PixFmt != -1) {
        EXPECT_EQ(got.PixFmt, c.PixFmt);
    }
    ExpectSet(got.Gop, c.Gop, "gop");
    ExpectSet(got.Rate, c.Rate, "b");
    ExpectSet(got.MaxRate, c.MaxRate, "maxrate");
    ExpectSet(got.MinRate, c.MinRate, "minrate");
    ExpectSet(got.BufSize, c.BufSize, "bufsize");
    ExpectSet(got.ScanOffset, c.ScanOffset, "scan_offset");
    ExpectSet(got.AudioRate, c.AudioRate, "ab");
    ExpectSet(got.SampleRate, c.SampleRate, "ar");
    ExpectSet(got.Channels, c.Channels, "ac");
    ExpectSet(got.PacketSize, c.PacketSize, "packetsize");
    ExpectSet(got.MuxRate, c.MuxRate, "muxrate");
    ExpectSet(got.Preload, c.Preload, "preload");
}

// Test names may not contain '-', so "pal-vcd" becomes "pal_vcd".
INSTANTIATE_TEST_SUITE_P(Targets, OpenedPreset, ::testing::ValuesIn(OpenedCases), [](const auto& Info) {
    std::string n = Info.param.Target;
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
});

} // namespace
