// The main window's two sample frame hooks: the before-hook's periods, and the custom hook drawing
// on the job's bitmap, checked on a bitmap directly and through a real lossless conversion.
#include "AppTestSupport.h"
#include "ComponentSupport.h"
#include "RemuxSupport.h"

#include <QTableWidget>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// A 24-bit bitmap with a different value in every byte, so that moves show.
void FillPattern(TBitmap& B, int W, int H) {
    B.SetSize(W, H);
    for (int R = 0; R < H; ++R)
        for (int I = 0; I < W * 3; ++I) B.ScanLine(R)[I] = uint8_t(R * 7 + I * 3);
}

std::vector<uint8_t> Pixels(const TBitmap& B) {
    std::vector<uint8_t> P;
    for (int R = 0; R < B.Height(); ++R) P.insert(P.end(), B.ScanLine(R), B.ScanLine(R) + B.Width() * 3);
    return P;
}

// Decoded frames of a file as 24-bit pixels, one vector per frame.
std::vector<std::vector<uint8_t>> Frames(const std::string& File, int W, int H) {
    const std::string Raw =
        CommandOutput("ffmpeg -nostdin -v error -i '" + File + "' -f rawvideo -pix_fmt bgr24 -");
    std::vector<std::vector<uint8_t>> Out;
    const size_t Size = size_t(W) * H * 3;
    for (size_t At = 0; At + Size <= Raw.size(); At += Size)
        Out.emplace_back(Raw.begin() + At, Raw.begin() + At + Size);
    return Out;
}

// Rows Top..Bottom-1 of one frame.
std::vector<uint8_t> RowsOf(const std::vector<uint8_t>& Frame, int W, int Top, int Bottom) {
    return {Frame.begin() + Top * W * 3, Frame.begin() + Bottom * W * 3};
}

std::vector<uint8_t> FlippedVertically(const std::vector<uint8_t>& Frame, int W, int H) {
    std::vector<uint8_t> Out(Frame.size());
    for (int R = 0; R < H; ++R) std::memcpy(&Out[R * W * 3], &Frame[(H - 1 - R) * W * 3], W * 3);
    return Out;
}

} // namespace

TEST_F(WindowTest, BeforeHookPeriods) {
    TfrmMain& M = NewWindow();
    const std::pair<int64_t, THookAction> Cases[] = {
        {0, haContinue},        {4999999, haContinue},  {5000000, haIgnore}, {9999999, haIgnore},
        {10000000, haContinue}, {14999999, haContinue}, {15000000, haStop},  {-1, haContinue}};
    for (const auto& [Pts, Action] : Cases) {
        THookAction A = haStop;
        M.ZelkaBeforeHook(0, Pts, A);
        EXPECT_EQ(A, Action) << Pts;
    }
}

TEST_F(WindowTest, CustomHookDrawsByFrameNumber) {
    TfrmMain& M = NewWindow();
    TBitmap B;
    B.Canvas.BrushStyle = bsClear;
    auto Call = [&](int Frame, bool& Update, bool& Stop) {
        Update = true;
        Stop = false;
        M.ZelkaCustomHook(0, &B, Frame, Frame * 40000, Update, Stop);
    };
    bool Update, Stop;
    FillPattern(B, 200, 120);
    const std::vector<uint8_t> Pattern = Pixels(B);

    Call(1, Update, Stop);
    EXPECT_EQ(B.Canvas.Font.Size, 12);
    EXPECT_TRUE(B.Canvas.Font.Bold && B.Canvas.Font.Underline);
    EXPECT_EQ(B.Canvas.Font.Color, QColor(Qt::white));
    EXPECT_NE(Pixels(B), Pattern) << "the frame number is written";
    EXPECT_TRUE(Update && !Stop);

    FillPattern(B, 200, 120);
    Call(120, Update, Stop);
    EXPECT_EQ(Pixels(B), Pattern);
    EXPECT_FALSE(Update) << "the frame goes on unchanged";

    // The font of frame 1 persists until frame 250 changes colour and size only.
    Call(250, Update, Stop);
    EXPECT_EQ(B.Canvas.Font.Color, QColor(Qt::red));
    EXPECT_EQ(B.Canvas.Font.Size, 16);
    EXPECT_TRUE(B.Canvas.Font.Underline);
    Call(350, Update, Stop);
    EXPECT_TRUE(B.Canvas.Font.Bold && !B.Canvas.Font.Underline);
    EXPECT_EQ(B.Canvas.Font.Color, QColor(Qt::white));
    Call(450, Update, Stop);
    EXPECT_FALSE(B.Canvas.Font.Bold || B.Canvas.Font.Underline);
    EXPECT_TRUE(Update && !Stop);

    // The icon at the bottom right, 10 pixels in; the rest of the bottom rows unchanged.
    FillPattern(B, 200, 120);
    Call(300, Update, Stop);
    const std::vector<uint8_t> WithIcon = Pixels(B);
    auto PixelAt = [&](const std::vector<uint8_t>& P, int X, int Y) {
        return std::vector<uint8_t>(&P[(Y * 200 + X) * 3], &P[(Y * 200 + X) * 3 + 3]);
    };
    EXPECT_NE(PixelAt(WithIcon, 200 - 10 - 16, 120 - 10 - 16),
              PixelAt(Pattern, 200 - 10 - 16, 120 - 10 - 16));
    EXPECT_EQ(PixelAt(WithIcon, 200 - 5, 120 - 5), PixelAt(Pattern, 200 - 5, 120 - 5));
    EXPECT_EQ(PixelAt(WithIcon, 100, 118), PixelAt(Pattern, 100, 118));

    // Below the caption the picture is turned upside down, and then mirrored.
    FillPattern(B, 200, 120);
    Call(400, Update, Stop);
    for (int R = 0; R < 80; ++R)
        EXPECT_EQ(0, std::memcmp(B.ScanLine(R), &Pattern[(119 - R) * 600], 600)) << "row " << R;
    FillPattern(B, 200, 120);
    Call(500, Update, Stop);
    for (int X = 0; X < 200; ++X) EXPECT_EQ(PixelAt(Pixels(B), X, 100), PixelAt(Pattern, 199 - X, 100)) << X;

    FillPattern(B, 200, 120);
    Call(550, Update, Stop);
    EXPECT_TRUE(Stop);
    EXPECT_EQ(Pixels(B), Pattern);
}

