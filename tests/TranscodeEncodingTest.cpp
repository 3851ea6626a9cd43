// Encoder set-up in real jobs: the pixel format an encoder takes, padded sizes known only at the run,
// and one decoded subtitle encoded for two outputs.
#include "TranscodeSupport.h"

#include "AVCodecHlpr.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace {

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
    const char* Name;
    const char* Encoder;
    int Strictness;
    AVPixelFormat Wanted, Chosen;
};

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

TEST_P(EncoderPixFmt, Chosen) {
    const TPixFmtCase& c = GetParam();
    const AVCodec* codec = lav::avcodec_find_encoder_by_name(c.Encoder);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(EncoderPixelFormat(codec, c.Strictness, c.Wanted), c.Chosen);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderPixFmt, ::testing::ValuesIn(PixFmtCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TMjpegCase {
    const char* Name;
    std::vector<std::string> Options;
    const char* PixFmt;
};

const TMjpegCase MjpegCases[] = {
    {"full_range", {"vcodec=mjpeg"}, "yuvj420p"},
    {"limited_range_when_allowed", {"vcodec=mjpeg", "strict=-1"}, "yuv420p"},
};

class MjpegIntoAvi : public TranscodeEncoding, public ::testing::WithParamInterface<TMjpegCase> {};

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
    EXPECT_EQ(m.Of("video").Frames, 75);
}

INSTANTIATE_TEST_SUITE_P(Strictness, MjpegIntoAvi, ::testing::ValuesIn(MjpegCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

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
    ApplyOptions(Job.E(), {"vcodec=mpeg4"});
    Job.Output(out);
    Job.Run();
    EXPECT_FALSE(Job.E().Finished());
    EXPECT_EQ(Job.E().ExceptionMessage(), GetParam().Error);
    EXPECT_TRUE(FileMissing(out));
}

INSTANTIATE_TEST_SUITE_P(Sides, PaddedSize, ::testing::ValuesIn(PadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- subtitles ----

// A VobSub pair (.idx and .sub) of two DVD subtitles at 1 s and 4 s, each shown from 1.001 s to
// 3.003 s after its time stamp, as an 8x2 bitmap.
std::string MakeVobSub(const TTempDir& Dir) {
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
    const int first = 6, second = first + 4 + static_cast<int>(cmds.size());
    std::string spu;
    be16(spu, second + 6);
    be16(spu, first);
    bytes(spu, {0x21, 0x21});
    be16(spu, 88); // start: 88 * 1024 / 90 = 1001 ms
    be16(spu, second);
    spu += cmds;
    be16(spu, 264); // end: 3003 ms
    be16(spu, second);
    bytes(spu, {0x02, 0xFF});

    std::string sub, idx = "# VobSub index file, v7 (do not modify this line!)\nsize: 720x576\npalette: "
                           "000000, ffffff, 808080, 000000, 000000, 000000, 000000, 000000, 000000, "
                           "000000, 000000, 000000, 000000, 000000, 000000, 000000\nid: en, index: 0\n";
    for (int64_t pts : {90000, 360000}) {
        char line[80];
        std::snprintf(line, sizeof line, "timestamp: 00:00:0%d:000, filepos: %09zx\n",
                      static_cast<int>(pts / 90000), sub.size());
        idx += line;
        bytes(sub, {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}); // pack header, clock 0
        bytes(sub, {0, 0, 1, 0xBD});
        be16(sub, 3 + 5 + 1 + static_cast<int>(spu.size()));
        bytes(sub, {0x81, 0x80, 0x05});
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

TEST_F(TranscodeEncoding, OneSubtitleEncodedForTwoStreamsKeepsItsTimesInBoth) {
    const std::string out = Dir.File("out.mkv");
    Job.Input(MakeVobSub(Dir));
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
        EXPECT_NEAR(packets[0].Pts, 2.001, 1e-6) << "stream " << s;
        EXPECT_NEAR(packets[1].Pts, 5.001, 1e-6) << "stream " << s;
        EXPECT_NEAR(packets[0].Duration, 2.002, 1e-6) << "stream " << s;
    }
}

} // namespace
