// The options window's routines: time text, fitting a picture, the slider's scale, the cut range.
#include "Bitmap.h"
#include "LibAVHeaders.h"
#include "OptionFrm.h"
#include "PreviewControls.h"

#include <QPainter>
#include <gtest/gtest.h>

TEST(PtsToSecondsText, SecondsPointMilliseconds) {
    const std::pair<int64_t, const char*> Cases[] = {{1234567, "1.234"},
                                                     {5000, "0.005"},
                                                     {0, "0.000"},
                                                     {62500000, "62.500"},
                                                     {999, "0.000"},
                                                     // Hours stay seconds; 64-bit times do not wrap.
                                                     {7200000000LL, "7200.000"},
                                                     {int64_t{1} << 40, "1099511.627"}};
    for (const auto& [Time, Text] : Cases) EXPECT_EQ(PtsToSecondsText(Time).toStdString(), Text) << Time;
}

TEST(AspectFitRect, CentresTheSourceProportions) {
    struct Case {
        TRect Source, Target, Expected;
    };
    const Case Cases[] = {
        {{0, 0, 640, 480}, {0, 0, 220, 145}, {13, 0, 207, 145}},
        {{0, 0, 1280, 720}, {0, 0, 220, 145}, {0, 11, 220, 134}},
        // Same proportions fill the target; an offset target keeps its offset.
        {{0, 0, 440, 290}, {0, 0, 220, 145}, {0, 0, 220, 145}},
        {{0, 0, 100, 100}, {10, 20, 110, 220}, {10, 70, 110, 170}},
        // A half goes to the even integer: 0.5 gives 0, 1.5 gives 2.
        {{0, 0, 100, 100}, {0, 0, 101, 100}, {0, 0, 101, 100}},
        {{0, 0, 100, 100}, {0, 0, 103, 100}, {2, 0, 101, 100}},
    };
    for (const Case& C : Cases) {
        const TRect R = AspectFitRect(C.Source, C.Target);
        EXPECT_EQ(R, C.Expected) << C.Source.Width() << "x" << C.Source.Height() << " -> " << R.Left << ","
                                 << R.Top << "," << R.Right << "," << R.Bottom;
    }
}

TEST(StretchDrawKeepAspect, DrawsOnlyTheFittedPart) {
    QImage Canvas(220, 145, QImage::Format_RGB32);
    Canvas.fill(Qt::blue);
    TBitmap Bitmap;
    Bitmap.SetSize(1280, 720);
    Bitmap.Image().fill(Qt::red);
    StretchDrawKeepAspect(Canvas, Bitmap.Image());
    // 0, 11, 220, 134: the bands above and below keep what was there.
    EXPECT_EQ(Canvas.pixel(110, 5), qRgb(0, 0, 255));
    EXPECT_EQ(Canvas.pixel(110, 140), qRgb(0, 0, 255));
    EXPECT_EQ(Canvas.pixel(110, 12), qRgb(255, 0, 0));
    EXPECT_EQ(Canvas.pixel(0, 72), qRgb(255, 0, 0));
    EXPECT_EQ(Canvas.pixel(219, 133), qRgb(255, 0, 0));

    TBitmap Empty;
    QImage Before = Canvas.copy();
    StretchDrawKeepAspect(Canvas, Empty.Image());
    EXPECT_EQ(Canvas, Before);
}

// The stretch is drawn in bands, from a 32-bit copy when it enlarges: the pixels are those of one draw
// of the picture itself, without a seam where two bands meet.
TEST(StretchDrawKeepAspect, SmoothStretchAsOneDraw) {
    for (const QSize Size : {QSize(160, 120), QSize(64, 48), QSize(220, 145), QSize(1280, 720),
                             QSize(50, 300), QSize(221, 146)}) {
        TBitmap Bitmap;
        Bitmap.SetSize(Size.width(), Size.height());
        uint32_t Noise = 12345;
        for (int Y = 0; Y < Bitmap.Height(); ++Y)
            for (int X = 0; X < Bitmap.Width() * 3; ++X)
                Bitmap.ScanLine(Y)[X] = (Noise = Noise * 1103515245 + 12345) >> 24;
        QImage Canvas(220, 145, QImage::Format_RGB32);
        Canvas.fill(QColor(0xA6, 0xCA, 0xF0));
        QImage Expected = Canvas.copy();
        const TRect R = AspectFitRect({0, 0, Size.width(), Size.height()}, {0, 0, 220, 145});
        {
            QPainter P(&Expected);
            P.setRenderHint(QPainter::SmoothPixmapTransform);
            P.drawImage(QRect(R.Left, R.Top, R.Width(), R.Height()), Bitmap.Image());
        }
        StretchDrawKeepAspect(Canvas, Bitmap.Image());
        EXPECT_EQ(Canvas, Expected) << Size.width() << "x" << Size.height();
    }
}

TEST(PreviewSliderScale, UnitsStepsAndTicks) {
    struct Case {
        const char* Name;
        int64_t Duration;
        TSliderScale Expected; // step, units, frequency, line, page
    };
    const Case Cases[] = {
        {"10 s", 10000000, {1000, 10000, 500, 100, 500}},
        {"3 s", 3000000, {100, 30000, 1500, 1000, 5000}},
        {"2 h", 7200000000LL, {1000000, 7200, 360, 100, 500}},
        {"1 s", 1000000, {100, 10000, 500, 100, 500}},
        {"0", 0, {10, 0, 0, 1, 5}},
        {"unknown", -1, {10, 0, 0, 1, 5}},
        {"no value", AV_NOPTS_VALUE, {10, 0, 0, 1, 5}},
        // The unit count never passes 32767.
        {"just over", 327680, {100, 3276, 163, 100, 500}},
        {"limit", 327670, {10, 32767, 1638, 1000, 5000}},
        {"tiny", 1500, {10, 150, 7, 10, 50}},
    };
    for (const Case& C : Cases) {
        const TSliderScale S = PreviewSliderScale(C.Duration);
        EXPECT_EQ(S, C.Expected) << C.Name << ": step " << S.TimeStep << " units " << S.Units << " ticks "
                                 << S.Frequency << " line " << S.LineSize << " page " << S.PageSize;
    }
}

TEST(ClampCutRange, StartAndEndInsideTheFile) {
    struct Case {
        int64_t Total, Start, End, ExpectedStart, ExpectedEnd;
    };
    const Case Cases[] = {
        {10000, 2000, 5000, 2000, 5000}, // inside: unchanged
        {1000, 1, 1, 1, 1000},           // empty range: to the end
        {10000, -5, 3000, 0, 3000},      // before the start
        {10000, 10000, 12000, 0, 10000}, // start at the end, end past it
        {10000, 4000, 3000, 4000, 10000},
        {0, 0, 0, 0, 0},
    };
    for (const Case& C : Cases) {
        int64_t Start = C.Start, End = C.End;
        ClampCutRange(C.Total, Start, End);
        EXPECT_EQ(Start, C.ExpectedStart) << C.Total << " " << C.Start << " " << C.End;
        EXPECT_EQ(End, C.ExpectedEnd) << C.Total << " " << C.Start << " " << C.End;
    }
}
