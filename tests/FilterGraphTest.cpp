// The video filter graph on its own: its shape and the encoder size it gives, the refusals, library
// failures, pictures in and out (hand-made, and decoded from small files compared with the ffmpeg
// program running the same chain), time stamps and the end-of-input flush.
#include "AVCodecHlpr.h"
#include "AVFilterHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpegFilterGraph.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Exact refusal text expected when pads are set together with a chain that changes the picture
// size.
const std::string PadText =
    "Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, scale, "
    "transpose, etc.)";
// Exact refusal text expected when crop settings are combined with a filter chain.
const std::string CropText = "Cannot enable crop options and filters at the same time.";

// Lets TPicture release frames through av_frame_free.
struct PictureRelease {
    void operator()(AVFrame* F) const { lav::av_frame_free(&F); }
};
using TPicture = std::unique_ptr<AVFrame, PictureRelease>;

TPicture NewPicture() {
    return TPicture(lav::av_frame_alloc());
}

// A picture whose sample at (x, y) of plane p is (x * 5 + y * 11 + p * 60 + Seed) & 255.
TPicture MakePicture(AVPixelFormat Format, int Width, int Height, int Seed = 0) {
    // Gives null when buffers cannot be allocated; planar formats get three planes, a packed one
    // is filled on plane 0 as three bytes per pixel.
    TPicture f = NewPicture();
    f->format = Format;
    f->width = Width;
    f->height = Height;
    if (lav::av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(Format);
    const bool planar = d->flags & AV_PIX_FMT_FLAG_PLANAR;
    for (int p = 0; p < (planar ? 3 : 1); ++p) {
        // Chroma sizes round up: for Width 15 and log2_chroma_w 1, (-15) >> 1 is -8, so the plane
        // is 8 wide.
        const int w = !planar ? Width * 3 : p ? -((-Width) >> d->log2_chroma_w) : Width;
        const int h = planar && p ? -((-Height) >> d->log2_chroma_h) : Height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[p][y * f->linesize[p] + x] =
                    static_cast<uint8_t>((x * 5 + y * 11 + p * 60 + Seed) & 255);
    }
    return f;
}

// Steps rows by linesize, which may be wider than the visible row.
uint8_t At(const AVFrame* F, int Plane, int X, int Y) {
    return F->data[Plane][Y * F->linesize[Plane] + X];
}

// The planes of a YUV 4:2:0 picture, row after row, as the rawvideo muxer writes them.
void AppendYuv420(const AVFrame* F, std::vector<uint8_t>& Out) {
    for (int p = 0; p < 3; ++p) {
        // Chroma planes are half size rounded up, so a 15x9 picture gives 8x5 chroma planes; any
        // row padding past w is left out.
        const int w = p ? (F->width + 1) / 2 : F->width, h = p ? (F->height + 1) / 2 : F->height;
        for (int y = 0; y < h; ++y)
            Out.insert(Out.end(), F->data[p] + y * F->linesize[p], F->data[p] + y * F->linesize[p] + w);
    }
}

// A picture the sink gave, with the time GetFilteredPicture reported for it.
struct TOut {
    TPicture Picture;
    int64_t Pts;
};

class FilterGraph : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }

    // Builds the graph from a source of the given size; the encoder starts at the frame size plus pads.
    int Configure(int Width, int Height, AVPixelFormat SourceFormat = AV_PIX_FMT_YUV420P,
                  AVPixelFormat EncoderFormat = AV_PIX_FMT_YUV420P, AVRational FrameRate = {25, 1}) {
        TFilterSource src;
        src.Width = Width;
        src.Height = Height;
        src.PixFmt = SourceFormat;
        src.SampleAspect = {1, 1};
        src.FrameRate = FrameRate;
        // The encoder size is seeded as frame size plus pads; the tests expect Graph.Configure to
        // replace it on success and leave it on refusal, which tells the two apart.
        EncoderWidth = Settings.FrameWidth + Settings.PadLeft + Settings.PadRight;
        EncoderHeight = Settings.FrameHeight + Settings.PadTop + Settings.PadBottom;
        return Graph.Configure(src, Settings, EncoderFormat, EncoderWidth, EncoderHeight, Refusal);
    }

    // Takes pictures until GetFilteredPicture stops returning 1, keeping each with its reported
    // time.
    void Drain(std::vector<TOut>& Out) {
        for (;;) {
            TPicture p = NewPicture();
            int64_t pts = AV_NOPTS_VALUE;
            if (Graph.GetFilteredPicture(p.get(), pts) != 1) break;
            Out.push_back({std::move(p), pts});
        }
    }

    // True when the graph put a "scale" of its own right after the source, ahead of the user's chain.
    bool ScaledBeforeChain() const {
        // The filter fed straight from the buffer source; instances parsed from the user's chain
        // carry names starting "Parsed_", so a scale without that prefix is the graph's own.
        const AVFilterContext* next = Graph.InputFilter()->outputs[0]->dst;
        return std::strcmp(next->filter->name, "scale") == 0 &&
               (!next->name || std::strncmp(next->name, "Parsed_", 7) != 0);
    }

    TFilterSettings Settings;
    TVideoFilterGraph Graph;
    int EncoderWidth = 0, EncoderHeight = 0;
    std::string Refusal;
};

