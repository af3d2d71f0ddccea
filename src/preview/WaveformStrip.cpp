/*
 * Draws the waveform with the loop and the position over it, and turns mouse, wheel and keys into
 * seeks, loop points and zoom. The loop and the position stay in the player and are read again at
 * each paint, so its signals only need to ask for a repaint. The strip itself keeps the view, as a
 * start and a length in file seconds, and the state of the current drag. Painting and input share
 * the same two conversions, xOf and secondsAt, and so agree on where a second lies. A press sets
 * the drag state, moves act on it and the release ends it.
 */
#include "WaveformStrip.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "controls/Guard.h"
#include "preview/core/PreviewPlayer.h"

using quillon::preview::PreviewPlayer;
using quillon::preview::WaveformPeaks;

namespace {

// How near an edge of the span a press takes that edge, in pixels.
constexpr double kGrip = 5.0;
// A press that moves less than this is a click.
constexpr double kClickSlop = 3.0;
// The narrowest view, in seconds.
constexpr double kNarrowest = 0.5;

}  // namespace

WaveformStrip::WaveformStrip(PreviewPlayer& player, QWidget* parent)
    : QWidget(parent), player_(player) {
    setObjectName(QStringLiteral("Waveform"));
    setAccessibleName(QStringLiteral("Waveform"));
    setAccessibleDescription(
        QStringLiteral("Click to go there; drag to set the loop, or an edge of the loop to move "
                       "A or B; plus and minus zoom, 0 shows the whole file"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is down, and the cursor could not change
    // over an edge of the loop.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&builder_, &quillon::preview::WaveformBuilder::grew, this,
            qOverload<>(&QWidget::update));
    // The waveform is built from the moment the file is named, while the player still opens it;
    // it is drawn once the file's length is known.
    connect(&player_, &PreviewPlayer::openStarted, this,
            [this] { RunGuarded([this] { fileNamed(); }); });
    connect(&player_, &PreviewPlayer::lengthKnown, this, qOverload<>(&QWidget::update));
    connect(&player_, &PreviewPlayer::fileLoaded, this, qOverload<>(&QWidget::update));
    connect(&player_, &PreviewPlayer::loopChanged, this, qOverload<>(&QWidget::update));
    // The position line moves while the preview plays.
    repaint_.setInterval(100);
    // The timer runs all the time, but a tick repaints only while the strip is visible and the
    // preview plays. A change of position at any other time needs its own update().
    connect(&repaint_, &QTimer::timeout, this, [this] {
        if (isVisible() && player_.isPlaying()) {
            update();
        }
    });
    repaint_.start();
}

QSize WaveformStrip::sizeHint() const {
    return {300, qMax(48, fontMetrics().height() * 3)};
}

QSize WaveformStrip::minimumSizeHint() const {
    return {100, sizeHint().height()};
}

// Naming the same file again keeps its peaks and the zoom; another file starts from the whole
// view.
void WaveformStrip::fileNamed() {
    if (player_.file() != builder_.file()) {
        viewStart_ = 0;
        viewLength_ = 0;
        builder_.build(player_.file());
    }
    update();
}

// The measured length is in whole seconds, so a file of 12.4 s may count as 12 until the peaks are
// complete; the longer of the two is then used. A length of 0 or the -1000 of a failed measurement
// counts as none.
double WaveformStrip::length() const {
    const double measured = player_.lengthMs() > 0 ? player_.lengthMs() / 1000.0 : 0.0;
    return std::max(measured, builder_.peaks().complete ? builder_.peaks().seconds() : 0.0);
}

// Never 0, even before a length is known, because xOf divides by it.
double WaveformStrip::viewSeconds() const {
    return viewLength_ > 0 ? viewLength_ : std::max(length(), kNarrowest);
}

// Not limited to the strip: a second outside the view gives an x below 0 or beyond the width.
double WaveformStrip::xOf(double seconds) const {
    return (seconds - viewStart_) / viewSeconds() * width();
}

// The inverse of xOf, but held within the file, so a drag past either side gives a valid second.
// With 800 pixels showing 10 to 30 s, x 200 is 15 s.
double WaveformStrip::secondsAt(double x) const {
    return std::clamp(viewStart_ + x / std::max(1, width()) * viewSeconds(), 0.0,
                      std::max(length(), 0.0));
}

void WaveformStrip::clampView() {
    const double whole = std::max(length(), kNarrowest);
    // Done before the start is limited, since viewSeconds() reads viewLength_. Back at 0, the view
    // follows the length again if it grows.
    if (viewLength_ >= whole) {
        viewLength_ = 0;
    }
    viewStart_ = std::clamp(viewStart_, 0.0, whole - viewSeconds());
}

void WaveformStrip::zoom(double factor, double x) {
    // Taken before the view changes. With 800 pixels showing 0 to 40 s, a factor of 2 at x 200
    // holds second 10: the view becomes 20 s long and starts at 10 - 200 / 800 * 20 = 5. Near the
    // ends of the file clampView may still shift it.
    const double at = secondsAt(x);
    const double seconds = std::max(viewSeconds() / factor, kNarrowest);
    viewLength_ = seconds;
    viewStart_ = at - x / std::max(1, width()) * seconds;
    clampView();
    update();
}

void WaveformStrip::showWhole() {
    viewStart_ = 0;
    viewLength_ = 0;
    update();
}

void WaveformStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& colours = palette();
    p.fillRect(rect(), colours.color(QPalette::Base));
    const int h = height();
    const double middle = h / 2.0;
    // The loop's span behind the waveform.
    if (const std::optional<quillon::practice::Span> span = player_.loopSpan()) {
        QColor shade = colours.color(QPalette::Highlight);
        shade.setAlpha(70);
        const double a = xOf(span->start);
        const double b = xOf(span->end);
        p.fillRect(QRectF(a, 0, b - a, h), shade);
        p.setPen(colours.color(QPalette::Highlight));
        p.drawLine(QPointF(a, 0), QPointF(a, h));
        p.drawLine(QPointF(b, 0), QPointF(b, h));
    } else if (const std::optional<double> a = player_.loopStart()) {
        p.setPen(colours.color(QPalette::Highlight));
        p.drawLine(QPointF(xOf(*a), 0), QPointF(xOf(*a), h));
    }
    // One line per pixel column, from the lowest to the highest sample of its slices.
    const WaveformPeaks& peaks = builder_.peaks();
    p.setPen(colours.color(QPalette::Text));
    for (int x = 0; x < width() && peaks.slices() > 0 && length() > 0; ++x) {
        const auto first = static_cast<long>(
            std::floor((viewStart_ + x * viewSeconds() / width()) / WaveformPeaks::kSliceSeconds));
        auto last = static_cast<long>(std::floor((viewStart_ + (x + 1) * viewSeconds() / width()) /
                                                 WaveformPeaks::kSliceSeconds));
        // Zoomed in, a column can be narrower than a slice; it then draws the one it falls in.
        // Slices not built yet are skipped below.
        last = std::max(last, first + 1);
        if (first < 0 || first >= static_cast<long>(peaks.slices())) {
            continue;
        }
        // Starting from 0 makes each line touch the middle, so silence still leaves a mark there.
        float low = 0;
        float high = 0;
        for (long i = first; i < last && i < static_cast<long>(peaks.slices()); ++i) {
            low = std::min(low, peaks.low[static_cast<size_t>(i)]);
            high = std::max(high, peaks.high[static_cast<size_t>(i)]);
        }
        p.drawLine(QPointF(x + 0.5, middle - high * middle),
                   QPointF(x + 0.5, middle - low * middle));
    }
    // Where the preview stands.
    const double here = player_.fileSeconds();
    if (here >= 0) {
        p.setPen(QPen(colours.color(QPalette::Link), 1.5));
        p.drawLine(QPointF(xOf(here), 0), QPointF(xOf(here), h));
    }
    // A frame as the pages have, drawn as a focus frame while the strip has the focus.
    p.setPen(hasFocus() ? QPen(colours.color(QPalette::Highlight), 2)
                        : QPen(colours.color(QPalette::Mid), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void WaveformStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !player_.isLoaded()) {
        return;
    }
    RunGuarded([&] {
        const double x = event->position().x();
        pressX_ = x;
        drag_ = Drag::Pending;
        // A is tested first, so it wins when both edges are in reach: with A at x 100 and B at
        // 104, a press at 103 takes A.
        if (const std::optional<quillon::practice::Span> span = player_.loopSpan()) {
            if (std::abs(x - xOf(span->start)) <= kGrip) {
                drag_ = Drag::Start;
            } else if (std::abs(x - xOf(span->end)) <= kGrip) {
                drag_ = Drag::End;
            }
        }
        anchor_ = secondsAt(x);
    });
}

void WaveformStrip::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) {
        const std::optional<quillon::practice::Span> span = player_.loopSpan();
        const double x = event->position().x();
        const bool onEdge = span && (std::abs(x - xOf(span->start)) <= kGrip ||
                                     std::abs(x - xOf(span->end)) <= kGrip);
        setCursor(onEdge ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    RunGuarded([&] {
        const double x = event->position().x();
        const double at = secondsAt(x);
        // Read again at each move, so the edge that is not dragged comes from the player's present
        // loop.
        const std::optional<quillon::practice::Span> span = player_.loopSpan();
        switch (drag_) {
            case Drag::Pending:
                if (std::abs(x - pressX_) >= kClickSlop) {
                    drag_ = Drag::NewSpan;
                    // The new span begins at the press, not where the slop was passed; min and max
                    // let the drag go left as well.
                    player_.setLoopPoints(std::min(anchor_, at), std::max(anchor_, at));
                }
                break;
            case Drag::Start:
                if (span) {
                    player_.setLoopPoints(at, span->end);
                }
                break;
            case Drag::End:
                if (span) {
                    player_.setLoopPoints(span->start, at);
                }
                break;
            case Drag::NewSpan:
                player_.setLoopPoints(std::min(anchor_, at), std::max(anchor_, at));
                break;
            case Drag::None:
                break;
        }
    });
}

void WaveformStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    RunGuarded([&] {
        // A click: the preview goes there.
        if (drag_ == Drag::Pending) {
            player_.seekToFileSeconds(secondsAt(event->position().x()));
            // The timer does not repaint while the preview is paused or stopped.
            update();
        }
    });
    // Reset after any kind of drag, or later moves without a button would go on changing the loop.
    drag_ = Drag::None;
}

void WaveformStrip::wheelEvent(QWheelEvent* event) {
    // A wheel notch is 120 units. Two notches up zoom by 1.25 * 1.25 = 1.5625, and finer devices
    // give fractions of a notch.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) {
        RunGuarded([&] { zoom(std::pow(1.25, notches), event->position().x()); });
    }
    event->accept();
}

void WaveformStrip::keyPressEvent(QKeyEvent* event) {
    // Keys zoom around the position line, or the middle when there is no position. If the line is
    // out of view, the clamp below takes the nearer side of the strip.
    const double here = player_.fileSeconds() >= 0 ? xOf(player_.fileSeconds()) : width() / 2.0;
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            RunGuarded([&] { zoom(2.0, std::clamp(here, 0.0, double(width()))); });
            break;
        case Qt::Key_Minus:
            RunGuarded([&] { zoom(0.5, std::clamp(here, 0.0, double(width()))); });
            break;
        case Qt::Key_0:
            showWhole();
            break;
        default:
            QWidget::keyPressEvent(event);
    }
}
