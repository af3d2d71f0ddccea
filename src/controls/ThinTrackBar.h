// TThinTrackBar: the slider used for position, tempo, volume and Ogg quality. It behaves like
// the classic track bar the handlers were written against:
// - setting the position clamps it into Min..Max;
// - a Max below Min (or a Min above Max) is ignored, the range stays as it was;
// - narrowing the range clamps the position;
// - valueChanged (the change event) fires only when the position really changes;
// - vertical bars have their minimum at the top;
// - Tag is 1 while the program itself moves the slider, and the change handlers then do nothing.
// It can also paint a marked span over its channel (the preview's loop).
#pragma once

#include <QSlider>
#include <optional>
#include <utility>

class TThinTrackBar : public QSlider {
    Q_OBJECT

public:
    explicit TThinTrackBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // 1 while the program moves the slider itself; read by the change handlers.
    int Tag = 0;

    int position() const { return value(); }
    void setPosition(int position) { setValue(position); }
    int min() const { return minimum(); }
    int max() const { return maximum(); }
    void setMin(int min) { setMinimum(min); }
    void setMax(int max) { setMaximum(max); }

    // These hide QAbstractSlider's, which would move the other bound to fit instead of ignoring
    // an impossible range.
    void setMinimum(int min);
    void setMaximum(int max);
    void setRange(int min, int max);

    // A span of the range painted over the channel, in the slider's units (fractions allowed);
    // from == to paints a single mark.
    void setMarkedSpan(double from, double to);
    void clearMarkedSpan();
    std::optional<std::pair<double, double>> markedSpan() const { return span_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::pair<double, double>> span_;
};