struct TShapeCase {
    const char* Name;
    int SourceWidth, SourceHeight, FrameWidth, FrameHeight, PadTop, PadBottom;
    const char* Filters;
    bool Scaled;             // a "scale" instance is placed before the chain
    int OutWidth, OutHeight; // what leaves the graph
    int EncWidth, EncHeight;
};

class FilterGraphShape : public FilterGraph, public ::testing::WithParamInterface<TShapeCase> {};

// In PadsNeedNoScale the graph gives 64x48 and the encoder gets 64 by 48+8+8, i.e. 64x64; in
// TransposeTurns there are no pads, so the encoder takes the turned 48x64.
TEST_P(FilterGraphShape, GivesTheEncoderTheGraphSizePlusPads) {
    const TShapeCase& c = GetParam();
    Settings.Filters = c.Filters;
    Settings.FrameWidth = c.FrameWidth;
    Settings.FrameHeight = c.FrameHeight;
    Settings.PadTop = c.PadTop;
    Settings.PadBottom = c.PadBottom;
    ASSERT_EQ(Configure(c.SourceWidth, c.SourceHeight), 0);
    EXPECT_TRUE(Refusal.empty());
    EXPECT_EQ(ScaledBeforeChain(), c.Scaled);
    EXPECT_EQ(lav::av_buffersink_get_w(Graph.OutputFilter()), c.OutWidth);
    EXPECT_EQ(lav::av_buffersink_get_h(Graph.OutputFilter()), c.OutHeight);
    EXPECT_EQ(EncoderWidth, c.EncWidth);
    EXPECT_EQ(EncoderHeight, c.EncHeight);

    // A picture of the source's size comes out of the graph's size.
    TPicture in = MakePicture(AV_PIX_FMT_YUV420P, c.SourceWidth, c.SourceHeight);
    // Pushed at time 0; exactly one picture of the graph's output size must come back.
    ASSERT_EQ(Graph.PushPicture(in.get(), 0), 0);
    std::vector<TOut> out;
    Drain(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Picture->width, c.OutWidth);
    EXPECT_EQ(out[0].Picture->height, c.OutHeight);
}

