#include "PreviewControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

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
    // Groove and ticks first, then the selection over the groove, then the thumb on top.
    Opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &Opt, &P, this);
    const QRect Groove = style()->subControlRect(QStyle::CC_Slider, &Opt, QStyle::SC_SliderGroove, this);
    const QRect Handle = style()->subControlRect(QStyle::CC_Slider, &Opt, QStyle::SC_SliderHandle, this);
    if (FSelEnd > FSelStart && maximum() > minimum()) {
        // Positions of values are those of the thumb's centre.
        const int Span = Groove.width() - Handle.width();
        auto X = [&](int V) {
            return Groove.left() + Handle.width() / 2 +
                   QStyle::sliderPositionFromValue(minimum(), maximum(), V, Span, Opt.upsideDown);
        };
        const int X1 = X(FSelStart), X2 = X(FSelEnd);
        const int Mid = Groove.center().y();
        P.fillRect(QRect(QPoint(X1, Mid - 2), QPoint(X2, Mid + 2)), palette().color(QPalette::Highlight));
        P.setPen(palette().color(QPalette::WindowText));
        P.drawLine(X1, Mid - 5, X1, Mid + 5);
        P.drawLine(X2, Mid - 5, X2, Mid + 5);
    }
    if (FSliderVisible) {
        Opt.subControls = QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &Opt, &P, this);
    }
}

TPreviewImage::TPreviewImage(int Width, int Height, QWidget* Parent)
    : QLabel(Parent), FCanvas(Width, Height, QImage::Format_RGB32) {
    FCanvas.fill(Qt::white);
    setFixedSize(Width, Height);
    Refresh();
}

void TPreviewImage::Refresh() {
    setPixmap(QPixmap::fromImage(FCanvas));
}

void TPreviewImage::mouseReleaseEvent(QMouseEvent* Event) {
    QLabel::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) emit Clicked();
}
