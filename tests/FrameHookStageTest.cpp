// The frame-hook stage on hand-made pictures: time ranges, the before-hook, the custom
// bitmap hook, deinterlacing, and the working copy that keeps the decoder's picture intact and
// serves again once no later stage holds it.
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "FFmpeg.h"
#include "FFmpegHook.h"
#include "FrameHookTestSupport.h"
#include "TestSupport.h"

#include <QPainter>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {
// Time stamps handed to the stage are in microseconds, so 5 * Sec is 5,000,000 and the range edges
// below are counted in these units.
constexpr int64_t Sec = 1000000;
// Size of most hand-made pictures; W / 2, H / 2 and H / 4 below pick sample positions inside it.
constexpr int W = 32, H = 16;

// Every sample of a plane the same value.
FramePtr MakeUniform(AVPixelFormat Format, int Width, int Height, std::vector<uint8_t> Values) {
    // Values is indexed by plane and needs one entry per plane (three for YUV420P). Only
    // PlaneWidth bytes of each row are written, so the padding up to linesize is left as MakeFrame
    // made it.
    FramePtr f = MakeFrame(Format, Width, Height);
    for (int p = 0; p < PlaneCount(f.get()); ++p)
        for (int y = 0; y < PlaneHeight(f.get(), p); ++y)
            std::fill_n(f->data[p] + y * f->linesize[p], PlaneWidth(f.get(), p),
                        Values[static_cast<size_t>(p)]);
    return f;
}

// Reads plane 0 at column X, row Y through linesize with no bounds check, so callers keep X below
// the width and Y below the height.
uint8_t Luma(const AVFrame* F, int X, int Y) {
    return F->data[0][Y * F->linesize[0] + X];
}

// Each test gets a fresh engine and stage. Log collects every (level, message) pair the engine
// reports, so tests can check the exact log.
class HookStage : public ::testing::Test {
  protected:
    // The libraries load first, and the plug-in traces are reset here so a later PluginTrace check
    // sees only this test's calls.
    void SetUp() override {
        ASSERT_TRUE(LoadMediaLibraries());
        CaptureLibraryLog();
        ResetPluginTraces();
        Engine = std::make_unique<TCustomFFmpeg>();
        // The handler captures this and appends to Log, so the engine must not outlive the
        // fixture's members that it writes to.
        Engine->OnLog = [this](TCustomFFmpeg*, int Level, const std::string& Msg) {
            Log.emplace_back(Level, Msg);
        };
    }
    // Members are destroyed in reverse order, which would drop Log before Engine. Resetting Engine
    // here first means its OnLog handler can no longer reach a destroyed Log.
    void TearDown() override { Engine.reset(); }

    // Going by the checks below, this plug-in leaves luma row 0 as it was and turns the value at
    // row H / 4 into 255 minus the value. AddPlugin answers 0 when the plug-in loads.
    void AddInvertBand() {
        THookArgs args({PluginPath("invertband")});
        ASSERT_EQ(Stage.AddPlugin(args.Argc(), args.Argv()), 0);
    }

    // Runs Picture through the stage and checks what must hold for every picture: the decoder's
    // own buffer is untouched and the picture keeps its time stamp. Returns the picture handed on.
    const AVFrame* Run(AVFrame* Picture, int64_t Pts) {
        // decoded keeps a reference to the caller's original buffer, so it still shows that buffer
        // even if Process swaps Picture's data for a working copy. pristine is a byte copy of the
        // picture before processing.
        FramePtr decoded = RefFrame(Picture);
        FramePtr pristine =
            MakeFrame(static_cast<AVPixelFormat>(Picture->format), Picture->width, Picture->height);
        lav::av_image_copy(pristine->data, pristine->linesize, const_cast<const uint8_t**>(Picture->data),
                           Picture->linesize, static_cast<AVPixelFormat>(Picture->format), Picture->width,
                           Picture->height);
        // The picture's own stamp is Pts / 1000 (5 * Sec gives 5000), while the hook sees the Pts
        // argument. Run(f, 42) sets pts to 0, yet the custom hook receives 42.
        Picture->pts = Pts / 1000;
        // Process may point Picture at another buffer, so the returned Picture is what a later
        // stage would receive, not necessarily the decoder's data.
        Stage.Process(*Engine, Picture, Pts);
        EXPECT_TRUE(SamePicture(decoded.get(), pristine.get())) << "the decoder's picture was written";
        EXPECT_EQ(Picture->pts, Pts / 1000);
        return Picture;
    }