TEST_F(WindowTest, CustomHookThroughALosslessConversion) {
    TfrmMain& M = NewWindow();
    const int W = 128, H = 96;
    const std::string Input =
        MakeFixture("app-hook-bgr.nut",
                    "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 580 -c:v rawvideo -pix_fmt bgr24");
    const std::string Output = Desktop.Dir.File("hooked.nut");
    std::atomic<int> Calls{0}, LastFrame{0};
    const TCustomHookEvent Sample = M.Zelka->OnCustomHook();
    ASSERT_TRUE(Sample);
    M.Zelka->SetOnCustomHook([&](int I, TBitmap* B, int N, int64_t P, bool& U, bool& S) {
        ++Calls;
        LastFrame = N;
        Sample(I, B, N, P, U, S);
    });
    ASSERT_TRUE(M.Zelka->LoadLibraries(LibAVDir(), true));
    TInputOptions In;
    InitInputOptions(In);
    TOutputOptions Out;
    InitOutputOptions(Out);
    Out.FormatName = "nut";
    Out.VideoCodec = "rawvideo";
    Out.UseCustomHook = true;
    const int Job = M.Zelka->AddJob(Input, &In);
    ASSERT_GE(Job, 0) << M.Zelka->LastError();
    ASSERT_TRUE(M.Zelka->SetJobOutput(Job, Output, &Out)) << M.Zelka->LastError();
    std::atomic<bool> Done{false}, Failed{false};
    M.Zelka->SetOnTerminate([&](int I, bool, bool E, const std::string&) {
        if (E) Failed = true;
        if (I < 0) Done = true;
    });
    M.Zelka->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Done.load(); }, 120000));
    EXPECT_FALSE(Failed.load());

    const auto Source = Frames(Input, W, H), Hooked = Frames(Output, W, H);
    ASSERT_EQ(Source.size(), 580u);
    ASSERT_EQ(Hooked.size(), 580u);
    // Frame 120 (the 120th picture) goes out unchanged.
    EXPECT_EQ(Hooked[119], Source[119]);
    // Frame 400 is upside down, its caption (drawn before the flip) upside down at the bottom.
    const auto Flipped = FlippedVertically(Source[399], W, H);
    EXPECT_EQ(RowsOf(Hooked[399], W, 0, 56), RowsOf(Flipped, W, 0, 56));
    EXPECT_NE(RowsOf(Hooked[399], W, 56, H), RowsOf(Flipped, W, 56, H));
    // From frame 550 on the hook is called no more and the pictures pass as they are.
    EXPECT_EQ(LastFrame.load(), 550);
    EXPECT_EQ(Calls.load(), 550);
    for (int F = 549; F < 580; ++F) EXPECT_EQ(Hooked[F], Source[F]) << "frame " << F + 1;
}
