// The decisions of the audio, video and progress stages, each on small made-up inputs.
#include "AVUtilHlpr.h"
#include "FFmpegRun.h"
#include "LoadFacade.h"
#include "MyUtilHlpr.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// A test name from a case's description.
std::string CaseName(const char* Description) {
    // Google Test accepts only letters, digits and underscores in parameter names, so each other
    // character becomes '_'. For example, "cfr 3.4 ahead writes 3" becomes
    // "cfr_3_4_ahead_writes_3".
    std::string n = Description;
    // The cast to unsigned char keeps isalnum defined for bytes above 127, which a signed char
    // would pass as negative values.
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Deleter for the unique_ptr in the Pictures fixture. av_frame_free takes the address of a
// pointer, so it is given the local copy F, and the frame is released together with its buffers.
struct FrameDel {
    void operator()(AVFrame* F) const { lav::av_frame_free(&F); }
};

// ---- audio drift correction ----

struct TSyncCase {
    // Each row holds four inputs (Delta, InputSamples, IsStart, Method) followed by the four
    // fields the returned TAudioSyncStep must match.
    const char* Name;
    // Lag in samples: a positive value inserts silence and a negative one drops samples. At the
    // start the table puts the edge between 50, which does nothing, and 51, which inserts.
    long double Delta;
    int InputSamples;
    bool IsStart;
    // With 1, only the start or a large lag corrects (60 mid-stream does nothing, 5000 inserts).
    // With 2, mid-stream lags of 60 compensate by plus or minus 2, and 30 does nothing.
    int Method;
    TAudioSyncStep::TKind Kind;
    // Insertion is limited so that buffer plus silence fit the cap: 32768 - 1024 = 31744. A
    // 40000-sample buffer already exceeds it and gets 0. A drop is limited to the buffer, so -5000
    // drops 1024.
    int64_t Samples;
    int Compensation;
    // True only in the rows where the whole lag was corrected (51 inserted, 100 dropped, 5000
    // inserted). Capped or whole-buffer steps leave it false.
    bool ClearIsStart;
};

// 44100 Hz stereo 16-bit on both sides: 4 bytes per sample, so 32768 samples make the 131072-byte cap.
const TSyncCase SyncCases[] = {
    {"exactly 50 behind changes nothing", 50, 1024, true, 1, TAudioSyncStep::None, 0, 0, false},
    {"51 behind at the start inserts 51", 51, 1024, true, 1, TAudioSyncStep::Insert, 51, 0, true},
    {"100 ahead at the start drops 100", -100, 1024, true, 1, TAudioSyncStep::Drop, 100, 0, true},
    {"one second behind is cut to the cap", 44100, 1024, true, 1, TAudioSyncStep::Insert, 32768 - 1024, 0,
     false},
    {"a buffer above the cap gets no silence", 44100, 40000, true, 1, TAudioSyncStep::Insert, 0, 0, false},
    {"ahead by more than the buffer drops it whole", -5000, 1024, true, 1, TAudioSyncStep::Drop, 1024, 0,
     false},
    {"60 behind with async 2 compensates by 2", 60, 1024, false, 2, TAudioSyncStep::Compensate, 0, 2, false},
    {"60 ahead with async 2 compensates by -2", -60, 1024, false, 2, TAudioSyncStep::Compensate, 0, -2,
     false},
    {"30 behind with async 2 changes nothing", 30, 1024, false, 2, TAudioSyncStep::None, 0, 0, false},
    {"60 behind mid-stream with async 1 changes nothing", 60, 1024, false, 1, TAudioSyncStep::None, 0, 0,
     false},
    {"beyond the threshold mid-stream corrects", 5000, 1024, false, 1, TAudioSyncStep::Insert, 5000, 0, true},
    {"an absurd lag saturates, then is capped", 1e30L, 1024, true, 1, TAudioSyncStep::Insert, 32768 - 1024, 0,
     false},
};

class AudioSync : public ::testing::TestWithParam<TSyncCase> {};

TEST_P(AudioSync, Step) {
    const TSyncCase& c = GetParam();
    // Both rates are 44100, so input and output samples count alike. Every row uses 4 bytes per
    // sample and 0.1f, and only the row's own fields vary.
    TAudioSyncStep s = AudioSyncStep(c.Delta, 44100, 44100, c.InputSamples, 4, c.IsStart, c.Method, 0.1f);
    EXPECT_EQ(s.Kind, c.Kind);
    EXPECT_EQ(s.Samples, c.Samples);
    EXPECT_EQ(s.Compensation, c.Compensation);
    EXPECT_EQ(s.ClearIsStart, c.ClearIsStart);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioSync, ::testing::ValuesIn(SyncCases),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

TEST(AudioSyncRates, CountsInInputSamples) {
    // 48 kHz in, 24 kHz out: 100 samples of lag at the encoder are 200 of the input.
    TAudioSyncStep s = AudioSyncStep(100, 48000, 24000, 4096, 4, true, 1, 0.1f);
    EXPECT_EQ(s.Kind, TAudioSyncStep::Insert);
    // 100 encoder samples times 48000 / 24000 gives 200 input samples, all inserted because
    // IsStart is true.
    EXPECT_EQ(s.Samples, 200);
}

// ---- video sync ----

struct TRepeatCase {
    // Method is 1 for cfr, 2 for vfr, 0 for off and -1 for auto, judging by the case names.
    // FrameTime 0.04 is 25 frames per second.
    const char* Name;
    int Method;
    double FrameTime, Input;
    // SyncOpts is the output frame count before the call and SyncAfter its expected value after
    // it. Skipped is the count of frames jumped over instead of filled.
    int64_t SyncOpts, Count, SyncAfter, Skipped;
};

// In the case "a gap past the bound", 11 + MaxRepeatedFrames - 10 frames are missing. One frame is
// written and the counter jumps, so Skipped is that gap minus one, MaxRepeatedFrames. Likewise
// 24999975 - 0 - 1 = 24999974 for the 999999 s offset (24999975 × 0.04).
const TRepeatCase RepeatCases[] = {
    {"cfr 3.4 ahead writes 3", 1, 0.04, 13.4, 10, 3, 10, 0},
    {"cfr 1.2 behind drops", 1, 0.04, 8.8, 10, 0, 10, 0},
    {"cfr 1.0 behind writes once", 1, 0.04, 9.0, 10, 1, 10, 0},
    {"auto with a coarse time base syncs", -1, 0.04, 13.4, 10, 3, 10, 0},
    {"auto with a fine time base follows the input", -1, 0.001, 13.4, 10, 1, 13, 0},
    {"vfr drops far behind", 2, 0.04, 8.8, 10, 0, 10, 0},
    {"vfr jumps to the input", 2, 0.04, 20.6, 10, 1, 21, 0},
    {"off follows the input, ties to even", 0, 0.04, 12.5, 10, 1, 12, 0},
    {"a gap of the bound is filled", 1, 0.04, 10.0 + MaxRepeatedFrames, 10, MaxRepeatedFrames, 10, 0},
    {"a gap past the bound jumps to the input", 1, 0.04, 11.0 + MaxRepeatedFrames, 10, 1,
     11 + MaxRepeatedFrames, MaxRepeatedFrames},
    {"an input offset of 999999 s is not filled", -1, 0.04, 24999975, 0, 1, 24999975, 24999974},
    {"a time past any frame count drops the picture", 1, 0.04, 1e300, 0, 0, 0, 0},
    {"an undefined input time writes once", 1, 0.04, std::nan(""), 10, 1, 10, 0},
};

class VideoSync : public ::testing::TestWithParam<TRepeatCase> {};

TEST_P(VideoSync, Repeats) {
    const TRepeatCase& c = GetParam();
    // skipped starts at -1 while every row expects 0 or more. A passing row therefore proves the
    // call writes it even when nothing is skipped.
    int64_t sync = c.SyncOpts, skipped = -1;
    // sync is passed by reference and is updated by the call, which the next check reads.
    EXPECT_EQ(VideoRepeatCount(c.Method, c.FrameTime, c.Input, sync, skipped), c.Count);
    EXPECT_EQ(sync, c.SyncAfter);
    EXPECT_EQ(skipped, c.Skipped);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoSync, ::testing::ValuesIn(RepeatCases),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

// A pause is held on the picture before it; pictures of a steady rate, however far apart, are not. Only
// an output whose sync fills time holds pauses (and keeps the picture before for them).
struct TGapCase {
    // Input and Previous are the times of this picture and the one before, in output frames.
    // InputFrame is the input's frame length in the same units, and 0 means unknown.
    const char* Name;
    int Method;
    double FrameTime, Input, Previous, InputFrame;
    int64_t SyncOpts, Repeats;
    // Holds is what VideoHoldsGaps must answer for the row's method and time base, independent of
    // the repeat count.
    bool Holds;
};

// In the first row the picture at 8 is followed by one at 39 while the output is at 9, so 39 - 9 =
// 30 repeats hold it. In the "10 fps into 25" row, 5 - 2.5 equals one input frame of 2.5, so
// nothing is held.
const TGapCase GapCases[] = {
    {"a pause of 30 frames", 1, 0.04, 39, 8, 1, 9, 30, true},
    {"the auto method with a coarse time base", -1, 0.04, 39, 8, 1, 9, 30, true},
    {"two frames after at the input's rate of one", 1, 0.04, 41, 39, 1, 40, 1, true},
    {"10 fps into 25 is a steady rate", 1, 0.04, 5, 2.5, 2.5, 3, 0, true},
    {"one and a half input frames is no pause", 1, 0.04, 4, 2.5, 1, 3, 0, true},
    {"the output already at the picture", 1, 0.04, 41, 39, 1, 41, 0, true},
    {"half a frame behind", 1, 0.04, 40.5, 38, 1, 40, 0, true},
    {"unknown input rate", 1, 0.04, 39, 8, 0, 9, 0, true},
    {"passthrough", 0, 0.04, 39, 8, 1, 9, 0, false},
    {"vfr output", 2, 0.04, 39, 8, 1, 9, 0, false},
    {"auto with a fine time base", -1, 0.001, 39, 8, 1, 9, 0, false},
    {"a pause past the bound", 1, 0.04, 11.0 + MaxRepeatedFrames, 9, 1, 10, 0, true},
    {"an undefined input time", 1, 0.04, std::nan(""), 8, 1, 9, 0, true},
};

class VideoGap : public ::testing::TestWithParam<TGapCase> {};

TEST_P(VideoGap, Repeats) {
    const TGapCase& c = GetParam();
    EXPECT_EQ(VideoGapRepeats(c.Method, c.FrameTime, c.Input, c.Previous, c.InputFrame, c.SyncOpts),
              c.Repeats);
    // Only cfr and auto with the coarse 0.04 time base hold pauses. Rows that hold can still
    // expect 0 repeats when no pause is found.
    EXPECT_EQ(VideoHoldsGaps(c.Method, c.FrameTime), c.Holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoGap, ::testing::ValuesIn(GapCases),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

// ---- crop and pad ----

class Pictures : public ::testing::Test {
  protected:
    // The lav:: calls need the media libraries loaded first, so each test stops here if loading
    // fails.
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
    // A yuv420p picture whose luma sample is 10 * row + column (mod 256), chroma 100 + row.
    AVFrame* Pattern(int W, int H) {
        // Own is called before the buffer is allocated, so the frame is freed at teardown even
        // when a check below fails.
        AVFrame* f = Own(lav::av_frame_alloc());
        f->format = AV_PIX_FMT_YUV420P;
        f->width = W;
        f->height = H;
        // EXPECT rather than ASSERT, because ASSERT macros can only appear in functions returning
        // void. Rows are aligned to 32 bytes, so writes step by linesize, not by width.
        EXPECT_GE(lav::av_frame_get_buffer(f, 32), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(10 * y + x);
        // Chroma planes of yuv420p are half size rounded up, (W + 1) / 2 by (H + 1) / 2. Every
        // chroma sample in row y is 100 + y.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < (H + 1) / 2; ++y)
                for (int x = 0; x < (W + 1) / 2; ++x)
                    f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(100 + y);
        return f;
    }
    AVFrame* Blank(int W, int H, AVPixelFormat Fmt = AV_PIX_FMT_YUV420P) {
        AVFrame* f = Own(lav::av_frame_alloc());
        f->format = Fmt;
        f->width = W;
        f->height = H;
        EXPECT_GE(lav::av_frame_get_buffer(f, 32), 0);
        return f;
    }
    // Every frame a test makes passes through here, so FFrames frees them all when the fixture is
    // destroyed.
    AVFrame* Own(AVFrame* F) {
        FFrames.emplace_back(F);
        return F;
    }
    std::vector<std::unique_ptr<AVFrame, FrameDel>> FFrames;
};

TEST_F(Pictures, CropViewStartsAtTheBands) {
    AVFrame* src = Pattern(16, 12);
    AVFrame* view = Blank(1, 1);
    // 4 rows from the top and 2 columns from the left are cut. The view runs to the source's right
    // and bottom edges: 16 - 2 = 14 wide and 12 - 4 = 8 high.
    ASSERT_TRUE(CropPictureView(view, src, 4, 2));
    EXPECT_EQ(view->data[0][0], 10 * 4 + 2);
    // View row 1, column 3 is source row 5, column 5, giving 10 × 5 + 5 = 55. Chroma starts at row
    // 4 / 2 = 2, hence 102.
    EXPECT_EQ(view->data[0][view->linesize[0] + 3], 10 * 5 + 5);
    EXPECT_EQ(view->data[1][0], 100 + 2);
    EXPECT_EQ(view->width, 14);
    EXPECT_EQ(view->height, 8);
}

TEST_F(Pictures, CropRefusesWhatItCannotHold) {
    AVFrame* view = Blank(1, 1);
    // Packed RGB and 10-bit yuv are refused, as are cutting all 12 rows and a negative band.
    EXPECT_FALSE(CropPictureView(view, Blank(16, 12, AV_PIX_FMT_RGB24), 2, 2));
    EXPECT_FALSE(CropPictureView(view, Blank(16, 12, AV_PIX_FMT_YUV420P10LE), 2, 2));
    EXPECT_FALSE(CropPictureView(view, Pattern(16, 12), 12, 0));
    EXPECT_FALSE(CropPictureView(view, Pattern(16, 12), 0, -2));
}

TEST_F(Pictures, PadPaintsBandsAndCopiesTheInside) {
    AVFrame* src = Pattern(12, 8);
    AVFrame* dst = Blank(16, 12);
    const std::array<int, 3> color{200, 50, 60};
    // dst is 16 by 12 with bands of 2 on each side, leaving a 12 by 8 inside that matches the
    // source.
    ASSERT_TRUE(PadPicture(dst, src, 12, 16, AV_PIX_FMT_YUV420P, 2, 2, 2, 2, color));
    EXPECT_EQ(dst->data[0][0], 200);                               // top band
    EXPECT_EQ(dst->data[0][11 * dst->linesize[0] + 15], 200);      // bottom right corner
    EXPECT_EQ(dst->data[0][5 * dst->linesize[0] + 1], 200);        // left band
    EXPECT_EQ(dst->data[0][5 * dst->linesize[0] + 14], 200);       // right band
    // dst row 5, column 4 is source row 3, column 2: 10 × 3 + 2 = 32. Chroma row 2, column 2 is
    // source chroma row 1, hence 101.
    EXPECT_EQ(dst->data[0][5 * dst->linesize[0] + 4], 10 * 3 + 2); // inside, from the source
    EXPECT_EQ(dst->data[1][0], 50);
    // The chroma planes are 8 by 6 with a band of one, so column 7 lies in the right band and gets
    // the third colour, 60.
    EXPECT_EQ(dst->data[2][5 * dst->linesize[2] + 7], 60);
    EXPECT_EQ(dst->data[1][2 * dst->linesize[1] + 2], 100 + 1);
}

TEST_F(Pictures, PadWithoutSourceLeavesTheInside) {
    AVFrame* dst = Pattern(16, 12);
    // Only the first band, 2 rows, is nonzero. With no source, the pattern inside stays as it was
    // (row 5, column 4 keeps 54).
    ASSERT_TRUE(PadPicture(dst, nullptr, 12, 16, AV_PIX_FMT_YUV420P, 2, 0, 0, 0, {16, 128, 128}));
    EXPECT_EQ(dst->data[0][0], 16);
    EXPECT_EQ(dst->data[0][5 * dst->linesize[0] + 4], 10 * 5 + 4);
}

TEST_F(Pictures, PadRefusesWhatItCannotHold) {
    const std::array<int, 3> c{16, 128, 128};
    EXPECT_FALSE(
        PadPicture(Blank(16, 12, AV_PIX_FMT_RGB24), nullptr, 12, 16, AV_PIX_FMT_RGB24, 2, 2, 2, 2, c));
    // 6 + 6 rows of padding consume the full height of 12, leaving no inside to fill.
    EXPECT_FALSE(PadPicture(Blank(16, 12), nullptr, 12, 16, AV_PIX_FMT_YUV420P, 6, 6, 0, 0, c));
    // A source too small for the inner area would be read past its end.
    EXPECT_FALSE(PadPicture(Blank(16, 12), Pattern(8, 8), 12, 16, AV_PIX_FMT_YUV420P, 2, 2, 2, 2, c));
}

// ---- statistics line ----

TEST(VideoStats, TwelfthFrameAtTwentyFive) {
    ASSERT_TRUE(LoadMediaLibraries());
    TTempDir dir;
    std::string name = dir.File("vstats.log");
    FILE* f = lav::my_fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    TVideoStatsLine l;
    l.FrameNumber = 12;
    // 236 is the lambda of q 2.0, because libavcodec's FF_QP2LAMBDA is 118.
    l.Quality = 236;
    l.FrameSize = 4211;
    l.VideoSize = 49152;
    l.SyncOpts = 12;
    l.FrameTime = 0.04;
    l.PictType = AV_PICTURE_TYPE_P;
    WriteVideoStatsLine(f, l);
    // The file is closed before it is read back, so everything written is on disk.
    lav::my_fclose(f);
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    // time = 12 × 0.04 = 0.48. br = 4211 × 8 / 0.04 / 1000 = 842.2. avg_br = 49152 × 8 / 0.48 /
    // 1000 = 819.2. s_size = 49152 / 1024 = 48 kB.
    EXPECT_EQ(text.str(),
              "frame=    12 q= 2.0 f_size=   4211 s_size=       48kB time= 0.480 br=   842.2kbits/s "
              "avg_br=   819.2kbits/s type= P\n");
}

// ---- progress report ----

class Report : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
    TReportResult Build(const std::vector<TReportStream>& S, bool Last = false, int Verbose = 1,
                        bool Handler = true, float Elapsed = 10.2f, bool QpHist = false) {
        double furthest = 0;
        // 102400 bytes written so far; 3 and 4 appear as dup and drop at verbosity 2. A fresh
        // furthest of 0 makes each Build a new run, unlike BuildAfter.
        return BuildReport(S, 102400, Elapsed, Last, Handler, Verbose, QpHist, Counters, 3, 4, furthest);
    }
    // A report of a run that has reported up to Furthest already.
    TReportResult BuildAfter(double& Furthest, const std::vector<TReportStream>& S, bool Last = false) {
        return BuildReport(S, 102400, 10.2f, Last, true, 1, false, Counters, 3, 4, Furthest);
    }
    static TReportStream Video(int Frames, float Lambda = 236, double Pts = 10.0) {
        TReportStream s;
        s.Video = true;
        s.FrameNumber = Frames;
        s.Quality = Lambda;
        s.Pts = Pts;
        return s;
    }
    static TReportStream Audio(double Pts) {
        TReportStream s;
        s.Pts = Pts;
        return s;
    }
    // One counter per q value, 0 to 51, read and updated by the histogram report.
    std::array<int64_t, 52> Counters{};
};

TEST_F(Report, VideoFiguresAndLine) {
    TReportResult r = Build({Video(250), Audio(9.5)});
    ASSERT_TRUE(r.Shown);
    EXPECT_EQ(r.FrameNumber, 250);
    EXPECT_EQ(r.Fps, 25);
    EXPECT_FLOAT_EQ(r.Quality, 2.0f);
    EXPECT_EQ(r.CurrentDuration, 9500);
    EXPECT_NEAR(r.BitRate, 102400 * 8 / 9.5 / 1000, 1e-3);
    // 250 frames in 10.2 s is 24.5, shown as 25. The audio at 9.5 is the slower stream, so the
    // time is 9500 ms and the bitrate 102400 × 8 / 9.5 / 1000 = 86.2.
    EXPECT_EQ(r.Line, "frame=  250 fps= 25 q=2.0 size=     100kB time=9.50 bitrate=  86.2kbits/s");
}

TEST_F(Report, NoFrameYetShowsNothing) {
    // A video stream with no frame yet suppresses the report, even for the last one.
    EXPECT_FALSE(Build({Video(0), Audio(1.0)}).Shown);
    EXPECT_FALSE(Build({Video(0)}, true).Shown);
}

TEST_F(Report, FirstSecondGivesNoRate) {
    // With 0.9 s elapsed, under a second, no frame rate is given.
    EXPECT_EQ(Build({Video(20)}, false, 1, true, 0.9f).Fps, 0);
}

TEST_F(Report, AudioOnlyStartsWithSize) {
    TReportResult r = Build({Audio(2.0)});
    EXPECT_EQ(r.FrameNumber, -1);
    EXPECT_EQ(r.Fps, -1);
    EXPECT_FLOAT_EQ(r.Quality, -1.0f);
    EXPECT_EQ(r.Line.rfind("size=", 0), 0u) << r.Line;
}

TEST_F(Report, StreamCopyHasNoQuality) {
    TReportStream copy = Video(10);
    copy.Copy = true;
    TReportStream second = Video(10);
    second.Copy = true;
    TReportResult r = Build({copy, second});
    EXPECT_FLOAT_EQ(r.Quality, -1.0f);
    // Each copied stream contributes its own q=-1.0.
    EXPECT_NE(r.Line.find("q=-1.0 q=-1.0 size="), std::string::npos) << r.Line;
}

TEST_F(Report, NoTimeYet) {
    TReportResult r = Build({});
    // With no streams the time shows as 10000000000.00 but the duration is 0. A stream at 0 or
    // 0.004 s shows the 10 ms floor.
    EXPECT_NE(r.Line.find("time=10000000000.00 bitrate=   0.0kbits/s"), std::string::npos) << r.Line;
    EXPECT_EQ(r.CurrentDuration, 0);
    EXPECT_NE(Build({Audio(0)}).Line.find("time=0.01 "), std::string::npos);
    EXPECT_NE(Build({Audio(0.004)}).Line.find("time=0.01 "), std::string::npos);
}

// An encoder that looks ahead writes its first packet late; the other streams must not run ahead of it.
TEST_F(Report, StreamWithNothingWrittenHoldsTheTimeAtZero) {
    TReportStream video = Video(40, 236, 0);
    video.Waiting = true;
    TReportResult r = Build({video, Audio(1.6)});
    // The waiting video at 0 holds the time at the 10 ms floor despite the audio at 1.6 s.
    EXPECT_EQ(r.CurrentDuration, 10);
    EXPECT_NE(r.Line.find("time=0.01 "), std::string::npos) << r.Line;
    // At the end nothing more comes from it.
    EXPECT_EQ(Build({video, Audio(6.0)}, true).CurrentDuration, 6000);
}

TEST_F(Report, LastReportIsTheLongestStream) {
    EXPECT_EQ(Build({Video(125, 236, 5.0), Audio(6.0)}).CurrentDuration, 5000);
    // Before the end the slowest stream (5.0) counts; the last report takes the longest (6.0).
    EXPECT_EQ(Build({Video(150, 236, 5.0), Audio(6.0)}, true).CurrentDuration, 6000);
}

TEST_F(Report, TimeIsTheSlowestStreamsEnd) {
    EXPECT_EQ(Build({Video(100, 236, 3.96), Audio(4.2)}).CurrentDuration, 3960);
    // Audio at -0.02 s falls below the floor and reports 10 ms.
    EXPECT_EQ(Build({Video(100, 236, 4.0), Audio(-0.02)}).CurrentDuration, 10);
}

TEST_F(Report, SubtitlesHoldTheTimeOnlyAlone) {
    TReportStream cue = Audio(0);
    cue.Subtitle = true;
    cue.Waiting = true;
    // With other streams present, a waiting subtitle is ignored, so the time is min(2.0, 2.1).
    // Alone, it holds the time at 10 ms.
    EXPECT_EQ(Build({Video(50, 236, 2.0), cue, Audio(2.1)}).CurrentDuration, 2000);
    TReportStream shown = Audio(1.5);
    shown.Subtitle = true;
    EXPECT_EQ(Build({shown}).CurrentDuration, 1500);
    EXPECT_EQ(Build({cue}).CurrentDuration, 10);
}

// Audio from 3 s of a clip: until the input reaches it, the output is as far as its other streams.
TEST_F(Report, StreamNothingHasReachedHoldsNothingBack) {
    TReportStream late = Audio(0);
    late.Waiting = true;
    late.Fed = false;
    EXPECT_EQ(Build({Video(50, 236, 2.0), late}).CurrentDuration, 2000);
    // Once fed, it holds the time where it begins until its encoder writes.
    late.Fed = true;
    late.FedAt = 3.0;
    // Fed at 3.0 but not yet written, the audio holds the time at 3000 although the video is at
    // 3.2.
    EXPECT_EQ(Build({Video(80, 236, 3.2), late}).CurrentDuration, 3000);
    // At the end a stream that never began adds nothing.
    late.Fed = false;
    EXPECT_EQ(Build({Video(150, 236, 6.0), late}, true).CurrentDuration, 6000);
}

// Video from 3 s: the audio is reported, without frames, until the first picture reaches the video.
TEST_F(Report, LateVideoReportsTheOtherStreamsWithoutFrames) {
    TReportStream video = Video(0, 236, 0);
    video.Waiting = true;
    video.Fed = false;
    TReportResult r = Build({video, Audio(2.5)});
    ASSERT_TRUE(r.Shown);
    EXPECT_EQ(r.FrameNumber, -1);
    EXPECT_EQ(r.Fps, -1);
    EXPECT_EQ(r.CurrentDuration, 2500);
    EXPECT_EQ(r.Line.rfind("size=", 0), 0u) << r.Line;
    // Fed, but its encoder has not finished a frame: nothing, as before.
    video.Fed = true;
    // Once the video is fed, its zero frames suppress the report again.
    EXPECT_FALSE(Build({video, Audio(2.5)}).Shown);
}

// A stream joining late may begin a little behind what the others wrote; the run's time stays.
TEST_F(Report, TheRunsTimeNeverRunsBack) {
    double furthest = 0;
    // The time starts at the 10 ms floor. The unfed stream is then ignored, giving 3040 and
    // raising furthest to 3.04.
    EXPECT_EQ(BuildAfter(furthest, {Video(76, 236, 3.04), Audio(0)}).CurrentDuration, 10);
    TReportStream late = Audio(0);
    late.Waiting = true;
    late.Fed = false;
    EXPECT_EQ(BuildAfter(furthest, {Video(76, 236, 3.04), late}).CurrentDuration, 3040);
    late.Fed = true;
    late.FedAt = 3.0;
    // The newly fed stream would give 3.0, but furthest keeps the time at 3040.
    EXPECT_EQ(BuildAfter(furthest, {Video(77, 236, 3.08), late}).CurrentDuration, 3040);
    EXPECT_EQ(BuildAfter(furthest, {Video(78, 236, 3.12), Audio(3.1)}).CurrentDuration, 3100);
    // furthest follows each higher time reported and is never lowered.
    EXPECT_DOUBLE_EQ(furthest, 3.1);
    EXPECT_EQ(BuildAfter(furthest, {Video(150, 236, 6.0), Audio(6.02)}, true).CurrentDuration, 6020);
}

TEST_F(Report, VerbosityRules) {
    // At verbosity 0 a line is emitted only when it is the last report or a handler is set.
    EXPECT_FALSE(Build({Audio(1)}, false, 0, false).Emitted);
    EXPECT_TRUE(Build({Audio(1)}, true, 0, false).Emitted);
    EXPECT_TRUE(Build({Audio(1)}, false, 0, true).Emitted);
    EXPECT_NE(Build({Audio(1)}, false, 2).Line.find(" dup=3 drop=4"), std::string::npos);
    EXPECT_EQ(Build({Audio(1)}, false, 1).Line.find("dup="), std::string::npos);
}

TEST_F(Report, LastMarkAfterQuality) {
    // The last report says Lsize where the others say size.
    EXPECT_NE(Build({Video(5)}, true).Line.find("q=2.0 Lsize="), std::string::npos);
}

TEST_F(Report, QuantiserHistogram) {
    Counters[2] = 1022; // this report adds one frame at q 2
    Counters[3] = 1;
    TReportResult r = Build({Video(5)}, false, 1, true, 10.2f, true);
    // The 32 digits cover q 0 to 31. Each digit here equals log2(count + 1) in hex: 1024 gives A,
    // 2 gives 1, 1 gives 0.
    EXPECT_NE(r.Line.find("q=2.0 00A10000000000000000000000000000size="), std::string::npos) << r.Line;
    EXPECT_EQ(Counters[2], 1023);
}

TEST_F(Report, Psnr) {
    TReportStream s = Video(4);
    s.PsnrOn = true;
    s.Width = 16;
    s.Height = 16;
    // Errors of one per sample: 10 log10(255^2) = 48.13 on every plane.
    s.Error = {256, 64, 64};
    // Each plane's error is 1 per sample: 256 over 16 × 16 luma samples, 64 over 8 × 8 chroma. The
    // totals over 4 frames give the same, 1024 / (256 × 4).
    s.TotalError = {1024, 256, 256};
    EXPECT_NE(Build({s}).Line.find("PSNR=Y:48.13 U:48.13 V:48.13 *:48.13 "), std::string::npos);
    EXPECT_NE(Build({s}, true).Line.find("PSNR=Y:48.13 U:48.13 V:48.13 *:48.13 "), std::string::npos);
}

TEST_F(Report, LongLineIsCut) {
    std::vector<TReportStream> many(200, Video(3));
    // 200 streams would make a longer line, which is cut to 1023 characters.
    EXPECT_EQ(Build(many).Line.size(), 1023u);
}

TEST(ReportSummaryText, OverheadAndNothingEncoded) {
    // 10240 + 2048 = 12288 bytes of streams in a 13312-byte file: 1024 / 12288 = 8.33% overhead.
    // With no stream bytes, the overhead is reported as unknown.
    EXPECT_EQ(ReportSummary(10240, 2048, 0, 13312),
              "video:10kB audio:2kB global headers:0kB muxing overhead 8.33%\r\n");
    EXPECT_EQ(ReportSummary(0, 0, 0, 4096),
              "video:0kB audio:0kB global headers:0kB muxing overhead unknown\r\n");
}

} // namespace
