#include "PreviewControls.h"

#include "SysUtils.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

// ---- fitting and scale ----

TRect AspectFitRect(const TRect& Source, const TRect& Target) {
    const double rw = static_cast<double>(Source.Width()) / Target.Width();
    const double rh = static_cast<double>(Source.Height()) / Target.Height();
    TRect R = Target;
    if (rw >= rh) {
        const int d = Round32((Target.Height() - Source.Height() / rw) / 2);
        R.Top = Target.Top + d;
        R.Bottom = Target.Bottom - d;
    } else {
        const int d = Round32((Target.Width() - Source.Width() / rh) / 2);
        R.Left = Target.Left + d;
        R.Right = Target.Right - d;
    }
    return R;
}

void StretchDrawKeepAspect(QImage& Canvas, const QImage& Picture) {
    if (static_cast<int64_t>(Picture.width()) * Picture.height() == 0 || Canvas.isNull()) return;
    const TRect R =
        AspectFitRect({0, 0, Picture.width(), Picture.height()}, {0, 0, Canvas.width(), Canvas.height()});
    const QRect Target(R.Left, R.Top, R.Width(), R.Height());
    // Enlarging, the painter's smooth scaling reads 32-bit pixels much faster than 24-bit ones and
    // gives the same result; reducing, it takes another way for 32-bit pixels, with other pixels.
    const bool Enlarged = Target.width() >= Picture.width() && Target.height() >= Picture.height();
    const QImage Source = Enlarged ? Picture.convertToFormat(QImage::Format_RGB32) : Picture;
    QPainter P(&Canvas);
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    // Qt hands a scaled draw of many rows to its worker threads; for a picture this small waking them
    // costs more than the drawing. Bands of a few rows stay on this thread and give the same pixels.
    constexpr int BandRows = 64;
    for (int Top = Target.top(); Top <= Target.bottom(); Top += BandRows) {
        P.setClipRect(QRect(Target.left(), Top, Target.width(), BandRows));
        P.drawImage(Target, Source);
    }
}

TSliderScale PreviewSliderScale(int64_t Duration) {
    TSliderScale S;
    S.TimeStep = 1;
    int64_t Units;
    do {
        S.TimeStep *= 10;
        Units = Duration / S.TimeStep;
    } while (Units > 32767);
    // An unknown (negative) duration gives an empty range, as a duration of 0 does.
    S.Units = Units < 0 ? 0 : static_cast<int>(Units);
    // From the slider's designed width, never the laid-out one: a hidden window has no real width.
    S.Frequency = S.Units / ((PreviewWidth - 12) / 10);
    S.LineSize = S.Units > 10000 ? 1000 : S.Units > 1000 ? 100 : S.Units > 100 ? 10 : 1;
    S.PageSize = 5 * S.LineSize;
    return S;
}

// ---- the slider ----

TPreviewSlider::TPreviewSlider(QWidget* Parent) : QSlider(Qt::Horizontal, Parent) {
    setTickPosition(QSlider::TicksAbove);
    setMinimumHeight(30);
}

void TPreviewSlider::SetSelStart(int Value) {
    FSelStart = Value;
    update();
}

void TPreviewSlider::SetSelEnd(int Value) {
    FSelEnd = Value;
    update();
}

void TPreviewSlider::SetSliderVisible(bool Value) {
    FSliderVisible = Value;
    update();
}

void TPreviewSlider::paintEvent(QPaintEvent*) {
    QPainter P(this);
    QStyleOptionSlider Opt;
    initStyleOption(&Opt);
    // Ticks from the style; the channel and its selection drawn here, as a track bar shows them
    // (the style's groove would fill up to the thumb and hide the selection); the thumb on top.
    Opt.subControls = QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &Opt, &P, this);
    const QRect Groove = style()->subControlRect(QStyle::CC_Slider, &Opt, QStyle::SC_SliderGroove, this);
    const QRect Handle = style()->subControlRect(QStyle::CC_Slider, &Opt, QStyle::SC_SliderHandle, this);
    const int Mid = Groove.center().y();
    const QRect Channel(QPoint(Groove.left() + 2, Mid - 3), QPoint(Groove.right() - 2, Mid + 3));
    P.fillRect(Channel, palette().color(QPalette::Base));
    P.setPen(palette().color(QPalette::Mid));
    P.drawRect(Channel);
    if (FSelEnd > FSelStart && maximum() > minimum()) {
        // A value sits under the thumb's centre.
        const int Span = Groove.width() - Handle.width();
        auto X = [&](int V) {
            return Groove.left() + Handle.width() / 2 +
                   QStyle::sliderPositionFromValue(minimum(), maximum(), V, Span, Opt.upsideDown);
        };
        const int X1 = X(FSelStart), X2 = X(FSelEnd);
        P.fillRect(QRect(QPoint(X1, Mid - 2), QPoint(X2, Mid + 2)), palette().color(QPalette::Highlight));
        P.setPen(palette().color(QPalette::WindowText));
        P.drawLine(X1, Mid - 6, X1, Mid + 6);
        P.drawLine(X2, Mid - 6, X2, Mid + 6);
    }
    if (FSliderVisible) {
        Opt.subControls = QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &Opt, &P, this);
    }
}

// ---- the canvas ----

TPreviewImage::TPreviewImage(int Width, int Height, QWidget* Parent)
    : QWidget(Parent), FCanvas(Width, Height, QImage::Format_RGB32) {
    FCanvas.fill(Qt::white);
    setFixedSize(Width, Height);
}

QImage& TPreviewImage::Canvas() {
    DrawPending();
    return FCanvas;
}

const QImage& TPreviewImage::Canvas() const {
    DrawPending();
    return FCanvas;
}

void TPreviewImage::Fill(const QColor& Color) {
    FPending.clear();
    FPending.push_back([Color](QImage& Canvas) { Canvas.fill(Color); });
}

void TPreviewImage::Draw(std::function<void(QImage&)> Step) {
    // Each waiting step may hold a picture: a few wait at most.
    constexpr size_t MostPending = 8;
    if (FPending.size() >= MostPending) DrawPending();
    FPending.push_back(std::move(Step));
}

void TPreviewImage::DrawPending() const {
    // Taken first: a step never sees itself pending.
    const auto Steps = std::exchange(FPending, {});
    for (const auto& Step : Steps) Step(FCanvas);
}

void TPreviewImage::Refresh() {
    update();
}

void TPreviewImage::paintEvent(QPaintEvent*) {
    QPainter P(this);
    P.drawImage(0, 0, Canvas());
}

void TPreviewImage::mouseReleaseEvent(QMouseEvent* Event) {
    QWidget::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) emit Clicked();
}
