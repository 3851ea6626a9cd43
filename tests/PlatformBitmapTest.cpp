// The 24-bit bitmap handed to frame hooks, and its canvas.
#include "Bitmap.h"

#include <QFont>
#include <QFontMetrics>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

// A bitmap of one colour.
void Fill(TBitmap& B, int W, int H, QColor C) {
    // The size is set before the fill, so the fill covers the new dimensions; Image() is written
    // directly.
    B.SetSize(W, H);
    B.Image().fill(C);
}

// Walks only A's rows and compares Width()*3 bytes of each, so the padding at the end of each
// aligned row is ignored and B must be at least as large as A.
bool Same(const TBitmap& A, const TBitmap& B) {
    for (int y = 0; y < A.Height(); ++y)
        if (memcmp(A.ScanLine(y), B.ScanLine(y), static_cast<size_t>(A.Width()) * 3) != 0) return false;
    return true;
}

// Pixels of the rectangle that differ from C.
int ChangedIn(const TBitmap& B, QRect R, QColor C) {
    // Both ends are inclusive, matching QRect, where right() is left+width-1 and bottom() is
    // top+height-1.
    int n = 0;
    for (int y = R.top(); y <= R.bottom(); ++y)
        for (int x = R.left(); x <= R.right(); ++x)
            if (B.Image().pixelColor(x, y) != C) ++n;
    return n;
}

// The text cell the canvas fills for a solid brush, in the canvas's default font.
QRect TextCell(const TBitmap& B, int X, int Y, const QString& Text) {
    // The metrics are taken against the bitmap's own image, so the resolution matches what TextOut
    // draws with; the cell is the advance width by the line height, starting at (X, Y).
    QFont f("DejaVu Sans");
    f.setPointSize(8);
    QFontMetrics fm(f, &B.Image());
    return QRect(X, Y, fm.horizontalAdvance(Text), fm.height());
}

} // namespace

// Pixel (1,0) takes bytes 3 to 5 of row 0 in blue, green, red order, so byte 3 holds 30 and byte 5
// holds 10; rows outside 0..Height-1 raise std::out_of_range.
TEST(TBitmap, BlueGreenRedBytesTopRowFirst) {
    TBitmap b;
    Fill(b, 3, 2, Qt::black);
    b.Image().setPixelColor(1, 0, QColor(10, 20, 30));
    const uint8_t* top = b.ScanLine(0);
    EXPECT_EQ(top[3], 30);
    EXPECT_EQ(top[4], 20);
    EXPECT_EQ(top[5], 10);
    // Writing through the scan line of the bottom row shows at y = 1.
    uint8_t* bottom = b.ScanLine(1);
    bottom[0] = 200; // blue
    bottom[2] = 100; // red
    EXPECT_EQ(b.Image().pixelColor(0, 1), QColor(100, 0, 200));
    EXPECT_THROW(b.ScanLine(2), std::out_of_range);
    EXPECT_THROW(b.ScanLine(-1), std::out_of_range);
}

// The stride is width*3 rounded up to a multiple of four: width 1 gives 3 -> 4, width 4 gives 12
// exactly, width 5 gives 15 -> 16; the second check also ties BytesPerLine to the real distance
// between rows.
TEST(TBitmap, RowsAreFourByteAligned) {
    const int want[][2] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {640, 1920}};
    for (const auto& w : want) {
        TBitmap b;
        b.SetSize(w[0], 2);
        EXPECT_EQ(b.BytesPerLine(), w[1]) << w[0];
        EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), w[1]) << w[0];
    }
}

// Growing from 2x2 to 4x3 keeps the old pixels at their coordinates, fills the new area with black
// and stays 24-bit BGR.
TEST(TBitmap, ResizeKeepsWhatFits) {
    TBitmap b;
    Fill(b, 2, 2, QColor(1, 2, 3));
    b.SetSize(4, 3);
    EXPECT_EQ(b.Image().pixelColor(1, 1), QColor(1, 2, 3));
    EXPECT_EQ(b.Image().pixelColor(3, 2), QColor(Qt::black));
    EXPECT_EQ(b.Image().format(), QImage::Format_BGR888);
}

