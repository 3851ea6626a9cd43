// The frame-hook stage in real transcodes: the plug-ins under time ranges and the before-hook,
// the custom bitmap hook and deinterlacing, judged frame by frame on lossless outputs read back by
// the ffmpeg program.
#include "FrameHookTestSupport.h"
#include "TranscodeSupport.h"

#include "Bitmap.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int64_t Sec = 1000000;
constexpr int W = 64, H = 48;
constexpr int FrameBytes = W * H * 3 / 2;
constexpr int Fps = 4;

// A moving test picture, 20 s at 4 fps, every frame a key frame.
const std::string& TwentySeconds() {
    static const std::string path =
        MakeFixture("hook-20s.mkv", "-f lavfi -i testsrc=size=64x48:rate=4:d=20 -c:v ffv1 -pix_fmt yuv420p");
    return path;
}

// Green top-left corner on a red top half, blue bottom half; 1 s at 10 fps.
const std::string& ColourBlocks() {
    static const std::string path = MakeFixture(
        "hook-blocks.mkv", "-f lavfi -i color=red:s=64x48:r=10:d=1,"
                           "drawbox=x=0:y=24:w=64:h=24:color=blue:t=fill,"
                           "drawbox=x=0:y=0:w=16:h=8:color=lime:t=fill -c:v ffv1 -pix_fmt yuv420p");
    return path;
}

// Every picture of a file's first video stream as yuv420p, read by the ffmpeg program.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& File, const std::string& Filter = "") {
    std::vector<std::vector<uint8_t>> frames;
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + File + "' -map 0:v:0 " +
                            (Filter.empty() ? "" : "-vf " + Filter + " ") + "-f rawvideo -pix_fmt yuv420p -";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return frames;
    std::vector<uint8_t> buf(FrameBytes);
    while (fread(buf.data(), 1, buf.size(), f) == buf.size()) frames.push_back(buf);
    pclose(f);
    return frames;
}

// The invertband plug-in's change: luma rows from a quarter to half the height inverted.
std::vector<uint8_t> InvertedBand(std::vector<uint8_t> Frame) {
    for (int y = H / 4; y < H / 2; ++y)
        for (int x = 0; x < W; ++x) Frame[y * W + x] = static_cast<uint8_t>(255 - Frame[y * W + x]);
    return Frame;
}

class TranscodeHooks : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }

    // A lossless transcode of Input; Prepare sets the job up after the input is added.
    std::vector<std::vector<uint8_t>> Transcode(const std::string& Input, const std::string& Name,
                                                const std::function<void(TCustomFFmpeg&)>& Prepare) {
        TTestJob job;
        job.Input(Input);
        ApplyOptions(job.E(), {"vcodec=ffv1"});
        Prepare(job.E());
        job.Output(Dir.File(Name));
        job.Run();
        EXPECT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        return DecodeFrames(Dir.File(Name));
    }

    TTempDir Dir;
};

// ---- plug-ins by time ----

struct THookTiming {
    const char* Name;
    bool UseBeforeHook;          // else the time ranges {0-5 s, 10-15 s}
    bool (*Hooked)(int64_t Pts); // the frames the plug-in must change
    int BeforeHookCalls;         // -1: no before-hook
};

const THookTiming Timings[] = {
    // Both ends belong to a range.
    {"Ranges", false, [](int64_t T) { return T <= 5 * Sec || (10 * Sec <= T && T <= 15 * Sec); }, -1},
    // Below 5 s continue, below 10 s ignore, below 15 s continue, then stop: no call after the stop.
    {"BeforeHook", true, [](int64_t T) { return T < 5 * Sec || (10 * Sec <= T && T < 15 * Sec); },
     15 * Fps + 1},
};

void PrintTo(const THookTiming& C, std::ostream* Os) {
    *Os << C.Name;
}

class PlugInTiming : public TranscodeHooks, public ::testing::WithParamInterface<THookTiming> {};

