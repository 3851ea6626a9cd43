#include "PreviewControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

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
