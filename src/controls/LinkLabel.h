// TLinkLabel: a label that works as a link. Link-coloured text from the palette (readable on light
// and dark themes) and the hand pointer; it reports clicks and the mouse entering and leaving,
// and the main window's one pair of hover handlers turns it red while the mouse is over it. It
// takes the focus by Tab, shows a focus mark, and acts on Enter and Space as on a click.
#pragma once

#include <QColor>
#include <QLabel>

class TLinkLabel : public QLabel {
    Q_OBJECT

public:
    static inline const QColor kRed{0xFF, 0x00, 0x00};

    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

    QColor fontColor() const;
    void setFontColor(const QColor& color);
    // The colour while the mouse is elsewhere: the palette's link colour.
    QColor restColor() const;

signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool pressed_ = false;
};