// Both bitmaps draw the same red text on blue and differ only in brush style, so any difference
// inside the cell comes from the brush.
TEST(TBitmap, ClearBrushLeavesTheBackground) {
    const QColor back(0, 0, 255);
    const QString text = "Hi";
    TBitmap clear, solid;
    for (TBitmap* b : {&clear, &solid}) {
        Fill(*b, 80, 30, back);
        b->Canvas.Font.Color = QColor(255, 0, 0);
    }
    clear.Canvas.BrushStyle = bsClear;
    solid.Canvas.BrushStyle = bsSolid;
    solid.Canvas.BrushColor = QColor(255, 255, 255);
    clear.Canvas.TextOut(10, 5, text.toStdString());
    solid.Canvas.TextOut(10, 5, text.toStdString());

    // One cell serves both bitmaps, as they share size, position and font.
    const QRect cell = TextCell(clear, 10, 5, text);
    const int area = cell.width() * cell.height();
    ASSERT_GT(area, 0);
    for (TBitmap* b : {&clear, &solid}) {
        EXPECT_GT(ChangedIn(*b, cell, back), 0); // the text is there
        // Nothing outside the text cell changes.
        EXPECT_EQ(ChangedIn(*b, QRect(0, 0, 80, 30), back) - ChangedIn(*b, cell, back), 0);
    }
    // Most of the cell is background with a clear brush, all of it is painted with a solid one.
    EXPECT_LT(ChangedIn(clear, cell, back), area / 2);
    EXPECT_EQ(ChangedIn(solid, cell, back), area);
    EXPECT_EQ(clear.Image().pixelColor(cell.topLeft()), back);
    EXPECT_EQ(solid.Image().pixelColor(cell.topLeft()), QColor(255, 255, 255));
}

// The second TextOut relies on the brush style and font colour set once before the first call: a
// strongly red pixel must appear in the second cell while its corner stays white.
TEST(TBitmap, CanvasStateKeptBetweenCalls) {
    TBitmap b;
    Fill(b, 120, 30, Qt::white);
    b.Canvas.BrushStyle = bsClear;
    b.Canvas.Font.Color = QColor(255, 0, 0);
    b.Canvas.TextOut(2, 2, "H");
    b.Canvas.TextOut(60, 2, "H"); // nothing set again
    const QRect second = TextCell(b, 60, 2, "H");
    bool red = false;
    for (int y = second.top(); y <= second.bottom(); ++y)
        for (int x = second.left(); x <= second.right(); ++x) {
            QColor c = b.Image().pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) red = true;
        }
    EXPECT_TRUE(red);
    EXPECT_EQ(b.Image().pixelColor(second.topLeft()), QColor(Qt::white));
}

// A font named Tahoma must render byte for byte like DejaVu Sans.
TEST(TBitmap, TahomaDrawsAsDejaVuSans) {
    TBitmap tahoma, dejavu;
    for (TBitmap* b : {&tahoma, &dejavu}) {
        Fill(*b, 100, 30, Qt::white);
        b->Canvas.BrushStyle = bsClear;
        b->Canvas.Font.Size = 12;
    }
    tahoma.Canvas.Font.Name = "Tahoma";
    dejavu.Canvas.Font.Name = "DejaVu Sans";
    tahoma.Canvas.TextOut(3, 3, "Zelk 42");
    dejavu.Canvas.TextOut(3, 3, "Zelk 42");
    EXPECT_TRUE(Same(tahoma, dejavu));
}

// The 32-bit source is placed with its top-left at (1,2) and converted to BGR, so the 2x2 patch
// covers x 1..2, y 2..3 and column 0 stays black.
TEST(TBitmap, DrawCopiesAnImage) {
    TBitmap b;
    Fill(b, 4, 4, Qt::black);
    QImage g(2, 2, QImage::Format_RGB32);
    g.fill(QColor(0, 255, 0));
    b.Canvas.Draw(1, 2, g);
    EXPECT_EQ(b.Image().pixelColor(1, 2), QColor(0, 255, 0));
    EXPECT_EQ(b.Image().pixelColor(2, 3), QColor(0, 255, 0));
    EXPECT_EQ(b.Image().pixelColor(0, 2), QColor(Qt::black));
    // Pixel 1 of row 2 starts at byte 3; green is its middle byte, offset 4.
    EXPECT_EQ(b.ScanLine(2)[3 + 1], 255); // green byte of pixel 1
}

// Locks nest per thread: after two Locks, one Unlock still keeps other threads out, and only the
// second lets TryLock succeed; each probe runs on a fresh thread that is joined before its result
// is read.
TEST(TBitmap, CanvasLockIsReEntrant) {
    TBitmap b;
    auto otherCanLock = [&] {
        bool got = false;
        std::thread t([&] {
            got = b.Canvas.TryLock();
            if (got) b.Canvas.Unlock();
        });
        t.join();
        return got;
    };
    b.Canvas.Lock();
    b.Canvas.Lock();
    EXPECT_FALSE(otherCanLock());
    b.Canvas.Unlock();
    EXPECT_FALSE(otherCanLock());
    b.Canvas.Unlock();
    EXPECT_TRUE(otherCanLock());
}