// ScaleWithoutChain shows that an empty chain still gets the scale when the frame size differs
// from the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterGraphShape,
    ::testing::Values(
        TShapeCase{"SameSizeNoScale", 64, 48, 64, 48, 0, 0, "hflip", false, 64, 48, 64, 48},
        TShapeCase{"ScaleBeforeChain", 64, 48, 32, 24, 0, 0, "hflip", true, 32, 24, 32, 24},
        TShapeCase{"ScaleWithoutChain", 64, 48, 32, 24, 0, 0, "", true, 32, 24, 32, 24},
        TShapeCase{"PadsNeedNoScale", 64, 48, 64, 48, 8, 8, "hflip", false, 64, 48, 64, 64},
        TShapeCase{"ChainChangesSize", 64, 48, 64, 48, 0, 0, "scale=40:30", false, 40, 30, 40, 30},
        TShapeCase{"LabelledEnds", 64, 48, 64, 48, 0, 0, "[in]vflip[out]", false, 64, 48, 64, 48},
        TShapeCase{"TransposeTurns", 64, 48, 64, 48, 0, 0, "transpose", false, 48, 64, 48, 64}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// transpose turns 64x48 into 48x64, which pads cannot be laid around, so the graph is refused; the
// encoder keeps the seeded 64x64 and no graph is kept.
TEST_F(FilterGraph, RefusesPadsWithAChainThatChangesTheSize) {
    Settings.Filters = "transpose";
    Settings.FrameWidth = 64;
    Settings.FrameHeight = 48;
    Settings.PadTop = Settings.PadBottom = 8;
    EXPECT_EQ(Configure(64, 48), -1);
    EXPECT_EQ(Refusal, PadText);
    EXPECT_EQ(EncoderWidth, 64) << "a refused graph leaves the encoder as it was";
    EXPECT_EQ(EncoderHeight, 64);
    EXPECT_FALSE(Graph.Ready());
    EXPECT_EQ(Graph.Graph(), nullptr);
}

// Crop is refused from the settings alone, so no filter graph is ever allocated.
TEST_F(FilterGraph, RefusesCropBeforeOpeningAnyFilter) {
    Settings.Filters = "hflip";
    Settings.FrameWidth = 64;
    Settings.FrameHeight = 48;
    Settings.CropTop = 8;
    EXPECT_EQ(Configure(64, 48), -1);
    EXPECT_EQ(Refusal, CropText);
    EXPECT_EQ(Graph.Graph(), nullptr);
}

// Top 8 and bottom -8 sum to zero, which counts as no crop.
TEST_F(FilterGraph, CropSettingsThatAddUpToNothingAreAccepted) {
    Settings.Filters = "hflip";
    Settings.FrameWidth = 64;
    Settings.FrameHeight = 48;
    Settings.CropTop = 8;
    Settings.CropBottom = -8;
    EXPECT_EQ(Configure(64, 48), 0);
}

class FilterGraphBadChain : public FilterGraph, public ::testing::WithParamInterface<const char*> {};

// A library failure leaves no refusal text (the run then reports its own) and keeps nothing.
TEST_P(FilterGraphBadChain, FailsWithoutRefusalAndKeepsNothing) {
    Settings.Filters = GetParam();
    Settings.FrameWidth = 64;
    Settings.FrameHeight = 48;
    EXPECT_EQ(Configure(64, 48), -1);
    EXPECT_TRUE(Refusal.empty()) << Refusal;
    EXPECT_FALSE(Graph.Ready());
    EXPECT_EQ(Graph.Graph(), nullptr);
    EXPECT_EQ(EncoderWidth, 64);
    TPicture in = MakePicture(AV_PIX_FMT_YUV420P, 64, 48);
    // Without a graph, pushing fails, taking gives -1 and flushing returns 0.
    EXPECT_LT(Graph.PushPicture(in.get(), 0), 0);
    TPicture out = NewPicture();
    int64_t pts = 0;
    EXPECT_EQ(Graph.GetFilteredPicture(out.get(), pts), -1);
    EXPECT_EQ(Graph.Flush(), 0);
}

// Each chain fails inside the library: an unknown filter, an empty link, an unclosed label, a bad
// option value, and labelled outputs the graph cannot connect to its sink.
INSTANTIATE_TEST_SUITE_P(Chains, FilterGraphBadChain,
                         ::testing::Values("nosuchfilter", "hflip,,vflip", "hflip[", "scale=w=banana",
                                           "split[a][b]", "[in]hflip[x]"));

// For a 16x8 4:2:0 picture the luma plane is 16x8 and each chroma plane 8x4; hflip must map x to
// w-1-x and vflip y to rows-1-y on every plane.
TEST_F(FilterGraph, MirrorsHandMadePictures) {
    Settings.FrameWidth = 16;
    Settings.FrameHeight = 8;
    for (const char* chain : {"hflip", "vflip"}) {
        Settings.Filters = chain;
        // Configure runs again on the same graph object for the second chain.
        ASSERT_EQ(Configure(16, 8), 0) << chain;
        TPicture in = MakePicture(AV_PIX_FMT_YUV420P, 16, 8);
        ASSERT_EQ(Graph.PushPicture(in.get(), 0), 0);
        std::vector<TOut> out;
        Drain(out);
        ASSERT_EQ(out.size(), 1u);
        const bool h = std::strcmp(chain, "hflip") == 0;
        for (int p = 0; p < 3; ++p) {
            const int w = p ? 8 : 16, rows = p ? 4 : 8;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(At(out[0].Picture.get(), p, x, y),
                              At(in.get(), p, h ? w - 1 - x : x, h ? y : rows - 1 - y))
                        << chain << " plane " << p << " at " << x << "," << y;
        }
    }
}

TEST_F(FilterGraph, DeliversTheEncoderPixelFormat) {
    Settings.Filters = "hflip";
    Settings.FrameWidth = 16;
    Settings.FrameHeight = 8;
    // The graph must convert the RGB24 source to the YUV422P the encoder was given.
    ASSERT_EQ(Configure(16, 8, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV422P), 0);
    TPicture in = MakePicture(AV_PIX_FMT_RGB24, 16, 8);
    ASSERT_EQ(Graph.PushPicture(in.get(), 0), 0);
    std::vector<TOut> out;
    Drain(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Picture->format, AV_PIX_FMT_YUV422P);
}

// negate produces new samples, yet the pushed picture must keep its data, checked against a copy
// made with the same seed, and its pts of 7 although 40000 was pushed as the time.
TEST_F(FilterGraph, LeavesThePushedPictureAlone) {
    Settings.Filters = "negate";
    Settings.FrameWidth = 16;
    Settings.FrameHeight = 8;
    ASSERT_EQ(Configure(16, 8), 0);
    TPicture in = MakePicture(AV_PIX_FMT_YUV420P, 16, 8);
    in->pts = 7;
    TPicture copy = MakePicture(AV_PIX_FMT_YUV420P, 16, 8);
    ASSERT_EQ(Graph.PushPicture(in.get(), 40000), 0);
    std::vector<TOut> out;
    Drain(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(in->pts, 7);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(std::memcmp(in->data[0] + y * in->linesize[0], copy->data[0] + y * copy->linesize[0], 16),
                  0);
}

// After one picture has come out, the sink has nothing until the next is pushed.
TEST_F(FilterGraph, SinkIsEmptyOnceThePictureIsTaken) {
    Settings.Filters = "hflip";
    Settings.FrameWidth = 16;
    Settings.FrameHeight = 8;
    ASSERT_EQ(Configure(16, 8), 0);
    TPicture out = NewPicture();
    int64_t pts = -1;
    // Nothing has been pushed yet, so the sink gives -1.
    EXPECT_EQ(Graph.GetFilteredPicture(out.get(), pts), -1);
    TPicture in = MakePicture(AV_PIX_FMT_YUV420P, 16, 8);
    ASSERT_EQ(Graph.PushPicture(in.get(), 80000), 0);
    EXPECT_EQ(Graph.GetFilteredPicture(out.get(), pts), 1);
    // The reported time is the one given to PushPicture, not the frame's own pts.
    EXPECT_EQ(pts, 80000);
    // Unreferenced before the frame is reused for the next take.
    lav::av_frame_unref(out.get());
    pts = -1;
    EXPECT_EQ(Graph.GetFilteredPicture(out.get(), pts), -1);
    EXPECT_EQ(pts, -1) << "no picture leaves the time as it was";
    EXPECT_EQ(Graph.Flush(), 0);
    EXPECT_EQ(Graph.GetFilteredPicture(out.get(), pts), -1);
    EXPECT_LT(Graph.PushPicture(in.get(), 120000), 0) << "a flushed graph takes no more pictures";
}

// Pictures of another size get a graph of their own, and the chain still sees the size it saw.
TEST_F(FilterGraph, RebuildsForPicturesOfAnotherSize) {
    // Each output size comes from the chain applied at the frame size: hflip keeps 64x48,
    // transpose turns it to 48x64, vflip at a 32x24 frame gives 32x24.
    struct {
        const char* Filters;
        int FrameWidth, FrameHeight, OutWidth, OutHeight;
    } cases[] = {{"hflip", 64, 48, 64, 48}, {"transpose", 64, 48, 48, 64}, {"vflip", 32, 24, 32, 24}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Filters);
        Settings.Filters = c.Filters;
        Settings.FrameWidth = c.FrameWidth;
        Settings.FrameHeight = c.FrameHeight;
        ASSERT_EQ(Configure(64, 48), 0);
        TPicture first = MakePicture(AV_PIX_FMT_YUV420P, 64, 48);
        // Differs from the configured source in both size and pixel format, so Takes refuses it.
        TPicture smaller = MakePicture(AV_PIX_FMT_YUV422P, 16, 12);
        EXPECT_TRUE(Graph.Takes(first.get()));
        EXPECT_FALSE(Graph.Takes(smaller.get()));
        ASSERT_EQ(Graph.PushPicture(first.get(), 0), 0);
        // The first graph is flushed and drained before rebuilding so its picture is not lost.
        ASSERT_EQ(Graph.Flush(), 0);
        std::vector<TOut> out;
        Drain(out);
        // Rebuilt from the new picture, the graph still ends in the chain's size and the encoder's
        // YUV420P.
        ASSERT_EQ(Graph.Rebuild(smaller.get(), Refusal), 0);
        EXPECT_TRUE(Graph.Takes(smaller.get()));
        ASSERT_EQ(Graph.PushPicture(smaller.get(), 40000), 0);
        Drain(out);
        ASSERT_EQ(out.size(), 2u);
        for (const TOut& o : out) {
            EXPECT_EQ(o.Picture->width, c.OutWidth);
            EXPECT_EQ(o.Picture->height, c.OutHeight);
            EXPECT_EQ(o.Picture->format, AV_PIX_FMT_YUV420P);
        }
        EXPECT_EQ(out[1].Pts, 40000);
    }
}

struct TTimingCase {
    const char* Name;
    const char* Filters;
    int BeforeFlushMin, BeforeFlushMax; // pictures out of 10 before the end of input
    int TotalMin, TotalMax;
    double PtsFactor; // out time = factor x in time, for one-to-one chains; 0 to skip
};

class FilterGraphTiming : public FilterGraph, public ::testing::WithParamInterface<TTimingCase> {};

// Ten interlaced pictures 40000 microseconds apart are pushed with a drain after each; the counts
// before and after Flush show what a chain holds back until the end of input.
TEST_P(FilterGraphTiming, CountsAndTimesPictures) {
    const TTimingCase& c = GetParam();
    constexpr int N = 10;
    Settings.Filters = c.Filters;
    Settings.FrameWidth = 32;
    Settings.FrameHeight = 16;
    ASSERT_EQ(Configure(32, 16), 0);
    std::vector<TOut> out;
    for (int i = 0; i < N; ++i) {
        // A seed of i*9 makes each picture differ, so filters that look across pictures have
        // changes to work on.
        TPicture in = MakePicture(AV_PIX_FMT_YUV420P, 32, 16, i * 9);
        in->interlaced_frame = 1;
        ASSERT_EQ(Graph.PushPicture(in.get(), 40000LL * i), 0);
        Drain(out);
    }
    const int before = static_cast<int>(out.size());
    EXPECT_GE(before, c.BeforeFlushMin);
    EXPECT_LE(before, c.BeforeFlushMax);
    EXPECT_EQ(Graph.Flush(), 0);
    Drain(out);
    EXPECT_GE(static_cast<int>(out.size()), c.TotalMin);
    EXPECT_LE(static_cast<int>(out.size()), c.TotalMax);
    // For SetPts the factor is 0.5, so picture 3 must come out at llround(0.5 * 40000 * 3) =
    // 60000.
    if (c.PtsFactor > 0)
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].Pts, std::llround(c.PtsFactor * 40000.0 * static_cast<double>(i))) << i;
    else
        for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].Pts - out[i - 1].Pts, 20000) << i;
}

