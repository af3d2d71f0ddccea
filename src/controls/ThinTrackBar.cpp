#include "ThinTrackBar.h"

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