TEST_P(PlugInTiming, ChangesExactlyTheFramesInTime) {
    const THookTiming& c = GetParam();
    const auto plain = Transcode(TwentySeconds(), "plain.mkv", [](TCustomFFmpeg&) {});
    const auto source = DecodeFrames(TwentySeconds());
    ASSERT_EQ(source.size(), 20u * Fps);
    ASSERT_EQ(plain, source);

    int calls = 0;
    const auto hooked = Transcode(TwentySeconds(), "hooked.mkv", [&](TCustomFFmpeg& E) {
        ApplyOptions(E, {"vhook=" + PluginPath("invertband")});
        if (c.UseBeforeHook)
            E.OnBeforeHook = [&calls](TCustomFFmpeg*, int64_t Pts, THookAction& Action) {
                ++calls;
                Action = Pts < 5 * Sec    ? haContinue
                         : Pts < 10 * Sec ? haIgnore
                         : Pts < 15 * Sec ? haContinue
                                          : haStop;
            };
        else
            E.SetHookTimeRanges({{10 * Sec, 15 * Sec}, {0, 5 * Sec}});
    });
    ASSERT_EQ(hooked.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const int64_t pts = static_cast<int64_t>(i) * Sec / Fps;
        EXPECT_EQ(hooked[i], c.Hooked(pts) ? InvertedBand(plain[i]) : plain[i])
            << "frame " << i << " at " << pts << " us";
    }
    if (c.BeforeHookCalls >= 0) {
        EXPECT_EQ(calls, c.BeforeHookCalls);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlugInTiming, ::testing::ValuesIn(Timings),
                         [](const auto& I) { return std::string(I.param.Name); });

// ---- the custom hook ----

constexpr int SquareX = 32, SquareY = 8, SquareSize = 8;

void PaintWhiteSquare(TBitmap& B) {
    for (int y = SquareY; y < SquareY + SquareSize; ++y)
        for (int x = SquareX * 3; x < (SquareX + SquareSize) * 3; ++x) B.ScanLine(y)[x] = 255;
}

bool WhiteSquare(const std::vector<uint8_t>& Frame) {
    for (int y = SquareY; y < SquareY + SquareSize; ++y)
        for (int x = SquareX; x < SquareX + SquareSize; ++x)
            if (Frame[y * W + x] < 230) return false;
    return true;
}

struct TCustomCase {
    const char* Name;
    bool Update;
    int StopAtCall; // 0: never
};

const TCustomCase CustomCases[] = {
    {"UpdateShows", true, 0},
    {"NoUpdateKeepsTheFrame", false, 0},
    // The drawing of the call that stops is still written back.
    {"StopEndsTheCalls", true, 3},
};

void PrintTo(const TCustomCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class CustomHook : public TranscodeHooks, public ::testing::WithParamInterface<TCustomCase> {};

TEST_P(CustomHook, DrawingReachesTheOutputAsAsked) {
    const TCustomCase& c = GetParam();
    const auto plain = Transcode(ColourBlocks(), "plain.mkv", [](TCustomFFmpeg&) {});
    ASSERT_EQ(plain.size(), 10u);

    int calls = 0;
    std::vector<uint8_t> firstBgr; // B, G, R of the green corner, the red top and the blue bottom
    const auto hooked = Transcode(ColourBlocks(), "hooked.mkv", [&](TCustomFFmpeg& E) {
        E.OnCustomHook = [&](TCustomFFmpeg*, TBitmap* B, int, int64_t, bool& Update, bool& Stop) {
            if (++calls == 1)
                for (auto [x, y] : {std::pair{4, 2}, std::pair{40, 4}, std::pair{40, 40}})
                    firstBgr.insert(firstBgr.end(), B->ScanLine(y) + x * 3, B->ScanLine(y) + x * 3 + 3);
            PaintWhiteSquare(*B);
            Update = c.Update;
            if (calls == c.StopAtCall) Stop = true;
        };
    });

    ASSERT_EQ(firstBgr.size(), 9u);
    auto near = [](int V, int Want) { return std::abs(V - Want) <= 12; };
    const int want[9] = {0, 255, 0, 0, 0, 255, 255, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(near(firstBgr[i], want[i])) << "byte " << i << ": " << +firstBgr[i];

    EXPECT_EQ(calls, c.StopAtCall ? c.StopAtCall : 10);
    ASSERT_EQ(hooked.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const bool drawn = c.Update && (c.StopAtCall == 0 || static_cast<int>(i) < c.StopAtCall);
        EXPECT_EQ(WhiteSquare(hooked[i]), drawn) << "frame " << i;
        // Frames no longer hooked, or not written back, go on exactly as decoded.
        if (!c.Update || (c.StopAtCall && static_cast<int>(i) >= c.StopAtCall)) {
            EXPECT_EQ(hooked[i], plain[i]) << "frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CustomHook, ::testing::ValuesIn(CustomCases),
                         [](const auto& I) { return std::string(I.param.Name); });

// ---- deinterlacing ----

TEST_F(TranscodeHooks, DeinterlaceMatchesThePostprocessingFilterOnOddLinesOnly) {
    const std::string input = MakeFixture(
        "hook-interlace.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:d=0.5 -c:v ffv1 -pix_fmt yuv420p");
    const auto source = DecodeFrames(input);
    const auto reference = DecodeFrames(input, "pp=fd");
    const auto out =
        Transcode(input, "deinterlaced.mkv", [](TCustomFFmpeg& E) { ApplyOptions(E, {"deinterlace"}); });
    ASSERT_EQ(source.size(), 5u);
    ASSERT_EQ(out.size(), source.size());
    ASSERT_EQ(reference.size(), source.size());
    for (size_t f = 0; f < out.size(); ++f) {
        int oddChanged = 0, worst = 0;
        // Luma, then the two chroma planes.
        for (auto [offset, w, h] :
             {std::tuple{0, W, H}, std::tuple{W * H, W / 2, H / 2}, std::tuple{W * H * 5 / 4, W / 2, H / 2}})
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(offset + y * w + x);
                    if (y % 2 == 0) {
                        ASSERT_EQ(out[f][i], source[f][i]) << "frame " << f << " even line " << y;
                        continue;
                    }
                    oddChanged += out[f][i] != source[f][i];
                    worst = std::max(worst, std::abs(out[f][i] - reference[f][i]));
                }
        EXPECT_GT(oddChanged, 0) << "frame " << f;
        EXPECT_LE(worst, 1) << "frame " << f;
    }
}

} // namespace
