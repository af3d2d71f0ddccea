#include "ThinTrackBar.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

TThinTrackBar::TThinTrackBar(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {
    setTickPosition(QSlider::NoTicks);
    // A classic vertical track bar has its minimum at the top, and the arrow keys move the
    // thumb the way they point.
    if (orientation == Qt::Vertical) {
        setInvertedAppearance(true);
        setInvertedControls(true);
    }
    // A plain channel: no part of it is filled up to the thumb as if a range were selected.
    QPalette p = palette();
    p.setColor(QPalette::Highlight, p.color(QPalette::Button));
    setPalette(p);
}

void TThinTrackBar::setMinimum(int min) {
    if (min <= maximum()) {
        QSlider::setMinimum(min);
    }
}

void TThinTrackBar::setMaximum(int max) {
    if (max >= minimum()) {
        QSlider::setMaximum(max);
    }
}

void TThinTrackBar::setRange(int min, int max) {
    if (min <= max) {
        QSlider::setRange(min, max);
    }
}

void TThinTrackBar::setMarkedSpan(double from, double to) {
    span_ = std::pair{from, to};
    update();
}

void TThinTrackBar::clearMarkedSpan() {
    span_.reset();
    update();
}

void TThinTrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    if (hasFocus()) {
        // The style shows no focus on a slider: a dotted frame in the text's colour, visible in
        // every style and theme, as on the links.
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (!span_ || maximum() <= minimum()) {
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    const int handleLength = horizontal ? handle.width() : handle.height();
    const int travel = (horizontal ? groove.width() : groove.height()) - handleLength;
    // Fractions of a step count: the positions are mapped at a finer scale.
    constexpr int kFine = 1000;
    const auto pixel = [&](double value) {
        const int v = static_cast<int>(
            std::lround(std::clamp(value, double(minimum()), double(maximum())) * kFine));
        return QStyle::sliderPositionFromValue(minimum() * kFine, maximum() * kFine, v, travel,
                                               option.upsideDown) +
               handleLength / 2;
    };
    const int from = pixel(span_->first);
    const int to = std::max(pixel(span_->second), from + 2);
    // The selection colour of the theme (our own palette hides it in the channel).
    QColor colour = QApplication::palette(this).color(QPalette::Highlight);
    colour.setAlpha(170);
    QPainter painter(this);
    const QPoint centre = groove.center();
    if (horizontal) {
        painter.fillRect(QRect(groove.x() + from, centre.y() - 3, to - from, 6), colour);
    } else {
        painter.fillRect(QRect(centre.x() - 3, groove.y() + from, 6, to - from), colour);
    }
}
