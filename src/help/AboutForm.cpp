/*
 * Draws the About dialog's picture, lays the product's texts and a Close button over it at fixed
 * pixel positions, and runs the dialog modally. The constructor paints the picture once into a
 * pixmap, picks a font that fits, then builds the labels with it. A click on the button or the web
 * address reaches a handler that ends in close(), which makes ShowModal return.
 */
#include "AboutForm.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "controls/Guard.h"

// Set by the constructor, so it points at the dialog built last.
TForm4* Form4 = nullptr;

namespace {

// Sizes the dialog, panel and pixmap alike. The drawing below uses absolute coordinates, so
// another value would crop or pad the picture, not scale it.
constexpr int kSide = 333;

// The dialog's texts keep their places, so the font is the largest (up to 11 pixels) with which
// each text still ends inside the dialog; fonts differ in width from one desktop to another.
QFont dialogFont(const std::vector<std::pair<int, QString>>& texts) {
    // Each pair holds a text's left edge and the text. With the 3-pixel margin, a text starting at
    // 171 may be 159 pixels wide. If nothing fits even at 8 pixels, the font stays at 8.
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("Sans Serif")});
    for (int pixels = 11; pixels >= 8; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        const bool fits = std::all_of(texts.begin(), texts.end(), [&](const auto& text) {
            return text.first + metrics.horizontalAdvance(text.second) <= kSide - 3;
        });
        if (fits) {
            break;
        }
    }
    return font;
}

}  // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A release after dragging off the label does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

