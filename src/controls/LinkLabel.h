// TLinkLabel: a label that works as a link. Navy text and the hand pointer; it reports clicks and
// the mouse entering and leaving, and the main window's one pair of hover handlers turns it red
// while the mouse is over it.
#pragma once

#include <QColor>
#include <QLabel>

class TLinkLabel : public QLabel {
    Q_OBJECT

public:
    static inline const QColor kNavy{0x00, 0x00, 0x80};
    static inline const QColor kRed{0xFF, 0x00, 0x00};

    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

    QColor fontColor() const;
    void setFontColor(const QColor& color);

signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};
