// The two sample frame hooks of the main window. Both run on the job's own thread, several jobs at a
// time, each on its own bitmap; they read nothing of the window but the icon picture made at start-up.
#include "MainFrm.h"

#include "SysUtils.h"

#include <cinttypes>
#include <cstring>
#include <utility>

namespace {

// Swaps row R with row Height-1-R across Width*3 bytes, so the code treats each pixel as three
// bytes. With a height of 5, rows 0 and 4 and rows 1 and 3 trade places, and the middle row 2
// stays as it is.
void FlipVertically(TBitmap& B) {
    const int RowBytes = B.Width() * 3;
    for (int R = 0; R < B.Height() / 2; ++R)
        std::swap_ranges(B.ScanLine(R), B.ScanLine(R) + RowBytes, B.ScanLine(B.Height() - 1 - R));
}

void MirrorHorizontally(TBitmap& B) {
    const int W = B.Width();
    for (int R = 0; R < B.Height(); ++R) {
        uint8_t* Row = B.ScanLine(R);
        for (int I = 0; I < W / 2; ++I) std::swap_ranges(Row + I * 3, Row + I * 3 + 3, Row + (W - 1 - I) * 3);
    }
}

} // namespace

// Picks the action by APTS band: below 5,000,000 continue, up to 10,000,000 ignore, up to
// 15,000,000 continue again, and stop from there on. An APTS of 7,000,000 gets haIgnore.
void TfrmMain::ZelkaBeforeHook(int, int64_t APTS, THookAction& AHookAction) {
    if (APTS < 5000000)
        AHookAction = haContinue;
    else if (APTS < 10000000)
        AHookAction = haIgnore;
    else if (APTS < 15000000)
        AHookAction = haContinue;
    else
        AHookAction = haStop;
}

void TfrmMain::ZelkaCustomHook(int, TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                               bool& AStopHook) {
    TCanvas& Canvas = ABitmap->Canvas;
    TFont& Font = Canvas.Font;
    // The font is set only when a band starts (frames 1, 250, 350, 450); the frames between draw
    // with whatever the canvas font holds then.
    if (AFrameNumber == 1) {
        Font.Color = Qt::white;
        Font.Name = "Tahoma";
        Font.Size = 12;
        Font.Bold = Font.Underline = true;
        Font.Italic = false;
    }
    if (AFrameNumber < 100) {
        Canvas.TextOut(10, 10, Format("Zelka - Frame Number: %d", AFrameNumber));
    } else if (AFrameNumber < 150) {
        // Frames 100 to 149 draw nothing and report that the bitmap was not changed.
        AUpdate = false;
    } else if (AFrameNumber < 250) {
        Canvas.TextOut(10, 10, Format("Zelka - Time Stamp: %" PRId64, APTS));
    } else if (AFrameNumber < 350) {
        if (AFrameNumber == 250) {
            Font.Color = Qt::red;
            Font.Size = 16;
        }
        Canvas.TextOut(10, 10, "Zelka");
        // Places the icon in the bottom-right corner with a 10-pixel margin: x = bitmap width -
        // icon width - 10.
        Canvas.Draw(ABitmap->Width() - FIconImage.width() - 10, ABitmap->Height() - FIconImage.height() - 10,
                    FIconImage);
    } else if (AFrameNumber < 450) {
        if (AFrameNumber == 350) {
            Font.Color = Qt::white;
            Font.Bold = true;
            Font.Italic = Font.Underline = false;
        }
        Canvas.TextOut(10, 10, "Reverse Picture Vertically");
        // The caption is drawn before the flip, so it ends up flipped as well, upside down near
        // the bottom edge.
        FlipVertically(*ABitmap);
    } else if (AFrameNumber < 550) {
        if (AFrameNumber == 450) Font.Bold = Font.Italic = Font.Underline = false;
        Canvas.TextOut(10, 10, "Reverse Picture Horizontally");
        MirrorHorizontally(*ABitmap);
    } else {
        // From frame 550 on, the hook asks to be stopped.
        AStopHook = true;
    }
}
