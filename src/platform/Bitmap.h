#pragma once
// A 24-bit bitmap: blue, green, red bytes per pixel, rows top first, each row 32-bit aligned.
// Its canvas keeps font, colour and brush between uses, as the bitmap is the job's own.
#include <QColor>
#include <QImage>
#include <cstdint>
#include <mutex>
#include <string>

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };
enum TBrushStyle { bsSolid, bsClear };

struct TFont {
    std::string Name = "DejaVu Sans";
    int Size = 8;
    QColor Color = Qt::black;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
};

class TBitmap;

class TCanvas {
  public:
    explicit TCanvas(TBitmap& Owner) : FOwner(Owner) {}
    TFont Font;
    TBrushStyle BrushStyle = bsSolid;
    QColor BrushColor = Qt::white;
    void TextOut(int X, int Y, const std::string& Text);
    void Draw(int X, int Y, const QImage& Graphic);
    // Re-entrant, as the VCL canvas lock.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    bool TryLock() { return FLock.try_lock(); }

  private:
    TBitmap& FOwner;
    std::recursive_mutex FLock;
};

class TBitmap {
  public:
    TBitmap() : Canvas(*this) {}
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    TPixelFormat PixelFormat() const { return pf24bit; }
    void SetPixelFormat(TPixelFormat) {}
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    // Keeps the content that still fits; new area is black.
    void SetSize(int W, int H);
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;
    int BytesPerLine() const { return static_cast<int>(FImage.bytesPerLine()); }
    QImage& Image() { return FImage; }
    const QImage& Image() const { return FImage; }
    TCanvas Canvas;

  private:
    QImage FImage;
};
