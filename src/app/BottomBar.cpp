// The controls below the pages: player buttons, position, volume, tempo and key, the status bar,
// the "Help" and "About" links, the position clock and the file dialog. Their behaviour is wired
// by the player (ConnectPlayer) and the help (ConnectDeveloperPage and the links' clicks).
#include <QStringList>

#include "Anchors.h"
#include "MainForm.h"
#include "util/PracticeLoop.h"

namespace {

const AnchorSet kLeftBottom = Anchor::Left | Anchor::Bottom;
const AnchorSet kRightBottom = Anchor::Right | Anchor::Bottom;

// Returns the control, so creating and naming it fit in one expression. The object name matters
// beyond debugging: NameControls finds controls by it.
template <class T>
T* named(T* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// A label sized to its caption, the way the window's labels size themselves.
template <class Label>
Label* autoSized(Label* label, QPoint place) {
    // The size is taken before the move and is not registered with an Anchors, so such a label
    // stays fixed inside its parent.
    label->adjustSize();
    label->move(place);
    return label;
}

}  // namespace

// FormAnchors must exist before this runs. The rectangles handed to it are design coordinates of
// the window, and it moves or stretches them as the window grows.
void TForm1::BuildBottomBar() {
    Panel5 = named(new QWidget(this), "Panel5");
    // See-through: where the tab row runs under it, the tabs stay visible.
    FormAnchors->place(Panel5, QRect(408, 0, 155, 19), Anchor::Top | Anchor::Right);
    // Both links are placed relative to Panel5, not the window: x 91 here is 408 + 91 = 499 in the
    // design. Only the panel is anchored, and it carries them along with the right edge.
    Label6 = named(new TLinkLabel(QStringLiteral("Help"), Panel5), "Label6");
    autoSized(Label6, QPoint(91, 4));
    Label10 = named(new TLinkLabel(QStringLiteral("About"), Panel5), "Label10");
    autoSized(Label10, QPoint(123, 4));

    BitBtn10 = named(new QPushButton(QStringLiteral("Play"), this), "BitBtn10");
    FormAnchors->place(BitBtn10, QRect(8, 439, 75, 25), kLeftBottom);
    BitBtn11 = named(new QPushButton(QStringLiteral("Stop"), this), "BitBtn11");
    FormAnchors->place(BitBtn11, QRect(96, 439, 75, 25), kLeftBottom);

    // The practice loop, between Stop and the volume: A, B, clear, and the speed-up switch.
    const auto loopButton = [this](const char* name, const QString& text, int x, int width) {
        auto* button = named(new QPushButton(text, this), name);
        // Reachable with Tab, but a mouse click does not take the keyboard focus away from the
        // control that has it.
        button->setFocusPolicy(Qt::TabFocus);
        FormAnchors->place(button, QRect(x, 439, width, 25), kLeftBottom);
        return button;
    };
    // The x positions leave one pixel between neighbours: A covers 176 to 199, B starts at 201.
    // The last button ends at 251 + 38 = 289, just before the volume label at 294, so a wider
    // button needs the others moved.
    LoopA = loopButton("LoopA", QStringLiteral("A"), 176, 24);
    LoopA->setToolTip(QStringLiteral("Loop from here (A)"));
    LoopB = loopButton("LoopB", QStringLiteral("B"), 201, 24);
    LoopB->setToolTip(QStringLiteral("Loop up to here (B)"));
    LoopClear = loopButton("LoopClear", QStringLiteral("\u00D7"), 226, 24);
    LoopClear->setToolTip(QStringLiteral("Clear the loop (C)"));
    // Without this, NameControls would use the caption, and a screen reader would read out the
    // multiplication sign. It leaves names that are already set alone.
    LoopClear->setAccessibleName(QStringLiteral("Clear the loop"));
    LoopClear->setEnabled(false);
    {
        using namespace quillon::practice;
        // Caption and tooltip are built from the option defaults, so they follow a change there.
        // In the caption only %1 is replaced and the last percent sign stays: a step of 5 reads
        // "+5%".
        const int step = option(OptionId::SpeedUpStep).defaultValue;
        const int limit = option(OptionId::SpeedUpLimit).defaultValue;
        LoopSpeedUp = loopButton("LoopSpeedUp", QStringLiteral("+%1%").arg(step), 251, 38);
        LoopSpeedUp->setCheckable(true);
        LoopSpeedUp->setChecked(option(OptionId::SpeedUp).defaultValue != 0);
        LoopSpeedUp->setToolTip(QStringLiteral("Speed up the loop: each pass %1% faster, up to %2%")
                                    .arg(step)
                                    .arg(limit));
        LoopSpeedUp->setAccessibleName(QStringLiteral("Speed up the loop"));
    }

    ThinTrackBar1 = named(new TThinTrackBar(Qt::Horizontal, this), "ThinTrackBar1");
    ThinTrackBar1->setRange(0, 100);
    ThinTrackBar1->setPosition(0);
    FormAnchors->place(ThinTrackBar1, QRect(1, 465, 290, 23), kLeftBottom);

    // `widest` is the longest caption the label will show; it gets room for that from the start.
    const auto placeLabel = [this](TLinkLabel* label, QPoint place, const QString& widest = {}) {
        // Without a `widest` text, room is just 2 pixels and the label's own width wins. The width
        // has to be right now, because Anchors sets this same rectangle again at every resize and
        // would cut back a label that had grown since.
        label->adjustSize();
        const int room = label->fontMetrics().horizontalAdvance(widest) + 2;
        FormAnchors->place(label, QRect(place, QSize(qMax(label->width(), room), label->height())),
                           kRightBottom);
        return label;
    };
    Label27 =
        placeLabel(named(new TLinkLabel(QStringLiteral("Vol"), this), "Label27"), QPoint(294, 456));

    ThinTrackBar4 = named(new TThinTrackBar(Qt::Vertical, this), "ThinTrackBar4");
    ThinTrackBar4->setRange(0, 100);
    ThinTrackBar4->setPosition(50);
    FormAnchors->place(ThinTrackBar4, QRect(317, 434, 25, 56), kRightBottom);

    Label1 = placeLabel(named(new TLinkLabel(QStringLiteral("Tempo 100%"), this), "Label1"),
                        QPoint(342, 470), QStringLiteral("Tempo 200%"));
    Label9 =
        placeLabel(named(new TLinkLabel(QStringLiteral("Key"), this), "Label9"), QPoint(386, 440));

    ComboBox4 = named(new QComboBox(this), "ComboBox4");
    // The order fixes the meaning of the index: index = shift + 12, so 0 is an octave down, 12 the
    // original key and 24 an octave up. An entry added or removed in the middle would shift the
    // keys after it.
    QStringList keys;
    keys << QStringLiteral("-12 (Octave down)");
    for (int shift = -11; shift <= -2; ++shift) {
        keys << QStringLiteral("%1 semitones").arg(shift);
    }
    keys << QStringLiteral("-1 semitone") << QStringLiteral("Original Key")
         << QStringLiteral("+1 semitone");
    // The plus sign is written out because arg() prints a positive number without one.
    for (int shift = 2; shift <= 11; ++shift) {
        keys << QStringLiteral("+%1 semitones").arg(shift);
    }
    keys << QStringLiteral("+12 (Octave up)");
    ComboBox4->addItems(keys);
    // Index 12 is shift 0, the original key.
    ComboBox4->setCurrentIndex(12);
    // All 25 entries can show at once, without scrolling.
    ComboBox4->setMaxVisibleItems(keys.size());
    FormAnchors->place(ComboBox4, QRect(416, 436, 145, 21), kRightBottom);

    ThinTrackBar2 = named(new TThinTrackBar(Qt::Horizontal, this), "ThinTrackBar2");
    // Starts at 100, in step with the "Tempo 100%" caption given to Label1 above; the upper end,
    // 200, is also the widest caption that label has room for.
    ThinTrackBar2->setRange(50, 200);
    ThinTrackBar2->setPosition(100);
    FormAnchors->place(ThinTrackBar2, QRect(409, 466, 159, 21), kRightBottom);

    StatusBar1 = named(new TStatusBar({80, 80, 50}, this), "StatusBar1");
    // Anchored left and right it stretches with the window; its top at kDesignHeight - 19 with a
    // height of 19 makes it touch the bottom edge.
    FormAnchors->place(StatusBar1, QRect(0, kDesignHeight - 19, kDesignWidth, 19),
                       Anchor::Left | Anchor::Right | Anchor::Bottom);

    Timer1 = named(new QTimer(this), "Timer1");
    // Only the interval is set here; the timer is not started.
    Timer1->setInterval(1000);

    OpenDialog2 = named(new QFileDialog(this), "OpenDialog2");
    OpenDialog2->setNameFilter(
        QStringLiteral("Supported Audio files (*.mp3 *.wav *.ogg *.wma *.aac *.mp4 *.m4a *.mp2)"));
    // Several files can be picked in one go, so whoever reads the result has to expect a list.
    OpenDialog2->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog2->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog2->setSizeGripEnabled(true);
}