    // True when a patterned picture at Pts comes out changed.
    bool Changed(int64_t Pts) {
        // Both frames come from MakeFrame with the same format and size, so any difference after
        // Run comes from the stage.
        FramePtr f = MakeFrame(AV_PIX_FMT_YUV420P, W, H);
        FramePtr pristine = MakeFrame(AV_PIX_FMT_YUV420P, W, H);
        Run(f.get(), Pts);
        return !SamePicture(f.get(), pristine.get());
    }

    // Only level-0 entries with exactly this text count.
    bool Logged(const std::string& Msg) const {
        return std::find(Log.begin(), Log.end(), std::make_pair(0, Msg)) != Log.end();
    }

    // The job whose settings and events the stage takes.
    std::unique_ptr<TCustomFFmpeg> Engine;
    // Stage state (ranges, range index, action, frame count, working copies) persists across calls
    // within a test, which is what the sequence tests rely on.
    TFrameHookStage Stage;
    std::vector<std::pair<int, std::string>> Log;
};

// ---- which frames the plug-ins see ----

TEST_F(HookStage, TimeRangesPickTheFramesAndStopAfterTheLast) {
    // Twenty frames at 0..19 s follow. 16 s is past the last range end of 15 s, so every later
    // call, the extra 3 s one included, stays unchanged.
    AddInvertBand();
    Stage.SetTimeRanges({{0, 5 * Sec}, {10 * Sec, 15 * Sec}});
    for (int s = 0; s < 20; ++s) EXPECT_EQ(Changed(s * Sec), s <= 5 || (s >= 10 && s <= 15)) << s << " s";
    // After the last range the plug-ins are off for good, also for an earlier time stamp.
    EXPECT_FALSE(Changed(3 * Sec));
    EXPECT_FALSE(Stage.UsingPlugins());
    EXPECT_EQ(Stage.Action(), haStop);
    // 21 is the twenty loop frames plus the one at 3 s: frames are counted even after the plug-ins
    // are off.
    EXPECT_EQ(Stage.FrameCount(), 21);
}

// One table row: ranges to set, then frames checked in order on the same stage, each with whether
// the plug-in should change it.
struct RangeCase {
    const char* Name;
    std::vector<THookTimeRange> Ranges;
    std::vector<std::pair<int64_t, bool>> Frames; // time stamp, plug-ins run
};

void PrintTo(const RangeCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class HookRanges : public HookStage, public ::testing::WithParamInterface<RangeCase> {};

// The frames run in table order against one stage, so earlier frames move the remembered range.
// EarlierRangesAreNotRevisited depends on this.
TEST_P(HookRanges, DecideEachFrame) {
    AddInvertBand();
    Stage.SetTimeRanges(GetParam().Ranges);
    for (auto [pts, runs] : GetParam().Frames) EXPECT_EQ(Changed(pts), runs) << pts << " us";
}

// Both range ends are inclusive: 5 * Sec still runs, 5 * Sec + 1 does not. With no ranges, even a
// negative stamp such as -1 runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, HookRanges,
    ::testing::Values(RangeCase{"EdgesBelongToTheRange",
                                {{0, 5 * Sec}, {10 * Sec, 15 * Sec}},
                                {{0, true},
                                 {5 * Sec, true},
                                 {5 * Sec + 1, false},
                                 {10 * Sec - 1, false},
                                 {10 * Sec, true},
                                 {15 * Sec, true},
                                 {15 * Sec + 1, false}}},
                      RangeCase{"UnsortedAreSortedByEnd",
                                {{10 * Sec, 15 * Sec}, {0, 5 * Sec}},
                                {{3 * Sec, true}, {7 * Sec, false}, {12 * Sec, true}, {16 * Sec, false}}},
                      // Sorted by end, 5-10 s comes first; 2 s lies only in 0-20 s.
                      RangeCase{"OverlappingRanges",
                                {{0, 20 * Sec}, {5 * Sec, 10 * Sec}},
                                {{2 * Sec, true}, {7 * Sec, true}, {19 * Sec, true}, {21 * Sec, false}}},
                      // Ranges behind the remembered one are not looked at again.
                      RangeCase{"EarlierRangesAreNotRevisited",
                                {{0, 5 * Sec}, {10 * Sec, 15 * Sec}},
                                {{12 * Sec, true}, {3 * Sec, false}, {14 * Sec, true}}},
                      RangeCase{"NoRangesMeansEveryFrame", {}, {{0, true}, {100 * Sec, true}, {-1, true}}}),
    [](const ::testing::TestParamInfo<RangeCase>& Info) { return std::string(Info.param.Name); });

