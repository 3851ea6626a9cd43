#pragma once
// The two controls of the options window's preview: a track bar that paints a selected range and
// can hide its thumb, and a fixed-size picture whose canvas keeps what was drawn on it.
#include <QImage>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <vector>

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
