// Anchors: keeps controls placed in pixels at fixed distances from the edges they are anchored
// to while their container grows. A control anchored left and right (or top and bottom)
// stretches; one anchored right (or bottom) only moves with that edge.
//
// The growth is measured on a reference widget against its design size: the window itself for
// its own controls, the page control for controls on a page (a page grows exactly as much as the
// page control that holds it).
#pragma once

#include <QFlags>
#include <QObject>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

enum class Anchor {
    Left = 1,
    Top = 2,
    Right = 4,
    Bottom = 8,
};
Q_DECLARE_FLAGS(AnchorSet, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(AnchorSet)

class Anchors : public QObject {
public:
    static constexpr AnchorSet kTopLeft{Anchor::Left | Anchor::Top};

    // Places the controls on `container` (or on widgets inside it that do not grow) as
    // `reference` grows beyond `referenceDesignSize`.
    Anchors(QWidget* container, QWidget* reference, QSize referenceDesignSize);

    // Puts `control` at its design place and keeps it anchored from now on.
    void place(QWidget* control, const QRect& design, AnchorSet anchors = kTopLeft);

    // Re-places every control for the reference's current size.
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QWidget* control;
        QRect design;
        AnchorSet anchors;
    };
    QRect placeFor(const Item& item, QSize growth) const;

    QWidget* reference_;
    QSize referenceDesignSize_;
    std::vector<Item> items_;
};
