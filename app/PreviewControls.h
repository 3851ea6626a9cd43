#pragma once
// The options window's preview: its two controls (a track bar that paints a selected range and can
// hide its thumb, a fixed-size picture whose canvas keeps what was drawn on it), the fitting of a
// picture into the canvas and the slider's scale.
#include <QImage>
#include <QSlider>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

// The preview's canvas as the window lays it out; the slider below it is as wide.
inline constexpr int PreviewWidth = 220;
inline constexpr int PreviewHeight = 145;

// A rectangle by its edges; Right and Bottom lie just outside it.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

// The largest rectangle of the source's proportions centred in the target.
TRect AspectFitRect(const TRect& Source, const TRect& Target);
// Draws the picture stretched into the part of the canvas its proportions fit; nothing for an empty
// picture. The rest of the canvas is left as it was.
void StretchDrawKeepAspect(QImage& Canvas, const QImage& Picture);
// How the preview slider divides a duration in microseconds: TimeStep microseconds per unit (a
// power of ten, at least 10), at most 32767 units; an unknown (negative) duration has no units.
struct TSliderScale {
    int64_t TimeStep = 10;
    int Units = 0;
    int Frequency = 0;
    int LineSize = 1;
    int PageSize = 5;
    bool operator==(const TSliderScale&) const = default;
};
TSliderScale PreviewSliderScale(int64_t Duration);

// A horizontal slider with ticks above, a painted selection (SelStart to SelEnd) and a thumb that
// can be hidden; tick frequency, line size and page size as a track bar has them.
class TPreviewSlider : public QSlider {
    Q_OBJECT
  public:
    explicit TPreviewSlider(QWidget* Parent = nullptr);

    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }
    void SetSelStart(int Value);
    void SetSelEnd(int Value);
    bool SliderVisible() const { return FSliderVisible; }
    void SetSliderVisible(bool Value);
    int Frequency() const { return tickInterval(); }
    void SetFrequency(int Value) { setTickInterval(Value); }
    int LineSize() const { return singleStep(); }
    void SetLineSize(int Value) { setSingleStep(Value); }
    int PageSize() const { return pageStep(); }
    void SetPageSize(int Value) { setPageStep(Value); }

  protected:
    void paintEvent(QPaintEvent* Event) override;

  private:
    int FSelStart = 0;
    int FSelEnd = 0;
    bool FSliderVisible = true;
};

// A picture of a fixed size shown through a persistent canvas: drawing replaces only what it
// covers. The widget paints the canvas itself, so drawing on it never copies it. A click is reported.
class TPreviewImage : public QWidget {
    Q_OBJECT
  public:
    TPreviewImage(int Width, int Height, QWidget* Parent = nullptr);

    // The canvas with every step asked of it drawn.
    QImage& Canvas();
    const QImage& Canvas() const;
    // Steps drawn in order when the canvas is next looked at or painted: a hidden form that shows
    // file after file (Open Folder builds each job through it) then draws none that no one sees.
    // A fill drops the steps before it, which it would cover.
    void Fill(const QColor& Color);
    void Draw(std::function<void(QImage&)> Step);
    // Shows the canvas after it was drawn on.
    void Refresh();

  signals:
    void Clicked();

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

  private:
    void DrawPending() const;
    mutable QImage FCanvas;
    mutable std::vector<std::function<void(QImage&)>> FPending;
};
