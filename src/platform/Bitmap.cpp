/*
 * Implements the bitmap on a QImage in BGR888 format, plus the canvas that paints text and images
 * onto it. The canvas holds no image of its own. It paints into its owner's image, opening a fresh
 * QPainter for each call.
 */
#include "Bitmap.h"

#include <QFont>
#include <QPainter>
#include <stdexcept>

void TBitmap::SetSize(int W, int H) {
    // An unchanged size returns before any copy. A zero or negative side leaves a null image,
    // whose width and height read 0.
    if (W == Width() && H == Height()) return;
    if (W <= 0 || H <= 0) {
        FImage = QImage();
        return;
    }
    QImage next(W, H, QImage::Format_BGR888);
    next.fill(Qt::black);
    if (!FImage.isNull()) {
        QPainter p(&next);
        // The old picture is drawn at the origin and clipped, so shrinking crops its right and
        // bottom edges.
        p.drawImage(0, 0, FImage);
    }
    FImage = std::move(next);
}

uint8_t* TBitmap::ScanLine(int Row) {
    // A null image has height 0, so every row counts as out of range.
    if (Row < 0 || Row >= Height()) throw std::out_of_range("Scan line index out of range");
    return FImage.scanLine(Row);
}

const uint8_t* TBitmap::ScanLine(int Row) const {
    if (Row < 0 || Row >= Height()) throw std::out_of_range("Scan line index out of range");
    return FImage.constScanLine(Row);
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
    QImage& img = FOwner.Image();
    if (img.isNull()) return;
    QPainter p(&img);
    // Tahoma is swapped for DejaVu Sans, and a size of 0 or below falls back to 8 points.
    QFont f(QString::fromStdString(Font.Name == "Tahoma" ? std::string("DejaVu Sans") : Font.Name));
    f.setPointSize(Font.Size > 0 ? Font.Size : 8);
    f.setBold(Font.Bold);
    f.setItalic(Font.Italic);
    f.setUnderline(Font.Underline);
    p.setFont(f);
    QString s = QString::fromStdString(Text);
    QRect box = p.fontMetrics().boundingRect(s);
    box.moveTo(X, Y);
    if (BrushStyle == bsSolid) p.fillRect(box, BrushColor);
    p.setPen(Font.Color);
    // Adding the ascent makes Y the top of the text rather than its baseline, which matches the
    // filled box.
    p.drawText(X, Y + p.fontMetrics().ascent(), s);
}

void TCanvas::Draw(int X, int Y, const QImage& Graphic) {
    QImage& img = FOwner.Image();
    if (img.isNull() || Graphic.isNull()) return;
    QPainter p(&img);
    p.drawImage(X, Y, Graphic);
}
