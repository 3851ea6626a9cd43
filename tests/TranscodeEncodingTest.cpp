// Encoder set-up in real jobs: the pixel format, sample rate and channel layout an encoder takes,
// padded sizes known only at the run, how a subtitle stream goes into a container, one decoded
// subtitle encoded for two outputs, and the codec state a queued job keeps until its run.
#include "TranscodeSupport.h"

#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"
#include "CodecDefaults.h"
#include "EngineTestPeer.h"
#include "FFmpegRun.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// Every test here builds one job: it reads inputs, applies option lines to the engine, adds an
// output, runs, and then probes the output file or reads the engine's last error or exception
// text.
class TranscodeEncoding : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Loaded); }
    // A job makes its option contexts when it is made: the libraries come first.
    bool Loaded = LoadMediaLibraries();
    TTempDir Dir;
    TTestJob Job;
};

// ---- pixel formats ----

struct TPixFmtCase {
    // Used by the instantiation below as the test name, so it must keep to letters, digits and
    // underscores.
    const char* Name;
    const char* Encoder;
    int Strictness;
    // Wanted is the format offered to EncoderPixelFormat; Chosen is the one the case expects back.
    AVPixelFormat Wanted, Chosen;
};

// Worked examples: mjpeg has no full-range twin for RGB24, so the case expects the first listed
// format, YUVJ420P; at FF_COMPLIANCE_UNOFFICIAL mjpeg keeps limited-range YUV420P; mpeg4 has no
// 4:2:2 entry, so the case expects its first listed format.
const TPixFmtCase PixFmtCases[] = {
    {"mjpeg_takes_the_full_range_twin", "mjpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV420P,
     AV_PIX_FMT_YUVJ420P},
    {"mjpeg_keeps_the_chroma", "mjpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P},
    {"mjpeg_without_twin_takes_the_first", "mjpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_RGB24,
     AV_PIX_FMT_YUVJ420P},
    {"mjpeg_unofficial_keeps_limited_range", "mjpeg", FF_COMPLIANCE_UNOFFICIAL, AV_PIX_FMT_YUV420P,
     AV_PIX_FMT_YUV420P},
    {"ljpeg_keeps_rgb", "ljpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
    {"ljpeg_takes_the_full_range_twin", "ljpeg", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV444P,
     AV_PIX_FMT_YUVJ444P},
    {"mpeg4_keeps_what_it_lists", "mpeg4", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
    {"mpeg4_takes_the_first_otherwise", "mpeg4", FF_COMPLIANCE_NORMAL, AV_PIX_FMT_YUV422P,
     AV_PIX_FMT_YUV420P},
};

class EncoderPixFmt : public TranscodeEncoding, public ::testing::WithParamInterface<TPixFmtCase> {};

// Tests the selection function directly, with no job, for each encoder and strictness pair.
TEST_P(EncoderPixFmt, Chosen) {
    const TPixFmtCase& c = GetParam();
    const AVCodec* codec = lav::avcodec_find_encoder_by_name(c.Encoder);
    ASSERT_NE(codec, nullptr);
    // The strictness is passed in rather than read from a context, so the same encoder can give
    // different answers.
    EXPECT_EQ(EncoderPixelFormat(codec, c.Strictness, c.Wanted), c.Chosen);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderPixFmt, ::testing::ValuesIn(PixFmtCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TMjpegCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* PixFmt;
};

// The strict=-1 line is the option form of the unofficial compliance level, so the limited-range
// format is kept; the other case expects the full-range twin.
const TMjpegCase MjpegCases[] = {
    {"full_range", {"vcodec=mjpeg"}, "yuvj420p"},
    {"limited_range_when_allowed", {"vcodec=mjpeg", "strict=-1"}, "yuv420p"},
};

class MjpegIntoAvi : public TranscodeEncoding, public ::testing::WithParamInterface<TMjpegCase> {};

// Each option is applied on its own line and in order, as the fixture list gives them, before the
// output is added.
TEST_P(MjpegIntoAvi, EveryPictureEncoded) {
    const std::string out = Dir.File("out.avi");
    Job.Input(Fixture("avi"));
    for (const std::string& o : GetParam().Options) ApplyOptions(Job.E(), {o});
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    const TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Codec, "mjpeg");
    EXPECT_EQ(m.Of("video").PixFmt, GetParam().PixFmt);
    // The avi fixture's picture count; a smaller number would mean pictures were lost when they
    // were converted into the encoder's format.
    EXPECT_EQ(m.Of("video").Frames, 75);
}

INSTANTIATE_TEST_SUITE_P(Strictness, MjpegIntoAvi, ::testing::ValuesIn(MjpegCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- sample rates and channel layouts ----

struct TRateCase {
    const char* Name;
    const char* Encoder;
    int Wanted, Chosen;
};

// Worked example of the rule: 46000 Hz lies 1900 below 44100 and 2000 under 48000, yet the
// smallest listed rate above wins over the nearer one below. The largest rate below is taken only
// when no listed rate is higher, as for 96000 Hz.
const TRateCase RateCases[] = {
    {"mp3_takes_the_largest_below", "libmp3lame", 96000, 48000},
    {"mp3_takes_the_smallest_above_before_a_nearer_below", "libmp3lame", 46000, 48000},
    {"mp3_takes_the_smallest_above", "libmp3lame", 7000, 8000},
    {"mp3_keeps_what_it_lists", "libmp3lame", 22050, 22050},
    {"mp2_takes_the_smallest_above", "mp2", 8000, 16000},
    {"ac3_takes_the_largest_below", "ac3", 96000, 48000},
    {"aac_keeps_96k", "aac", 96000, 96000},
    {"vorbis_lists_none", "libvorbis", 192000, 192000},
};

class EncoderRate : public TranscodeEncoding, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(EncoderRate, Chosen) {
    const TRateCase& c = GetParam();
    const AVCodec* codec = lav::avcodec_find_encoder_by_name(c.Encoder);
    ASSERT_NE(codec, nullptr);
    // EncoderSampleRate gets only the codec and the wanted rate; the job test below checks the
    // same choice inside a real run.
    EXPECT_EQ(EncoderSampleRate(codec, c.Wanted), c.Chosen);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderRate, ::testing::ValuesIn(RateCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TLayoutCase {
    const char* Name;
    // With "" the test builds a bare AVCodec whose only field set is the layout list, so the
    // choice among equally near layouts can be tested with lists no real encoder has.
    const char* Encoder;                 // a real encoder, or "" for one that lists Listed
    // The blank layout has zero channels and ends the list. Without it the reader would run past
    // the vector's storage.
    std::vector<AVChannelLayout> Listed; // ends with a blank layout
    int Wanted;
    const char* Chosen; // as the library describes it
};

const AVChannelLayout Mono = AV_CHANNEL_LAYOUT_MONO, Stereo = AV_CHANNEL_LAYOUT_STEREO,
                      Quad = AV_CHANNEL_LAYOUT_QUAD, Side51 = AV_CHANNEL_LAYOUT_5POINT1, End{};

// Worked ties: for 3 channels, quad (4) and stereo (2) are both one channel away, and stereo wins
// even though quad comes first. For 5 channels, quad (4) and 5.1(side) (6) tie with no stereo
// among them, so the first listed, quad, is taken.
const TLayoutCase LayoutCases[] = {
    {"mp3_takes_stereo_for_six", "libmp3lame", {}, 6, "stereo"},
    {"mp3_keeps_mono", "libmp3lame", {}, 1, "mono"},
    {"mp2_takes_stereo_for_eight", "mp2", {}, 8, "stereo"},
    {"ac3_takes_the_nearest_for_eight", "ac3", {}, 8, "5.1(side)"},
    {"ac3_keeps_six", "ac3", {}, 6, "5.1"},
    {"aac_lists_none_and_keeps_six", "aac", {}, 6, "5.1"},
    {"a_listed_layout_of_the_same_count", "", {Stereo, Side51, End}, 6, "5.1(side)"},
    {"stereo_first_of_equally_near_ones", "", {Mono, Quad, Stereo, End}, 3, "stereo"},
    {"the_first_of_equally_near_ones_without_stereo", "", {Stereo, Quad, Side51, End}, 5, "quad"},
    {"mono_for_stereo_when_only_mono", "", {Mono, End}, 2, "mono"},
};

class EncoderLayout : public TranscodeEncoding, public ::testing::WithParamInterface<TLayoutCase> {};

TEST_P(EncoderLayout, Chosen) {
    const TLayoutCase& c = GetParam();
    // Only ch_layouts is filled in. The pointer stays valid because Listed lives in the static
    // case array for the whole run.
    AVCodec listing{};
    listing.ch_layouts = c.Listed.data();
    const AVCodec* codec = *c.Encoder ? lav::avcodec_find_encoder_by_name(c.Encoder) : &listing;
    ASSERT_NE(codec, nullptr);
    AVChannelLayout chosen{};
    // EncoderChannelLayout writes into chosen, which may then own memory; uninit after describe
    // releases it before the text is compared.
    EncoderChannelLayout(codec, c.Wanted, chosen);
    char text[64] = "";
    lav::av_channel_layout_describe(&chosen, text, sizeof text);
    lav::av_channel_layout_uninit(&chosen);
    EXPECT_STREQ(text, c.Chosen);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderLayout, ::testing::ValuesIn(LayoutCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TAudioJobCase {
    const char* Name;
    const char* Fixture;
    const char* Output;
    std::vector<std::string> Options;
    const char* Codec;
    int Rate, Channels;
    // When this is not "", the case expects AddOutputFile to fail with exactly this text and no
    // file to be made.
    const char* Refused; // the output's LastError when the stream is refused
};

// The 96k and 5.1 fixtures last one second each. With no option, the rate and channel count are
// fitted to the encoder: 96000 Hz becomes 48000 for mp3 and mp2, and six channels become two. A
// rate or count that is set explicitly is refused when the encoder does not list it, instead of
// being fitted.
const TAudioJobCase AudioJobCases[] = {
    {"rate_96k_into_mp3", "96k", "out.mp3", {}, "mp3", 48000, 2, ""},
    {"rate_96k_into_mp2", "96k", "out.mp2", {}, "mp2", 48000, 2, ""},
    {"surround_into_mp3", "5.1", "out.mp3", {}, "mp3", 48000, 2, ""},
    {"surround_into_mp2", "5.1", "out.mp2", {}, "mp2", 48000, 2, ""},
    {"surround_into_aac_keeps_six", "5.1", "out.m4a", {}, "aac", 48000, 6, ""},
    {"rate_96k_into_aac_keeps_it", "96k", "out.m4a", {}, "aac", 96000, 2, ""},
    {"a_set_rate_the_encoder_takes", "96k", "out.mp3", {"ar=32000"}, "mp3", 32000, 2, ""},
    {"a_set_count_the_encoder_takes", "5.1", "out.mp2", {"ac=1"}, "mp2", 48000, 1, ""},
    {"a_set_rate_the_encoder_refuses",
     "96k",
     "out.mp3",
     {"ar=96000"},
     "",
     0,
     0,
     "new_audio_stream fail: Audio sample rate 96000 Hz is not supported by the encoder libmp3lame (it "
     "takes 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000)"},
    {"a_set_count_the_encoder_refuses",
     "5.1",
     "out.mp2",
     {"ac=6"},
     "",
     0,
     0,
     "new_audio_stream fail: Audio channel count 6 is not supported by the encoder mp2 (it takes 1, 2)"},
};

class AudioIntoEncoder : public TranscodeEncoding, public ::testing::WithParamInterface<TAudioJobCase> {};

TEST_P(AudioIntoEncoder, TakesWhatTheEncoderLists) {
    const TAudioJobCase& c = GetParam();
    const std::string out = Dir.File(c.Output);
    Job.Input(TranscodeFixture(c.Fixture));
    for (const std::string& o : c.Options) ApplyOptions(Job.E(), {o});
    // The stream set-up, and any refusal, happens here when the output is added, before any run.
    const bool added = Job.E().AddOutputFile(out);
    if (*c.Refused) {
        EXPECT_FALSE(added);
        EXPECT_EQ(Job.E().LastError(), c.Refused);
        EXPECT_TRUE(FileMissing(out));
        return;
    }
    ASSERT_TRUE(added) << Job.E().LastError();
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    const TMediaFacts m = ProbeFacts(out);
    const TStreamFacts& a = m.Of("audio");
    EXPECT_EQ(a.Codec, c.Codec);
    EXPECT_EQ(a.SampleRate, c.Rate);
    EXPECT_EQ(a.Channels, c.Channels);
    // The duration bound also catches a rate that was changed without resampling, which would
    // stretch or shrink the one second.
    EXPECT_NEAR(m.Duration, 1.0, 0.05); // one second in, one second out
}

INSTANTIATE_TEST_SUITE_P(Inputs, AudioIntoEncoder, ::testing::ValuesIn(AudioJobCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- fixed quantiser ----

// Each picture's lambda is 118 x qscale rounded once to the nearest: the quality the report shows.
TEST_F(TranscodeEncoding, AFixedQuantiserIsRoundedOnce) {
    // Worked: 118 × 2.499 = 294.882 rounds to 295. Rounding qscale first would give 2 × 118 = 236,
    // and 1.999 gives 236, not 2 × 118. FF_QP2LAMBDA is 118, so the expected quality is Lambda /
    // 118.
    const struct {
        float QScale;
        int Lambda;
    } cases[] = {{2.499f, 295}, {1.999f, 236}, {2.5f, 295}, {4.0f, 472}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.QScale);
        // A fresh job for each case, so no option or progress callback carries over from the
        // previous one.
        TTestJob job;
        float quality = 0;
        // Keeps only the last reported quality; every picture gets the same lambda, so any report
        // shows it.
        job.E().OnProgress = [&](TCustomFFmpeg*, int, int, int, float Quality, float, int64_t, int) {
            quality = Quality;
        };
        job.Input(TranscodeFixture("pattern"));
        ApplyOptions(job.E(), {"vcodec=mpeg4", "qscale=" + std::to_string(c.QScale)});
        job.Output(Dir.File("q.avi"));
        job.Run();
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        EXPECT_FLOAT_EQ(quality, static_cast<float>(c.Lambda) / FF_QP2LAMBDA);
    }
}

// A damaged header's rate: the resampler is refused past 2 MHz, where its filter would take seconds
// and gigabytes; a rate below the bound converts.
TEST_F(TranscodeEncoding, AnAbsurdInputRateFailsTheJobAtOnce) {
    // Ten seconds at 8000 Hz of plain 16-bit PCM, so the WAV header has the standard layout with a
    // single format chunk.
    const std::string healthy = Dir.File("tone.wav");
    ASSERT_TRUE(MakeMedia("-f lavfi -i sine=r=8000:d=10 -c:a pcm_s16le", healthy));
    std::ifstream f(healthy, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // In a canonical WAV the "fmt " chunk id sits at byte 12, so its rate field sits at byte 24
    // (12 + 4 id + 4 size + 2 format + 2 channels). The assertion guards that offset.
    ASSERT_EQ(bytes.compare(12, 4, "fmt "), 0);
    const struct {
        uint32_t Rate;
        const char* Error;
    } cases[] = {
        {1811947328u, "Can not resample 1 channels @ 1811947328 Hz to 1 channels @ 48000 Hz"},
        {3000000u, "Can not resample 1 channels @ 3000000 Hz to 1 channels @ 48000 Hz"},
        {768000u, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rate);
        std::string m = bytes;
        // The bytes are copied in host order, and WAV stores this field little-endian.
        std::memcpy(&m[24], &c.Rate, sizeof c.Rate); // the format chunk's sample rate
        const std::string in = Dir.File("claims.wav"), out = Dir.File("out.mp2");
        std::ofstream(in, std::ios::binary | std::ios::trunc)
            .write(m.data(), static_cast<std::streamsize>(m.size()));
        TTestJob job;
        job.Input(in);
        ASSERT_TRUE(job.E().AddOutputFile(out)) << job.E().LastError();
        job.Run();
        if (*c.Error) {
            EXPECT_EQ(job.E().ExceptionMessage(), c.Error);
            EXPECT_TRUE(FileMissing(out));
        } else {
            EXPECT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
            EXPECT_EQ(ProbeFacts(out).Of("audio").SampleRate, 48000);
        }
        // Removes the output so that the next case's FileMissing check looks only at its own run.
        DeleteRegularFile(out);
    }
}

// ---- padded size ----

struct TPadCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* Error;
};

// A pad given before the frame size is checked against the input's; the run checks it again.
const TPadCase PadCases[] = {
    {"left_before_the_size",
     {"padleft=16000", "s=1920x1080"},
     "Left pad size is too large: the padded width would exceed 16384 pixels"},
    {"bottom_before_the_size",
     {"padtop=2", "padbottom=16000", "s=640x480"},
     "Bottom pad size is too large: the padded height would exceed 16384 pixels"},
};

class PaddedSize : public TranscodeEncoding, public ::testing::WithParamInterface<TPadCase> {};

TEST_P(PaddedSize, RefusedAtTheRun) {
    const std::string out = Dir.File("out.avi");
    Job.Input(Fixture("avi")); // 160x120
    for (const std::string& o : GetParam().Options) ApplyOptions(Job.E(), {o});
    // The codec line comes after the pad and size lines, so the pad is applied while the output
    // size is still the input's.
    ApplyOptions(Job.E(), {"vcodec=mpeg4"});
    Job.Output(out);
    Job.Run();
    EXPECT_FALSE(Job.E().Finished());
    EXPECT_EQ(Job.E().ExceptionMessage(), GetParam().Error);
    // A run that fails must leave no partial file behind.
    EXPECT_TRUE(FileMissing(out));
}

INSTANTIATE_TEST_SUITE_P(Sides, PaddedSize, ::testing::ValuesIn(PadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- subtitles ----

// A VobSub pair (.idx and .sub) of two DVD subtitles at 1 s and 4 s, each shown from 1.001 s to
// 3.003 s after its time stamp, as an 8x2 bitmap.
std::string MakeVobSub(const TTempDir& Dir) {
    // Big-endian 16-bit writer; both the subpicture unit and the MPEG headers store numbers this
    // way.
    auto be16 = [](std::string& S, int V) {
        S += static_cast<char>((V >> 8) & 0xFF);
        S += static_cast<char>(V & 0xFF);
    };
    auto bytes = [](std::string& S, std::initializer_list<int> B) {
        for (int b : B) S += static_cast<char>(b);
    };
    // The picture unit: header, two fields of one line each (8 pixels of colour 1), then the commands.
    std::string cmds;
    bytes(cmds, {0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0, 0x05, 0, 0, 7, 0, 0, 1, 0x06, 0, 4, 0, 5, 0x01, 0xFF});
    // cmds holds 20 bytes, so second = 6 + 4 + 20 = 30: the offset of the last command block. The
    // first block starts at 6, after the 4-byte header and the two field bytes.
    const int first = 6, second = first + 4 + static_cast<int>(cmds.size());
    std::string spu;
    // The unit's total length: 30 + 6 = 36, which is 30 bytes before the last block plus its
    // 2-byte delay, 2-byte link and 2 command bytes.
    be16(spu, second + 6);
    be16(spu, first);
    bytes(spu, {0x21, 0x21});
    be16(spu, 88); // start: 88 * 1024 / 90 = 1001 ms
    be16(spu, second);
    spu += cmds;
    be16(spu, 264); // end: 3003 ms
    // The last block links to its own offset, which marks it as the end of the chain.
    be16(spu, second);
    bytes(spu, {0x02, 0xFF});

    std::string sub, idx = "# VobSub index file, v7 (do not modify this line!)\nsize: 720x576\npalette: "
                           "000000, ffffff, 808080, 000000, 000000, 000000, 000000, 000000, 000000, "
                           "000000, 000000, 000000, 000000, 000000, 000000, 000000\nid: en, index: 0\n";
    // Times are in 90 kHz units, so the two packs carry 1 s and 4 s. The "%d" field in the
    // timestamp line holds one digit, so this only works below ten seconds.
    for (int64_t pts : {90000, 360000}) {
        char line[80];
        std::snprintf(line, sizeof line, "timestamp: 00:00:0%d:000, filepos: %09zx\n",
                      static_cast<int>(pts / 90000), sub.size());
        idx += line;
        bytes(sub, {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}); // pack header, clock 0
        bytes(sub, {0, 0, 1, 0xBD});
        // The PES length counts the 3 flag bytes, the 5 time bytes, the substream byte and the
        // 36-byte unit, which is 45.
        be16(sub, 3 + 5 + 1 + static_cast<int>(spu.size()));
        bytes(sub, {0x81, 0x80, 0x05});
        // The 33-bit time is split 3 + 15 + 15 with marker bits set, as MPEG program streams carry
        // a PTS.
        bytes(sub, {static_cast<int>(0x21 | ((pts >> 29) & 0x0E)), static_cast<int>((pts >> 22) & 0xFF),
                    static_cast<int>(0x01 | ((pts >> 14) & 0xFE)), static_cast<int>((pts >> 7) & 0xFF),
                    static_cast<int>(0x01 | ((pts << 1) & 0xFE))});
        bytes(sub, {0x20}); // the first subtitle stream
        sub += spu;
    }
    WriteTextFile(Dir.File("subs.sub"), sub);
    WriteTextFile(Dir.File("subs.idx"), idx);
    return Dir.File("subs.idx");
}

// The subtitle stream's packet times, in seconds: start and duration.
std::vector<std::pair<double, double>> SubtitleTimes(const std::string& File) {
    // An input with no subtitle stream gives an empty list, which the callers' size checks then
    // reject.
    const TProbe p = ProbeMedia(File);
    std::vector<std::pair<double, double>> times;
    const int s = p.StreamOfType("subtitle");
    if (s >= 0)
        for (const TProbedPacket& k : p.PacketsOf(s)) times.emplace_back(k.Pts, k.Duration);
    return times;
}

struct TSubtitleCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* Output;
    const char* Codec; // "" for no subtitle stream
};

// A container that has its own text encoder gets it, as WebVTT for webm shows. Avi and mp4 have
// none that fits ASS, so the stream is dropped rather than failing the job.
const TSubtitleCase SubtitleCases[] = {
    {"no_options_into_mkv", {}, "out.mkv", "ass"},
    {"video_and_audio_copied_into_mkv", {"vcodec=copy", "acodec=copy"}, "out.mkv", "ass"},
    {"into_webm_its_own_text_encoder", {"vn", "an"}, "out.webm", "webvtt"},
    {"text_into_avi_left_out", {}, "out.avi", ""},
    {"text_into_mp4_left_out", {"vcodec=copy"}, "out.mp4", ""},
};

class SubtitleWithoutCodec : public TranscodeEncoding, public ::testing::WithParamInterface<TSubtitleCase> {};

TEST_P(SubtitleWithoutCodec, TakesTheContainersEncoderOrIsLeftOut) {
    const TSubtitleCase& c = GetParam();
    const std::string in = Dir.File("two_audio_and_ass.mkv"), out = Dir.File(c.Output);
    ASSERT_TRUE(MakeTwoAudioAndAss(in));
    std::vector<std::pair<int, std::string>> lines;
    // Records every log line with its level, so the test can count the warning below.
    Job.E().OnLog = [&lines](TCustomFFmpeg*, int Level, const std::string& Msg) {
        lines.emplace_back(Level, Msg);
    };
    Job.Input(in);
    for (const std::string& o : c.Options) ApplyOptions(Job.E(), {o});
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    const TProbe p = ProbeMedia(out);
    const int s = p.StreamOfType("subtitle");
    // Stream #0.3 is the ASS track of the fixture, after its video and two Vorbis streams.
    const std::string leftOut =
        "Subtitle stream #0.3 (ass) can be neither encoded nor copied into output file #0";
    int leftOutLines = 0;
    for (const auto& [level, msg] : lines)
        if (msg.find(leftOut) != std::string::npos) leftOutLines += level == 0 ? 1 : 100;
    if (!*c.Codec) {
        EXPECT_LT(s, 0);
        // Video plus the one audio stream that default mapping picks out of the two.
        EXPECT_EQ(p.Streams.size(), 2u); // video and sound
        EXPECT_EQ(leftOutLines, 1) << "one line at level 0";
        return;
    }
    ASSERT_GE(s, 0);
    EXPECT_EQ(p.Streams[static_cast<size_t>(s)].CodecName, c.Codec);
    EXPECT_EQ(leftOutLines, 0);
    // Both the encoded ASS and the WebVTT cues must keep the source's start and duration to within
    // a millisecond.
    const auto times = SubtitleTimes(out), source = SubtitleTimes(in);
    ASSERT_EQ(times.size(), 2u);
    ASSERT_EQ(source.size(), 2u);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(times[i].first, source[i].first, 0.001) << i;
        EXPECT_NEAR(times[i].second, source[i].second, 0.001) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, SubtitleWithoutCodec, ::testing::ValuesIn(SubtitleCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TranscodeEncoding, ABitmapSubtitleIntoMkvIsCopied) {
    // No codec options at all: the DVD bitmap stream goes into Matroska as it is.
    const std::string in = MakeVobSub(Dir), out = Dir.File("out.mkv");
    Job.Input(in);
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    const TProbe p = ProbeMedia(out), source = ProbeMedia(in);
    ASSERT_EQ(p.Streams.size(), 1u);
    EXPECT_EQ(p.Streams[0].CodecName, "dvd_subtitle");
    const auto packets = p.PacketsOf(0), sourcePackets = source.PacketsOf(0);
    ASSERT_EQ(packets.size(), 2u);
    ASSERT_EQ(sourcePackets.size(), 2u);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_NEAR(packets[i].Pts, sourcePackets[i].Pts, 0.001) << i;
        // Equal packet sizes show the bytes were copied, not decoded and encoded again.
        EXPECT_EQ(packets[i].Size, sourcePackets[i].Size) << i; // the same bytes, not re-encoded
    }
}

// Set-up weighs each subtitle stream by the source the run's mapping will give it: text cues then
// pictures, each input stream once, then the last one again.
TEST_F(TranscodeEncoding, EachSubtitleStreamTakesTheRouteOfItsOwnSource) {
    const std::string text = Dir.File("two_audio_and_ass.mkv"), out = Dir.File("out.mkv");
    ASSERT_TRUE(MakeTwoAudioAndAss(text));
    Job.Input(text);
    Job.Input(MakeVobSub(Dir));
    // These lines come before the output is added, so they drop video and audio from that output.
    ApplyOptions(Job.E(), {"vn", "an"});
    Job.Output(out);
    // Two new subtitle streams are added after the output. Per the comment above, the first
    // default stream takes the text input, the first new one the VobSub input, and the second new
    // one takes that last input again.
    ApplyOptions(Job.E(), {"newsubtitle", "newsubtitle"});
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    // The mapping lines show that each stream took its own source; the codecs checked below show
    // which were encoded and which copied.
    EXPECT_TRUE(Job.Logged("  Stream #0.3 -> #0.0"));
    EXPECT_TRUE(Job.Logged("  Stream #1.0 -> #0.1"));
    EXPECT_TRUE(Job.Logged("  Stream #1.0 -> #0.2"));
    const TProbe p = ProbeMedia(out);
    ASSERT_EQ(p.Streams.size(), 3u);
    const char* codecs[] = {"ass", "dvd_subtitle", "dvd_subtitle"}; // encoded, then copied twice
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(p.Streams[s].CodecName, codecs[s]) << "stream " << s;
        EXPECT_EQ(p.PacketsOf(static_cast<int>(s)).size(), 2u) << "stream " << s;
    }
}

struct TNamedSubtitleCase {
    const char* Name;
    const char* Codec;
    const char* Output;
    // When this is not "", the failure comes at AddOutputFile; otherwise adding succeeds and
    // RunError is the exception the run must end with.
    const char* OutputError; // the output's LastError when refused there, else ""
    const char* RunError;
};

// A codec that is named is used as named: what it cannot do fails as it always did.
const TNamedSubtitleCase NamedSubtitleCases[] = {
    {"unknown_encoder", "nosuch", "out.mkv", "new_subtitle_stream fail: Unknown encoder 'nosuch'", ""},
    {"an_encoder_the_container_refuses", "mov_text", "out.mkv", "",
     "Could not write header for output file #0 (incorrect codec parameters ?)"},
    {"a_container_without_subtitles", "ass", "out.avi", "",
     "Could not write header for output file #0 (incorrect codec parameters ?)"},
};

class NamedSubtitleCodec : public TranscodeEncoding,
                           public ::testing::WithParamInterface<TNamedSubtitleCase> {};

TEST_P(NamedSubtitleCodec, FailsWithItsText) {
    const TNamedSubtitleCase& c = GetParam();
    const std::string in = Dir.File("two_audio_and_ass.mkv"), out = Dir.File(c.Output);
    ASSERT_TRUE(MakeTwoAudioAndAss(in));
    Job.Input(in);
    ApplyOptions(Job.E(), {std::string("scodec=") + c.Codec});
    // An unknown name fails here. A codec that exists but does not fit the container fails only
    // when the header is written.
    const bool added = Job.E().AddOutputFile(out);
    if (*c.OutputError) {
        EXPECT_FALSE(added);
        EXPECT_EQ(Job.E().LastError(), c.OutputError);
    } else {
        ASSERT_TRUE(added) << Job.E().LastError();
        Job.Run();
        EXPECT_FALSE(Job.E().Finished());
        EXPECT_EQ(Job.E().ExceptionMessage(), c.RunError);
    }
    EXPECT_TRUE(FileMissing(out));
}

INSTANTIATE_TEST_SUITE_P(Codecs, NamedSubtitleCodec, ::testing::ValuesIn(NamedSubtitleCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TranscodeEncoding, OneSubtitleEncodedForTwoStreamsKeepsItsTimesInBoth) {
    const std::string out = Dir.File("out.mkv");
    Job.Input(MakeVobSub(Dir));
    // Naming dvdsub for both streams makes each one encode rather than copy, and both encoders are
    // fed from one decoded subtitle.
    ApplyOptions(Job.E(), {"scodec=dvdsub"});
    Job.Output(out);
    ApplyOptions(Job.E(), {"scodec=dvdsub", "newsubtitle"});
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    const TProbe p = ProbeMedia(out);
    ASSERT_EQ(p.Streams.size(), 2u);
    for (int s = 0; s < 2; ++s) {
        const std::vector<TProbedPacket> packets = p.PacketsOf(s);
        ASSERT_EQ(packets.size(), 2u) << "stream " << s;
        // Worked: a pack at 1 s shown from 1.001 s gives a start of 2.001 s, and the one at 4 s
        // gives 5.001 s. The duration is 3.003 − 1.001 = 2.002 s. Both streams must show these
        // same values.
        EXPECT_NEAR(packets[0].Pts, 2.001, 1e-6) << "stream " << s;
        EXPECT_NEAR(packets[1].Pts, 5.001, 1e-6) << "stream " << s;
        EXPECT_NEAR(packets[0].Duration, 2.002, 1e-6) << "stream " << s;
    }
}

// ---- codec state of a queued job ----

struct TQueuedCase {
    const char* Name;
    std::vector<std::string> Lines;
    bool VideoKeeps;  // the video encoder keeps its private part
    const char* Tell; // what x264's header in the output says of its settings; nullptr for another encoder
    const char* AudioCoder = nullptr; // the AAC encoder keeps its private part, with this coder (2: fast)
};

// x264's fastest preset turns its arithmetic coder off; its default keeps it on.
const TQueuedCase QueuedCases[] = {
    {"defaults_give_theirs_up", {"vcodec=mpeg4", "acodec=aac"}, false, nullptr},
    {"x264_at_its_defaults_gives_its_up", {"vcodec=libx264", "acodec=aac"}, false, "cabac=1"},
    {"x264_with_a_preset_keeps_it", {"vcodec=libx264", "acodec=aac", "preset=ultrafast"}, true, "cabac=0"},
    {"aac_with_its_coder_keeps_it", {"vcodec=mpeg4", "acodec=aac", "aac_coder=fast"}, false, nullptr, "2"},
};

// gtest prints a parameter with this in failure messages; without it a struct holding a vector
// would be printed as raw bytes.
void PrintTo(const TQueuedCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class QueuedCodecState : public TranscodeEncoding, public ::testing::WithParamInterface<TQueuedCase> {};

// A queued job holds no private part of a decoder or encoder left at its defaults (the open makes it
// again); one with an option of its own keeps it, and the option reaches the run.
TEST_P(QueuedCodecState, DefaultPrivatePartsGoAndSetOnesStay) {
    const TQueuedCase& c = GetParam();
    const std::string out = Dir.File("queued.mp4");
    // Everything up to Run only queues the job; the checks before Run look at the state it holds
    // while it waits.
    Job.Input(Fixture("mp4"));
    for (const std::string& line : c.Lines) ApplyOptions(Job.E(), {line});
    Job.Output(out);
    TCustomFFmpeg& e = Job.E();
    // The mp4 fixture has one video and one audio stream, so there are two decoder contexts, and
    // none of them may keep a private part.
    ASSERT_EQ(TCustomFFmpegTestPeer::InputStreamCodecs(e, 0).size(), 2u);
    for (const auto& in : TCustomFFmpegTestPeer::InputStreamCodecs(e, 0)) {
        ASSERT_TRUE(in.Decoder && in.Decoder->codec);
        EXPECT_EQ(in.Decoder->priv_data, nullptr) << in.Decoder->codec->name;
    }
    ASSERT_EQ(TCustomFFmpegTestPeer::OutputStreamCodecs(e, 0).size(), 2u);
    const AVCodecContext* video = TCustomFFmpegTestPeer::OutputStreamCodecs(e, 0)[0].Encoder.get();
    const AVCodecContext* audio = TCustomFFmpegTestPeer::OutputStreamCodecs(e, 0)[1].Encoder.get();
    // The peer lists output encoders in stream order, video first; the test relies on that order.
    ASSERT_TRUE(video && video->codec_type == AVMEDIA_TYPE_VIDEO && audio);
    EXPECT_EQ(audio->priv_data != nullptr, c.AudioCoder != nullptr);
    EXPECT_EQ(video->priv_data != nullptr, c.VideoKeeps);
    if (c.AudioCoder) {
        uint8_t* coder = nullptr;
        // Reading the option back from the kept private part shows the set value survived the
        // queue. "2" is the option's stored number for fast.
        ASSERT_GE(lav::av_opt_get(audio->priv_data, "aac_coder", 0, &coder), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(coder), c.AudioCoder);
        // av_opt_get allocates the returned string, so it must be freed with av_free.
        lav::av_free(coder);
    }
    if (c.VideoKeeps) {
        uint8_t* preset = nullptr;
        ASSERT_GE(lav::av_opt_get(video->priv_data, "preset", 0, &preset), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(preset), "ultrafast");
        lav::av_free(preset);
    }

    // After the run, the output must still be complete; for x264, the check below shows the set or
    // default settings actually reached the encoder.
    Job.Run();
    ASSERT_TRUE(e.Finished()) << e.ExceptionMessage();
    const TMediaFacts facts = ProbeFacts(out);
    ASSERT_TRUE(facts.Ok);
    EXPECT_EQ(facts.Of("video").Frames, 75);
    EXPECT_EQ(facts.Of("audio").Codec, "aac");
    if (c.Tell) {
        std::ifstream f(out, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        // x264 writes its version and settings as text inside the stream; finding cabac=0 or
        // cabac=1 there shows which preset the run used.
        EXPECT_NE(bytes.find("x264 - core"), std::string::npos);
        EXPECT_NE(bytes.find(c.Tell), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QueuedCodecState, ::testing::ValuesIn(QueuedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A context made ahead of its open has every option as one made for its codec (the defaults of the
// codec's kind and the codec's own, x264's bit rate 0 and AAC's among them), the codec, and no
// private part.
TEST_F(TranscodeEncoding, IdleContextsStartFromTheirCodecsDefaults) {
    struct Case {
        const char* Name;
        bool Encoder;
    };
    // Decoders and encoders of every media kind, including libx264 and aac, whose private defaults
    // differ from the generic ones.
    const Case Cases[] = {{"h264", false},   {"aac", false},     {"mp3float", false}, {"png", false},
                          {"subrip", false}, {"aac", true},      {"libx264", true},   {"mpeg4", true},
                          {"ac3", true},     {"flac", true},     {"mov_text", true},  {"libmp3lame", true},
                          {"mp2", true},     {"pcm_s16le", true}};
    for (const Case& c : Cases) {
        const AVCodec* codec =
            c.Encoder ? lav::avcodec_find_encoder_by_name(c.Name) : lav::avcodec_find_decoder_by_name(c.Name);
        ASSERT_TRUE(codec) << c.Name;
        // Each context is made twice, so a second make must give the same options as the first.
        for (int made = 0; made < 2; ++made) {
            SCOPED_TRACE(std::string(c.Name) + (c.Encoder ? " encoder" : " decoder") +
                         (made ? ", again" : ""));
            CodecContextPtr expected(lav::avcodec_alloc_context3(codec));
            CodecContextPtr idle(NewIdleCodecContext(codec));
            ASSERT_TRUE(expected && idle);
            EXPECT_EQ(idle->codec, codec);
            EXPECT_EQ(idle->codec_type, codec->type);
            EXPECT_EQ(idle->codec_id, codec->id);
            EXPECT_EQ(idle->priv_data, nullptr);
            for (const AVOption* o = nullptr; (o = lav::av_opt_next(expected.get(), o));) {
                // Constants are only named values of other options, and deprecated options are
                // left out; every other option must read back as the same text in both contexts.
                if (o->type == AV_OPT_TYPE_CONST || (o->flags & AV_OPT_FLAG_DEPRECATED)) continue;
                uint8_t *want = nullptr, *got = nullptr;
                ASSERT_GE(lav::av_opt_get(expected.get(), o->name, 0, &want), 0) << o->name;
                ASSERT_GE(lav::av_opt_get(idle.get(), o->name, 0, &got), 0) << o->name;
                EXPECT_STREQ(reinterpret_cast<char*>(got), reinterpret_cast<char*>(want)) << o->name;
                lav::av_free(want);
                lav::av_free(got);
            }
        }
    }
    // A null codec gives a null context rather than an empty one.
    EXPECT_EQ(NewIdleCodecContext(nullptr), nullptr);
}

} // namespace