// Paints from back to front, so the order of the blocks matters: the cards come last to cover
// whatever lies under the texts. QPixmap needs a running QGuiApplication.
QPixmap AboutArtwork() {
    QPixmap picture(kSide, kSide);
    picture.fill(Qt::black);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    // A deep night-blue glow rising from the lower left.
    QRadialGradient glow(QPointF(80, 250), 260);
    glow.setColorAt(0.0, QColor(24, 58, 110));
    glow.setColorAt(0.6, QColor(8, 20, 44));
    glow.setColorAt(1.0, Qt::black);
    p.fillRect(picture.rect(), glow);

    // Sound rings spreading from a point, as from a speaker.
    const QPointF source(70, 230);
    // Rings grow and fade outwards: the first has radius 22 and alpha 130, the sixth radius 132
    // and alpha 30. drawArc counts in sixteenths of a degree, so each arc runs from 20 to 160
    // degrees, over the top.
    for (int i = 1; i <= 6; ++i) {
        QColor ring(90, 170, 230, 150 - i * 20);
        p.setPen(QPen(ring, 2.0));
        const double r = 22.0 * i;
        p.drawArc(QRectF(source.x() - r, source.y() - r, 2 * r, 2 * r), 20 * 16, 140 * 16);
    }

    // A waveform whose tempo quickens from left to right: what the program does to music.
    QPainterPath wave;
    for (int x = 10; x <= 323; ++x) {
        const double t = (x - 10) / 313.0;
        const double envelope = std::sin(std::numbers::pi * t);
        // The slope of 3t + 4t² is 3 + 8t, so the rate climbs from 3 to 11 cycles per width, 7
        // cycles in all. The envelope is zero at both ends, so the wave starts and finishes on y =
        // 165.
        const double phase = 2 * std::numbers::pi * (3.0 * t + 4.0 * t * t);
        const double y = 165 + 38 * envelope * std::sin(phase);
        if (x == 10) {
            wave.moveTo(x, y);
        } else {
            wave.lineTo(x, y);
        }
    }
    QLinearGradient waveColour(10, 0, 323, 0);
    waveColour.setColorAt(0.0, QColor(60, 200, 200));
    waveColour.setColorAt(1.0, QColor(250, 160, 60));
    p.setPen(QPen(QBrush(waveColour), 2.5));
    p.drawPath(wave);

    // A quill, nib down on the waveform.
    QPainterPath quill;
    quill.moveTo(150, 190);
    quill.cubicTo(170, 140, 215, 95, 262, 78);
    quill.cubicTo(238, 112, 205, 150, 150, 190);
    QLinearGradient feather(150, 190, 262, 78);
    feather.setColorAt(0.0, QColor(230, 230, 240));
    feather.setColorAt(1.0, QColor(170, 190, 230));
    p.setPen(QPen(QColor(210, 220, 245), 1.0));
    // Set only after the wave is drawn; with a brush active, drawPath would have filled the wave
    // too.
    p.setBrush(feather);
    p.drawPath(quill);
    p.setPen(QPen(QColor(120, 130, 160), 1.2));
    p.drawLine(QPointF(150, 190), QPointF(240, 100));

    // Pale cards behind the texts, so window-coloured text reads on the dark picture.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(236, 241, 248, 235));
    // The cards are matched by hand to the label positions in the constructor: this one spans y 9
    // to 61 for tops 14, 29 and 44, the next y 264 to 300 for tops 269 and 285.
    p.drawRoundedRect(QRectF(164, 9, 163, 52), 6, 6);
    p.drawRoundedRect(QRectF(208, 264, 119, 36), 6, 6);
    return picture;
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    Form4 = this;
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(kSide, kSide);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    // Assigned here, so a replacement has to be set after construction.
    UrlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, kSide, kSide);
    Panel1->setFrameShape(QFrame::NoFrame);

    // Created before the labels and the button, because later siblings stack above earlier ones.
    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, kSide, kSide);
    Image1->setPixmap(AboutArtwork());

    const QString title = QStringLiteral("Quillon Audio Converter");
    const QString version = QStringLiteral("(Version 1.5        June,2008)");
    const QString address = QString::fromLatin1(kProductWebAddress);
    const QString mp3 = QStringLiteral("Mp3 encoding by LAME");
    const QString ogg = QStringLiteral("Ogg encoding by Vorbis");
    // Must precede the labels, which inherit this font and are sized from it. The left edges
    // repeat those passed to label() below.
    setFont(dialogFont({{171, title}, {171, version}, {171, address}, {215, mp3}, {215, ogg}}));

    const auto label = [](auto* widget, const char* name, int left, int top, const QString& text) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setText(text);
        widget->move(left, top);
        widget->adjustSize();
        return widget;
    };
    // The text colour is the dialog's window text; the artwork keeps a light card behind it.
    Label1 =
        label(new QLabel(Panel1), "Label1", 171, 14, QStringLiteral("Quillon Audio Converter"));
    Label3 = label(new QLabel(Panel1), "Label3", 171, 29,
                   QStringLiteral("(Version 1.5        June,2008)"));
    Label2 =
        label(new TClickLabel(Panel1), "Label2", 171, 44, QString::fromLatin1(kProductWebAddress));
    // Works on a copy of the label's palette, so only the link turns blue.
    QPalette blue = Label2->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    Label2->setPalette(blue);
    Label2->setCursor(Qt::PointingHandCursor);
    Label4 = label(new QLabel(Panel1), "Label4", 215, 269, mp3);
    Label5 = label(new QLabel(Panel1), "Label5", 215, 285, ogg);

    BitBtn1 = new QPushButton(QStringLiteral("Close"), Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(254, 302, 75, 25);
    BitBtn1->setFocusPolicy(Qt::ClickFocus);

    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BitBtn1Click(BitBtn1); }); });
    connect(Label2, &TClickLabel::clicked, this,
            [this] { RunGuarded([this] { Label2Click(Label2); }); });
}

// Blocks until the dialog closes. Both handlers use close(), which QDialog treats as a rejection,
// so the result does not tell them apart.
int TForm4::ShowModal() {
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

void TForm4::BitBtn1Click(QObject*) {
    close();
}

void TForm4::Label2Click(QObject*) {
    // Whether a browser came up is not examined: the dialog closes either way.
    if (UrlOpener) {
        UrlOpener(QUrl(QString::fromLatin1(kProductWebAddress)));
    }
    close();
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget()) {
        // Done at each show, after the base class, which may place the dialog itself. An owner
        // frame with left 100 and width 1000 gives x = 100 + 500 - 166 = 434.
        const QRect main = owner->window()->frameGeometry();
        move(main.left() + main.width() / 2 - width() / 2,
             main.top() + main.height() / 2 - height() / 2);
    }
}
