// A page of the window that scrolls when the window is too low for it, as it is on a small
// screen at a large font. Where there is room it asks for the page's whole size and looks like
// the page alone: no frame, no background of its own, no scroll bar.
#pragma once

#include <QScrollArea>

class PageScroller : public QScrollArea {
public:
    explicit PageScroller(QWidget* page, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // As wide as the page needs beside a scroll bar, and no higher than a scroll area needs.
    QSize minimumSizeHint() const override;
};