// Asked at 0..15 s makes 16 calls. The answer at 15 s is haStop, so 16..19 s and the repeated 3 s
// frame are neither asked about nor changed.
TEST_F(HookStage, BeforeHookAnswersByTime) {
    AddInvertBand();
    int calls = 0;
    Engine->OnBeforeHook = [&](TCustomFFmpeg*, int64_t APTS, THookAction& AHookAction) {
        ++calls;
        if (APTS < 5 * Sec)
            AHookAction = haContinue;
        else if (APTS < 10 * Sec)
            AHookAction = haIgnore;
        else if (APTS < 15 * Sec)
            AHookAction = haContinue;
        else
            AHookAction = haStop;
    };
    for (int s = 0; s < 20; ++s) EXPECT_EQ(Changed(s * Sec), s < 5 || (s >= 10 && s < 15)) << s << " s";
    EXPECT_FALSE(Changed(3 * Sec));
    EXPECT_EQ(calls, 16); // not asked again after haStop
    EXPECT_FALSE(Stage.UsingPlugins());
}

// The handler only writes the action at 2 s and 5 s. seen[0] shows the first question arrives
// holding haContinue, and seen[3] (the 3 s frame) still holds the haIgnore set at 2 s. So 2..4 s
// stay unchanged and 5..7 s change again.
TEST_F(HookStage, BeforeHookThatSaysNothingRepeatsTheLastAnswer) {
    AddInvertBand();
    std::vector<THookAction> seen;
    Engine->OnBeforeHook = [&](TCustomFFmpeg*, int64_t APTS, THookAction& AHookAction) {
        seen.push_back(AHookAction);
        if (APTS == 2 * Sec) AHookAction = haIgnore;
        if (APTS == 5 * Sec) AHookAction = haContinue;
    };
    for (int s = 0; s < 8; ++s) EXPECT_EQ(Changed(s * Sec), s < 2 || s >= 5) << s << " s";
    EXPECT_EQ(seen.front(), haContinue);
    EXPECT_EQ(seen[3], haIgnore);
}

// The throw at 1 s is caught by the stage, logged with the prefix "Error occurs OnBeforeHook: ",
// and ends the plug-ins. The 2 s frame therefore never calls the handler, and calls stays at 2.
TEST_F(HookStage, BeforeHookErrorEndsThePlugins) {
    AddInvertBand();
    int calls = 0;
    Engine->OnBeforeHook = [&](TCustomFFmpeg*, int64_t APTS, THookAction&) {
        ++calls;
        if (APTS >= 1 * Sec) throw Exception("boom");
    };
    EXPECT_TRUE(Changed(0));
    EXPECT_FALSE(Changed(1 * Sec));
    EXPECT_FALSE(Changed(2 * Sec));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(Logged("Error occurs OnBeforeHook: boom"));
}

// With neither a plug-in nor a custom hook, no working copy is made: the data pointer is the same
// object afterwards, yet both frames are still counted.
TEST_F(HookStage, NoHookLeavesThePictureAloneButCountsIt) {
    FramePtr f = MakeFrame(AV_PIX_FMT_YUV420P, W, H);
    uint8_t* data = f->data[0];
    Run(f.get(), 0);
    Run(f.get(), Sec);
    EXPECT_EQ(f->data[0], data);
    EXPECT_EQ(Stage.FrameCount(), 2);
    EXPECT_TRUE(Log.empty());
}

// ---- the custom hook ----

