// The waveform of the file in the preview, between the pages and the player bar: it shows the
// position and the loop's span; a click seeks, dragging an edge of the span moves A or B,
// dragging elsewhere sets a new span, and the wheel zooms around the pointer (+, - and 0 when it
// has the focus). It shows the preview player and tells it what the user did.
#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>

#include "preview/core/Waveform.h"

namespace quillon::preview {
class PreviewPlayer;
}

class WaveformStrip : public QWidget {
    Q_OBJECT

public:
    explicit WaveformStrip(quillon::preview::PreviewPlayer& player, QWidget* parent = nullptr);

    quillon::preview::WaveformBuilder& builder() { return builder_; }
    // The file seconds shown, from the left edge to the right one.
    double viewStart() const { return viewStart_; }
    double viewSeconds() const;
    // The x of a file second in the strip, and the file second at an x.
    double xOf(double seconds) const;
    double secondsAt(double x) const;
    // Zooms by `factor` (above 1: in) keeping the file second at `x` where it is.
    void zoom(double factor, double x);
    void showWhole();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Drag { None, Pending, Start, End, NewSpan };
    void fileNamed();
    double length() const;
    void clampView();

    quillon::preview::PreviewPlayer& player_;
    quillon::preview::WaveformBuilder builder_;
    QTimer repaint_;
    double viewStart_ = 0;
    double viewLength_ = 0;  // 0: the whole file
    Drag drag_ = Drag::None;
    double pressX_ = 0;
    double anchor_ = 0;  // file seconds where a new span's drag began
};
