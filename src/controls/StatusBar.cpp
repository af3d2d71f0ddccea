#include "StatusBar.h"

TStatusBar::TStatusBar(std::initializer_list<int> panelWidths, QWidget* parent)
    : QStatusBar(parent) {
    int left = static_cast<int>(panelWidths.size());
    for (int width : panelWidths) {
        auto* label = new QLabel(this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setIndent(2);
        --left;
        if (left > 0) {
            label->setFixedWidth(width);
            addWidget(label);
        } else {
            // Takes what is left of the bar; a long text is cut rather than widening it.
            label->setMinimumWidth(width);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            addWidget(label, 1);
        }
        panels_.push_back(label);
    }
}