TEST_F(HookStage, CustomHookSeesBgrTopRowFirst) {
    // Rows are red at y 0, green at 1..6 and blue at 7, laid out in RGB24 order (red byte first).
    FramePtr f = MakeFrame(AV_PIX_FMT_RGB24, 16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* px = f->data[0] + y * f->linesize[0] + x * 3;
            px[0] = y == 0 ? 255 : 0; // red on top
            px[1] = y > 0 && y < 7 ? 255 : 0;
            px[2] = y == 7 ? 255 : 0; // blue at the bottom
        }
    int calls = 0;
    // Frame numbers start at 1. AUpdate arrives true and AStopHook false, so a handler that leaves
    // them alone gets write-back and further calls.
    Engine->OnCustomHook = [&](TCustomFFmpeg* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                               bool& AUpdate, bool& AStopHook) {
        ++calls;
        EXPECT_EQ(Sender, Engine.get());
        EXPECT_EQ(AFrameNumber, 1);
        EXPECT_EQ(APTS, 42);
        EXPECT_TRUE(AUpdate);
        EXPECT_FALSE(AStopHook);
        EXPECT_EQ(ABitmap->Width(), 16);
        EXPECT_EQ(ABitmap->Height(), 8);
        EXPECT_EQ(ABitmap->Canvas.BrushStyle, bsClear);
        const std::vector<uint8_t> top(ABitmap->ScanLine(0), ABitmap->ScanLine(0) + 3);
        const std::vector<uint8_t> middle(ABitmap->ScanLine(3), ABitmap->ScanLine(3) + 3);
        const std::vector<uint8_t> bottom(ABitmap->ScanLine(7), ABitmap->ScanLine(7) + 3);
        // Row 0 of the bitmap is the picture's top row, and its bytes come blue, green, red: the
        // red top row reads {0, 0, 255}.
        EXPECT_EQ(top, (std::vector<uint8_t>{0, 0, 255}));
        EXPECT_EQ(middle, (std::vector<uint8_t>{0, 255, 0}));
        EXPECT_EQ(bottom, (std::vector<uint8_t>{255, 0, 0}));
    };
    Run(f.get(), 42);
    EXPECT_EQ(calls, 1);
}

// How the test handler finishes: leaving AUpdate alone, clearing it, or throwing.
enum class HandlerEnd { Keep, NoUpdate, Raise };

// DrawingShows says whether the white top half must reach the picture. Message is the one level-0
// log line expected, and an empty Message means no log line at all.
struct WriteBackCase {
    const char* Name;
    HandlerEnd End;
    bool DrawingShows;
    const char* Message;
};

void PrintTo(const WriteBackCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class CustomHookWriteBack : public HookStage, public ::testing::WithParamInterface<WriteBackCase> {};

// The handler paints the top half of the bitmap white. Only a handler that leaves AUpdate true and
// does not throw gets that drawing into the picture.
TEST_P(CustomHookWriteBack, DrawingReachesThePictureOnlyWhenAsked) {
    const WriteBackCase& c = GetParam();
    Engine->OnCustomHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int, int64_t, bool& AUpdate, bool&) {
        QPainter p(&ABitmap->Image());
        p.fillRect(0, 0, W, H / 2, Qt::white);
        p.end();
        if (c.End == HandlerEnd::NoUpdate) AUpdate = false;
        if (c.End == HandlerEnd::Raise) throw Exception("boom");
    };
    FramePtr gray = MakeUniform(AV_PIX_FMT_YUV420P, W, H, {128, 128, 128});
    FramePtr pristine = MakeUniform(AV_PIX_FMT_YUV420P, W, H, {128, 128, 128});
    const AVFrame* out = Run(gray.get(), 0);
    if (c.DrawingShows) {
        // Columns 0, 5, …, 30 are sampled. White converts to luma of at least 230, and the
        // untouched gray 128 may drift by up to 3 through the round trip to the bitmap and back.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; x += 5) {
                if (y < H / 2)
                    EXPECT_GE(Luma(out, x, y), 230) << x << "," << y;
                else
                    EXPECT_NEAR(Luma(out, x, y), 128, 3) << x << "," << y;
            }
    } else {
        EXPECT_TRUE(SamePicture(out, pristine.get()));
    }
    std::vector<std::pair<int, std::string>> expected;
    if (*c.Message) expected.emplace_back(0, c.Message);
    EXPECT_EQ(Log, expected);
    EXPECT_TRUE(Engine->OnCustomHook) << "the hook stays for the next frame";
}