// yadif gives 9 pictures before the flush and the tenth after it; fps=50 gives 18 before and 20 in
// all.
INSTANTIATE_TEST_SUITE_P(Chains, FilterGraphTiming,
                         ::testing::Values(TTimingCase{"Yadif", "yadif=mode=0", 9, 9, 10, 10, 1.0},
                                           TTimingCase{"Fps50", "fps=50", 18, 18, 20, 20, 0},
                                           TTimingCase{"SetPts", "setpts=0.5*PTS", 10, 10, 10, 10, 0.5},
                                           TTimingCase{"TwoFlips", "hflip,vflip", 10, 10, 10, 10, 1.0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- pictures decoded from a file, against the ffmpeg program running the same chain ----

std::string Fixture(const std::string& Name, const std::string& Args) {
    // Made files are kept in a folder next to the test program and reused by later runs.
    const std::string dir = ProgramDir() + "fixtures";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + Name;
    if (FileExists(path)) return path;
    // Suites run side by side: made under a private name, then moved into place.
    const std::string part = PrivatePartName(path);
    // On failure the test is marked failed and the final path is returned anyway.
    if (!MakeMedia(Args, part)) {
        ADD_FAILURE() << "could not make " << Name;
        return path;
    }
    // The finished file appears under its final name in one step, so a suite running alongside
    // never reads it half written.
    std::filesystem::rename(part, path);
    return path;
}

// Two seconds of a 160x120 pattern at 25 pictures a second in lossless FFV1, so both the test and
// the ffmpeg program decode identical pictures.
std::string SourceFile() {
    return Fixture("filtergraph-testsrc.mkv",
                   "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p -c:v ffv1");
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Average per-byte difference; {0, 4} against {2, 4} gives 1.0. Empty or unequal inputs give 1e9,
// so the caller's below-2.0 check fails.
double MeanAbsoluteDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    if (A.empty() || A.size() != B.size()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < A.size(); ++i) sum += std::abs(int(A[i]) - int(B[i]));
    return sum / static_cast<double>(A.size());
}

struct InputRelease {
    void operator()(AVFormatContext* C) const { lav::avformat_close_input(&C); }
};
struct DecoderRelease {
    void operator()(AVCodecContext* C) const { lav::avcodec_free_context(&C); }
};
struct PacketRelease {
    void operator()(AVPacket* P) const { lav::av_packet_free(&P); }
};

// Decodes the file's first video stream, pushing every picture through the graph and keeping what
// comes out as rawvideo bytes. The graph is configured from the decoder as the engine does.
class FilterGraphDecoded : public FilterGraph, public ::testing::WithParamInterface<const char*> {
  protected:
    // Gives an empty result on any open, probe, decoder or configure failure, which the caller's
    // non-empty assertion catches.
    std::vector<uint8_t> FilterFile(const std::string& File, int& Pictures, int& Width, int& Height) {
        AVFormatContext* raw = nullptr;
        if (lav::avformat_open_input(&raw, File.c_str(), nullptr, nullptr) < 0) return {};
        std::unique_ptr<AVFormatContext, InputRelease> ic(raw);
        if (lav::avformat_find_stream_info(ic.get(), nullptr) < 0) return {};
        int index = -1;
        for (unsigned i = 0; i < ic->nb_streams && index < 0; ++i)
            if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) index = static_cast<int>(i);
        if (index < 0) return {};
        AVStream* st = ic->streams[index];
        // Allocated without a codec and filled from the stream parameters before the matching
        // decoder opens it.
        std::unique_ptr<AVCodecContext, DecoderRelease> dec(lav::avcodec_alloc_context3(nullptr));
        lav::avcodec_parameters_to_context(dec.get(), st->codecpar);
        if (lav::avcodec_open2(dec.get(), lav::avcodec_find_decoder(st->codecpar->codec_id), nullptr) < 0)
            return {};

        TFilterSource src;
        src.Width = dec->width;
        src.Height = dec->height;
        src.PixFmt = dec->pix_fmt;
        src.SampleAspect = dec->sample_aspect_ratio;
        src.FrameRate = lav::av_guess_frame_rate(ic.get(), st, nullptr);
        // Frame and encoder sizes start at the decoded size, so only the chain can change the
        // output size.
        Settings.FrameWidth = dec->width;
        Settings.FrameHeight = dec->height;
        EncoderWidth = dec->width;
        EncoderHeight = dec->height;
        if (Graph.Configure(src, Settings, AV_PIX_FMT_YUV420P, EncoderWidth, EncoderHeight, Refusal) != 0)
            return {};
        // The encoder size after Configure is the size of every picture taken, and so of the
        // reference's pictures.
        Width = EncoderWidth;
        Height = EncoderHeight;

        std::vector<uint8_t> bytes;
        Pictures = 0;
        // Drains every ready picture into bytes in the rawvideo layout.
        auto take = [&] {
            for (;;) {
                TPicture p = NewPicture();
                int64_t pts = 0;
                if (Graph.GetFilteredPicture(p.get(), pts) != 1) break;
                AppendYuv420(p.get(), bytes);
                ++Pictures;
            }
        };
        std::unique_ptr<AVPacket, PacketRelease> pkt(lav::av_packet_alloc());
        TPicture frame = NewPicture();
        auto receive = [&] {
            while (lav::avcodec_receive_frame(dec.get(), frame.get()) == 0) {
                // Times go to the graph in microseconds: a best-effort timestamp of 40 in a 1/1000
                // time base becomes 40000.
                int64_t pts = lav::av_rescale_q(frame->best_effort_timestamp, st->time_base, {1, 1000000});
                EXPECT_EQ(Graph.PushPicture(frame.get(), pts), 0);
                lav::av_frame_unref(frame.get());
                take();
            }
        };
        while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
            // Packets of other streams, and packets the decoder rejects, are skipped; each packet
            // is unreferenced either way.
            if (pkt->stream_index == index && lav::avcodec_send_packet(dec.get(), pkt.get()) >= 0) receive();
            lav::av_packet_unref(pkt.get());
        }
        // A null packet drains the decoder of pictures it still holds; the graph is then flushed
        // for pictures its filters held.
        lav::avcodec_send_packet(dec.get(), nullptr);
        receive();
        Graph.Flush();
        take();
        return bytes;
    }
};

TEST_P(FilterGraphDecoded, MatchesTheFfmpegProgram) {
    const std::string chain = GetParam();
    const std::string in = SourceFile();
    TTempDir tmp;
    const std::string ref = tmp.File("ref.yuv");
    // passthrough keeps the program from dropping or repeating pictures, and rawvideo yuv420p
    // writes the same layout AppendYuv420 builds.
    ASSERT_TRUE(MakeMedia(
        "-i '" + in + "' -vf '" + chain + "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo", ref));
    Settings.Filters = chain;
    int pictures = 0, width = 0, height = 0;
    std::vector<uint8_t> ours = FilterFile(in, pictures, width, height);
    std::vector<uint8_t> theirs = ReadFile(ref);
    ASSERT_FALSE(ours.empty());
    ASSERT_GT(width, 0);
    // One picture's bytes for the message: 160x120 gives 19200 luma plus 2*80*60 chroma, 28800.
    const size_t pictureBytes =
        static_cast<size_t>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
    EXPECT_EQ(ours.size(), theirs.size()) << pictures << " pictures of " << width << "x" << height
                                          << " against " << theirs.size() / pictureBytes;
    // Sizes must match exactly, while a mean difference under 2.0 tolerates small per-sample
    // differences between the two results.
    EXPECT_LT(MeanAbsoluteDifference(ours, theirs), 2.0);
}

// The chains cover flips, a per-sample change, scaling, retiming, rotation, a two-filter chain and
// deinterlacing.
INSTANTIATE_TEST_SUITE_P(Chains, FilterGraphDecoded,
                         ::testing::Values("vflip", "hflip", "negate", "scale=320:240", "setpts=0.5*PTS",
                                           "rotate=45*PI/180", "hflip,negate", "yadif=mode=0"));

} // namespace
