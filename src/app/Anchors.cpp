/*
 * Each placed control keeps its design rectangle, and its geometry is computed afresh from that
 * rectangle plus the reference's growth, so errors never add up over many resizes. place() stores
 * and positions a control at once; later the event filter has apply() run the stored items through
 * placeFor().
 */
#include "Anchors.h"

#include <QEvent>
#include <QWidget>

Anchors::Anchors(QWidget* container, QWidget* reference, QSize referenceDesignSize)
    : QObject(container), reference_(reference), referenceDesignSize_(referenceDesignSize) {
    container->installEventFilter(this);
}

void Anchors::place(QWidget* control, const QRect& design, AnchorSet anchors) {
    items_.push_back({control, design, anchors});
    control->setGeometry(placeFor(items_.back(), reference_->size() - referenceDesignSize_));
}

void Anchors::apply() {
    const QSize growth = reference_->size() - referenceDesignSize_;
    for (const Item& item : items_) {
        item.control->setGeometry(placeFor(item, growth));
    }
}

bool Anchors::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        apply();
    }
    // False lets the container handle its own resize as well.
    return false;
}

QRect Anchors::placeFor(const Item& item, QSize growth) const {
    // Before the window has its real size (while it is being built) nothing moves.
    if (!reference_->testAttribute(Qt::WA_Resized)) {
        growth = QSize(0, 0);
    }
    QRect r = item.design;
    const auto stretch = [](bool nearEdge, bool farEdge, int& pos, int& extent, int delta) {
        if (nearEdge && farEdge) {
            extent += delta;
        } else if (farEdge) {
            pos += delta;
        }
    };
    int x = r.x();
    int y = r.y();
    int w = r.width();
    int h = r.height();
    stretch(item.anchors.testFlag(Anchor::Left), item.anchors.testFlag(Anchor::Right), x, w,
            growth.width());
    stretch(item.anchors.testFlag(Anchor::Top), item.anchors.testFlag(Anchor::Bottom), y, h,
            growth.height());
    // A shrunken reference gives negative growth: a 50-pixel width stretched by -80 ends at 0, not
    // -30.
    return QRect(x, y, qMax(0, w), qMax(0, h));
}