INSTANTIATE_TEST_SUITE_P(Cases, CustomHookWriteBack,
                         ::testing::Values(WriteBackCase{"UpdateLeftTrue", HandlerEnd::Keep, true, ""},
                                           WriteBackCase{"UpdateSetFalse", HandlerEnd::NoUpdate, false, ""},
                                           WriteBackCase{"HandlerRaises", HandlerEnd::Raise, false,
                                                         "Error occurs OnCustomHook: boom"}),
                         [](const ::testing::TestParamInfo<WriteBackCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// The handler whitens frames 1..3 and asks to stop on frame 3. That frame's drawing is still
// written back, and the stop clears the hook and turns the plug-ins off.
TEST_F(HookStage, StopHookKeepsTheLastDrawingAndEndsTheCalls) {
    AddInvertBand();
    std::vector<int> frames;
    Engine->OnCustomHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int AFrameNumber, int64_t, bool&,
                               bool& AStopHook) {
        frames.push_back(AFrameNumber);
        ABitmap->Image().fill(Qt::white);
        if (AFrameNumber == 3) AStopHook = true;
    };
    for (int i = 0; i < 4; ++i) {
        FramePtr gray = MakeUniform(AV_PIX_FMT_YUV420P, W, H, {128, 128, 128});
        const AVFrame* out = Run(gray.get(), i * Sec);
        if (i < 3)
            EXPECT_GE(Luma(out, W / 2, H / 2), 230) << "frame " << i + 1;
        else
            EXPECT_EQ(Luma(out, W / 2, H / 4), 128) << "neither the hook nor the plug-ins after the stop";
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(Engine->OnCustomHook);
    EXPECT_FALSE(Stage.UsingPlugins());
    EXPECT_EQ(Stage.Action(), haStop);
}

// A custom hook is set next to a loaded plug-in, and the plug-in's trace shows no Process call.
// Because AUpdate is false, the picture also stays unchanged.
TEST_F(HookStage, CustomHookTakesThePlaceOfThePlugins) {
    AddInvertBand();
    Engine->OnCustomHook = [](TCustomFFmpeg*, TBitmap*, int, int64_t, bool& AUpdate, bool&) {
        AUpdate = false;
    };
    EXPECT_FALSE(Changed(0));
    EXPECT_FALSE(Changed(Sec));
    EXPECT_EQ(PluginTrace(PluginPath("invertband")).find("Process"), std::string::npos);
}

// The three sizes differ in both width and height. The same TBitmap object is handed each time at
// the picture's size, and font settings made on frame 1 remain on later frames.
TEST_F(HookStage, BitmapFollowsThePictureSizeAndKeepsItsCanvas) {
    std::vector<std::pair<int, int>> sizes;
    std::vector<TBitmap*> bitmaps;
    Engine->OnCustomHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int AFrameNumber, int64_t, bool&, bool&) {
        sizes.emplace_back(ABitmap->Width(), ABitmap->Height());
        bitmaps.push_back(ABitmap);
        if (AFrameNumber == 1) {
            ABitmap->Canvas.Font.Size = 20;
            ABitmap->Canvas.Font.Color = Qt::red;
        } else {
            EXPECT_EQ(ABitmap->Canvas.Font.Size, 20);
            EXPECT_EQ(ABitmap->Canvas.Font.Color, QColor(Qt::red));
            EXPECT_EQ(ABitmap->Canvas.BrushStyle, bsClear);
        }
        ABitmap->Image().fill(Qt::white);
    };
    const std::vector<std::pair<int, int>> frames{{64, 48}, {128, 32}, {32, 96}};
    for (auto [w, h] : frames) {
        FramePtr gray = MakeUniform(AV_PIX_FMT_YUV420P, w, h, {128, 128, 128});
        const AVFrame* out = Run(gray.get(), 0);
        // The bottom-right sample turning white shows the bitmap covers the whole picture at each
        // new size.
        EXPECT_GE(Luma(out, w - 1, h - 1), 230) << w << "x" << h;
    }
    EXPECT_EQ(sizes, frames);
    EXPECT_EQ(std::count(bitmaps.begin(), bitmaps.end(), bitmaps.front()), 3);
}

// ---- the working copy ----

// Counts the picture buffers asked of the library while it lives.
class TPictureBuffers {
  public:
    // Swaps the library's av_frame_get_buffer pointer for a counting wrapper and restores it on
    // destruction. Count and Forward are static, so only one instance may be alive at a time.
    TPictureBuffers() {
        Count = 0;
        Forward = lav::av_frame_get_buffer;
        lav::av_frame_get_buffer = &Counting;
    }
    ~TPictureBuffers() { lav::av_frame_get_buffer = Forward; }
    // Copying is deleted so the original pointer is restored exactly once.
    TPictureBuffers(const TPictureBuffers&) = delete;
    TPictureBuffers& operator=(const TPictureBuffers&) = delete;
    static inline int Count = 0;

  private:
    static int Counting(AVFrame* F, int Align) {
        ++Count;
        return Forward(F, Align);
    }
    static inline decltype(lav::av_frame_get_buffer) Forward = nullptr;
};

// The parameter is how many processed pictures a later stage keeps referenced at once.
class HeldPictures : public HookStage, public ::testing::WithParamInterface<int> {};

// Later stages keep pictures the hooks wrote (the video output the one before a pause, an encoder or
// a filter a few more): one still held is never written again, and one no stage holds any more
// serves the next picture, so a held picture does not cost a new buffer for every picture.
TEST_P(HeldPictures, StayAsWrittenWhileFreeCopiesServeAgain) {
    const int depth = GetParam();
    AddInvertBand();
    constexpr int Pictures = 12;
    // Picture i has luma 10 * i + 5, so i = 11 gives 115: distinct for each picture and well
    // inside a byte.
    auto value = [](int I) { return static_cast<uint8_t>(10 * I + 5); };
    std::vector<FramePtr> inputs;
    for (int i = 0; i < Pictures; ++i)
        inputs.push_back(MakeUniform(AV_PIX_FMT_YUV420P, W, H, {value(i), 128, 128}));
    std::vector<std::pair<int, FramePtr>> held;
    TPictureBuffers buffers;
    for (int i = 0; i < Pictures; ++i) {
        AVFrame* picture = inputs[static_cast<size_t>(i)].get();
        Stage.Process(*Engine, picture, i * Sec);
        // held refers to what Process left in picture, the stage's written copy, before the input
        // frame lets go of it.
        held.emplace_back(i, RefFrame(picture));
        // The decoder's frame lets go of the picture once it is served, as the packet decoder does.
        lav::av_frame_unref(picture);
        // Dropping the oldest reference keeps at most depth pictures held, like a later stage
        // releasing the picture it finished with.
        if (static_cast<int>(held.size()) > depth) held.erase(held.begin());
        for (const auto& [n, f] : held) {
            // Every still-held picture must keep its own value at row 0 and its inverse at row H /
            // 4, even after later pictures went through the stage.
            EXPECT_EQ(Luma(f.get(), 3, 0), value(n)) << "picture " << n << " after " << i;
            EXPECT_EQ(Luma(f.get(), 3, H / 4), 255 - value(n)) << "picture " << n << " after " << i;
        }
    }
    // depth held copies plus one free copy reused for each new picture: depth 1 needs 2 buffers
    // and depth 3 needs 4, no matter how many of the 12 pictures pass.
    EXPECT_EQ(TPictureBuffers::Count, depth + 1);
    EXPECT_TRUE(Log.empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, HeldPictures, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& Info) {
                             return "Holding" + std::to_string(Info.param);
                         });

// More pictures held than the stage keeps copies of: each held one still stays as it was written.
TEST_F(HookStage, ManyHeldPicturesStayAsWritten) {
    // Ten references are kept and never released. Luma 20 * i runs up to 180, and each held
    // picture must still show its own value and its inverse afterwards.
    AddInvertBand();
    std::vector<FramePtr> held;
    for (int i = 0; i < 10; ++i) {
        FramePtr picture = MakeUniform(AV_PIX_FMT_YUV420P, W, H, {static_cast<uint8_t>(20 * i), 128, 128});
        Stage.Process(*Engine, picture.get(), i * Sec);
        held.push_back(RefFrame(picture.get()));
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Luma(held[static_cast<size_t>(i)].get(), 3, 0), 20 * i) << i;
        EXPECT_EQ(Luma(held[static_cast<size_t>(i)].get(), 3, H / 4), 255 - 20 * i) << i;
    }
}

// ---- deinterlacing ----

TEST_F(HookStage, DeinterlaceAloneReplacesThePicture) {
    // The expected result is DeinterlacePicture applied to an identically made source. The check
    // at 744 ensures deinterlacing actually changes this pattern, so the comparison cannot pass
    // with an untouched picture.
    Engine->Deinterlace = 1;
    FramePtr f = MakeFrame(AV_PIX_FMT_YUV420P, W, H);
    FramePtr expected = MakeFrame(AV_PIX_FMT_YUV420P, W, H);
    FramePtr source = MakeFrame(AV_PIX_FMT_YUV420P, W, H);
    ASSERT_EQ(DeinterlacePicture(expected->data, expected->linesize, source->data, source->linesize,
                                 AV_PIX_FMT_YUV420P, W, H),
              0);
    ASSERT_FALSE(SamePicture(expected.get(), source.get()));
    Run(f.get(), 0);
    EXPECT_TRUE(SamePicture(f.get(), expected.get()));
    EXPECT_TRUE(Log.empty());
}

// WithPlugin adds invertband, so the test shows whether the plug-in still runs after deinterlacing
// was refused.
struct RefusedCase {
    const char* Name;
    AVPixelFormat Format;
    int Width, Height;
    bool WithPlugin;
};

void PrintTo(const RefusedCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class FailedDeinterlace : public HookStage, public ::testing::WithParamInterface<RefusedCase> {};

// The picture goes on as decoded, and a plug-in works on a copy, never on the decoder's buffer.
TEST_P(FailedDeinterlace, GoesOnWithACopy) {
    // A refused deinterlace logs "Deinterlacing failed." once at level 0. The picture then changes
    // only when a plug-in runs, and Run still checks the decoder's buffer is untouched.
    const RefusedCase& c = GetParam();
    Engine->Deinterlace = 1;
    if (c.WithPlugin) AddInvertBand();
    FramePtr f = MakeFrame(c.Format, c.Width, c.Height);
    FramePtr pristine = MakeFrame(c.Format, c.Width, c.Height);
    Run(f.get(), 0);
    EXPECT_EQ(SamePicture(f.get(), pristine.get()), !c.WithPlugin);
    EXPECT_EQ(Log, (std::vector<std::pair<int, std::string>>{{0, "Deinterlacing failed."}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedDeinterlace,
    ::testing::Values(RefusedCase{"PackedFormat", AV_PIX_FMT_RGB24, 32, 16, false},
                      RefusedCase{"UnlistedFormatWithPlugin", AV_PIX_FMT_YUV410P, 32, 16, true},
                      RefusedCase{"OddSizeWithPlugin", AV_PIX_FMT_YUV420P, 34, 18, true}),
    [](const ::testing::TestParamInfo<RefusedCase>& Info) { return std::string(Info.param.Name); });

// Packed RGB, semi-planar NV12, alpha and 10-bit formats are refused, as are 66-wide and 50-high
// pictures. The sizes accepted elsewhere here (64x48, 68x52, 48x36) are multiples of 4 both ways,
// while 66, 50, 34 and 18 are not.
TEST(Deinterlace, RefusesWhatTheRoutineCannotDo) {
    ASSERT_TRUE(LoadMediaLibraries());
    const struct {
        AVPixelFormat Format;
        int Width, Height;
    } cases[] = {{AV_PIX_FMT_RGB24, 64, 48},     {AV_PIX_FMT_NV12, 64, 48},    {AV_PIX_FMT_YUVA420P, 64, 48},
                 {AV_PIX_FMT_YUV420P10, 64, 48}, {AV_PIX_FMT_YUV420P, 66, 48}, {AV_PIX_FMT_YUV420P, 64, 50}};
    for (const auto& c : cases) {
        FramePtr src = MakeFrame(c.Format, c.Width, c.Height);
        FramePtr dst = MakeFrame(c.Format, c.Width, c.Height);
        EXPECT_EQ(DeinterlacePicture(dst->data, dst->linesize, src->data, src->linesize, c.Format, c.Width,
                                     c.Height),
                  -1)
            << lav::av_get_pix_fmt_name(c.Format) << " " << c.Width << "x" << c.Height;
    }
}

// Reads the whole file as bytes. A missing file gives an empty vector, which then fails the size
// check.
std::vector<uint8_t> ReadFile(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct PostprocCase {
    const char* Name; // the ffmpeg program's name of the format
    AVPixelFormat Format;
    int Width, Height;
};

void PrintTo(const PostprocCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class DeinterlaceReference : public ::testing::TestWithParam<PostprocCase> {};

// libpostproc's "fd" filter is the same (-1 4 2 4 -1)/8 filter, rounding some samples one lower.
TEST_P(DeinterlaceReference, MatchesPostprocWithinOne) {
    ASSERT_TRUE(LoadMediaLibraries());
    const PostprocCase& c = GetParam();
    TTempDir dir;
    const std::string size = std::to_string(c.Width) + "x" + std::to_string(c.Height);
    const std::string in = dir.File("in.raw"), ref = dir.File("ref.raw");
    // Noise gives every line, the edge lines too, something to filter.
    ASSERT_TRUE(MakeMedia(std::string("-f lavfi -i testsrc2=size=") + size + ",noise=alls=100,format=" +
                              c.Name + " -frames:v 1 -pix_fmt " + c.Name + " -f rawvideo",
                          in));
    ASSERT_TRUE(MakeMedia(std::string("-f rawvideo -pix_fmt ") + c.Name + " -s " + size + " -i '" + in +
                              "' -vf pp=fd -pix_fmt " + c.Name + " -f rawvideo",
                          ref));
    std::vector<uint8_t> source = ReadFile(in), expected = ReadFile(ref);
    // Alignment 1 matches the tightly packed rows of rawvideo, so av_image_fill_arrays with
    // alignment 1 below finds each plane where the file has it.
    ASSERT_EQ(static_cast<int>(source.size()), lav::av_image_get_buffer_size(c.Format, c.Width, c.Height, 1));
    ASSERT_EQ(expected.size(), source.size());

    std::vector<uint8_t> result(source.size());
    uint8_t *srcData[4], *dstData[4];
    int srcLinesize[4], dstLinesize[4];
    lav::av_image_fill_arrays(srcData, srcLinesize, source.data(), c.Format, c.Width, c.Height, 1);
    lav::av_image_fill_arrays(dstData, dstLinesize, result.data(), c.Format, c.Width, c.Height, 1);
    ASSERT_EQ(DeinterlacePicture(dstData, dstLinesize, srcData, srcLinesize, c.Format, c.Width, c.Height), 0);

    int worst = 0;
    size_t changed = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        // The bytes are promoted to int before subtracting, so std::abs sees the true difference.
        worst = std::max(worst, std::abs(result[i] - expected[i]));
        changed += result[i] != source[i];
    }
    EXPECT_LE(worst, 1);
    // At least an eighth of the bytes must differ from the source, so an unchanged copy cannot
    // pass just by matching a reference that barely filtered.
    EXPECT_GT(changed, result.size() / 8) << "the picture should have been filtered";
}

INSTANTIATE_TEST_SUITE_P(Formats, DeinterlaceReference,
                         ::testing::Values(PostprocCase{"gray", AV_PIX_FMT_GRAY8, 64, 48},
                                           PostprocCase{"yuv420p", AV_PIX_FMT_YUV420P, 68, 52},
                                           PostprocCase{"yuvj420p", AV_PIX_FMT_YUVJ420P, 64, 48},
                                           PostprocCase{"yuv422p", AV_PIX_FMT_YUV422P, 64, 48},
                                           PostprocCase{"yuv444p", AV_PIX_FMT_YUV444P, 48, 36},
                                           PostprocCase{"yuv411p", AV_PIX_FMT_YUV411P, 64, 48}),
                         [](const ::testing::TestParamInfo<PostprocCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// ---- the range list ----

TEST(HookTimeRanges, SortedByEndAsAPermutation) {
    ASSERT_TRUE(LoadMediaLibraries());
    std::vector<std::vector<THookTimeRange>> cases{
        {},
        {{1, 2}},
        {{10, 15}, {0, 5}},
        {{0, 20}, {5, 10}},
        {{3, 7}, {1, 7}, {2, 7}, {0, 1}, {9, 7}},
        {{0, INT64_MAX}, {0, INT64_MIN}, {0, 0}, {0, -1}},
    };
    std::vector<THookTimeRange> reversed, mixed;
    for (int i = 50; i > 0; --i) reversed.push_back({i, i * 1000});
    for (int i = 0; i < 101; ++i) mixed.push_back({i, (i * 37) % 23 - 11});
    cases.push_back(reversed);
    cases.push_back(mixed);

    auto key = [](const THookTimeRange& R) { return std::make_pair(R.StartPTS, R.EndPTS); };
    for (const auto& ranges : cases) {
        TFrameHookStage stage;
        // The range index is set to 3 first, so the check below shows SetTimeRanges resets it to
        // 0.
        TCustomFFmpegTestPeer::SetHookRangeIndex(stage, 3);
        stage.SetTimeRanges(ranges);
        const auto& sorted = stage.TimeRanges();
        EXPECT_EQ(stage.RangeCount(), static_cast<int>(ranges.size()));
        EXPECT_EQ(stage.RangeIndex(), 0);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                   [](const auto& A, const auto& B) { return A.EndPTS < B.EndPTS; }))
            << ranges.size() << " ranges";
        std::vector<std::pair<int64_t, int64_t>> a, b;
        std::transform(ranges.begin(), ranges.end(), std::back_inserter(a), key);
        std::transform(sorted.begin(), sorted.end(), std::back_inserter(b), key);
        // Comparing (start, end) pairs as a permutation proves sorting lost and duplicated no
        // range. is_sorted with < lets equal ends sit in any order.
        EXPECT_TRUE(std::is_permutation(a.begin(), a.end(), b.begin(), b.end()));
    }
}

TEST(HookTimeRanges, CompareInt64HoldsAtTheExtremes) {
    // A plain subtraction of these extremes would overflow int64. The last case has a difference
    // of 4294967295, which does not fit in a 32-bit int.
    EXPECT_EQ(CompareInt64(INT64_MIN, INT64_MAX), -1);
    EXPECT_EQ(CompareInt64(INT64_MAX, INT64_MIN), 1);
    EXPECT_EQ(CompareInt64(-1, -1), 0);
    EXPECT_EQ(CompareInt64(0x100000000LL, 1), 1);
}
} // namespace
