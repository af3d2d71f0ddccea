// The developer page (TabSheet1): every control at its place, in its first state. The page
// exists whether or not its tab is shown, and some of its controls show settings of the session
// (the MP3 bit-rate lists, the Ogg quality text, the encoder command line): BindDeveloperSettings
// wires those. The other handlers are wired elsewhere (ConnectDeveloperPage and the subsystems
// that own them).
#include <QStringList>

#include "Anchors.h"
#include "MainForm.h"
#include "util/Errors.h"

namespace {

template <class T>
T* named(T* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// Keeps the order of `rates`, so a list index is the position in the braces. The settings store
// such indexes, not rates, so reordering a list changes what a stored index means.
QStringList kbpsItems(std::initializer_list<int> rates) {
    QStringList items;
    for (int rate : rates) {
        items << QStringLiteral("%1 Kbps").arg(rate);
    }
    return items;
}

}  // namespace

// TabSheet1 and PageControl1 must exist already. The first texts and choices set here are
// placeholders for the controls that BindDeveloperSettings later fills from the session.
void TForm1::BuildDeveloperPage() {
    QWidget* page = TabSheet1;
    // The page owns this object as its parent, and resizes of the page trigger it, while the
    // growth is read from PageControl1.
    DeveloperPageAnchors =
        new Anchors(page, PageControl1, QSize(kPageControlWidth, kPageControlHeight));
    // Uses the default top-left anchors, so these controls stay put however large the page gets;
    // Button8 below passes its own anchors instead.
    const auto at = [this](QWidget* control, QRect place) {
        DeveloperPageAnchors->place(control, place);
    };
    // Labels size themselves to their captions.
    const auto label = [](QLabel* control, QPoint place) {
        // Labels need no entry in the anchors: fixed at the top left of their parent, they would
        // never move anyway.
        control->adjustSize();
        control->move(place);
    };
    // Single-line edits and drop-down lists keep the classic height.
    constexpr int kLineHeight = 21;

    btnOpen =
        named(new QPushButton(QStringLiteral("click here to open a file..."), page), "btnOpen");
    at(btnOpen, QRect(0, 0, 297, 25));

    lbTitle = named(new QLabel(page), "lbTitle");
    // Empty until a file is opened; room for a title then.
    at(lbTitle, QRect(24, 42, 280, 13));

    Label24 = named(new QLabel(QStringLiteral("za ogg quality"), page), "Label24");
    label(Label24, QPoint(184, 32));

    Edit4 = named(new QLineEdit(QStringLiteral("3"), page), "Edit4");
    at(Edit4, QRect(56, 32, 121, kLineHeight));

    gbReverb = named(new QGroupBox(QStringLiteral("Reverb"), page), "gbReverb");
    at(gbReverb, QRect(312, 4, 57, 105));
    tbrReverb = named(new QSlider(Qt::Vertical, gbReverb), "tbrReverb");
    tbrReverb->setRange(0, 20);
    tbrReverb->setValue(10);
    tbrReverb->setTickPosition(QSlider::NoTicks);
    // Minimum at the top, as on a classic vertical track bar.
    tbrReverb->setInvertedAppearance(true);
    // Goes with the inverted appearance: with the minimum at the top, the Up key has to lower the
    // value for the handle to move up. Without this line keys and handle would run in opposite
    // directions.
    tbrReverb->setInvertedControls(true);
    // Relative to gbReverb, its parent, so it follows the group box without being anchored itself.
    tbrReverb->setGeometry(8, 16, 33, 81);

    gbSoundfonf = named(new QGroupBox(QStringLiteral("Soundfonf"), page), "gbSoundfonf");
    at(gbSoundfonf, QRect(8, 56, 185, 49));
    lbSoundfont = named(new QLabel(QStringLiteral("no soundfont"), gbSoundfonf), "lbSoundfont");
    label(lbSoundfont, QPoint(8, 20));

    Button1 = named(new QPushButton(QStringLiteral("export wav"), page), "Button1");
    at(Button1, QRect(208, 56, 75, 25));

    Label2 = named(new QLabel(QStringLiteral("Label2"), page), "Label2");
    label(Label2, QPoint(8, 112));

    ScrollBar1 = named(new QScrollBar(Qt::Horizontal, page), "ScrollBar1");
    ScrollBar1->setRange(-12, 12);
    // With no page step the thumb takes its smallest size in the usual styles, and a step by page
    // leaves the value where it is.
    ScrollBar1->setPageStep(0);
    ScrollBar1->setValue(0);
    at(ScrollBar1, QRect(48, 110, 201, 17));

    Button6 = named(new QPushButton(QStringLiteral("get tempo"), page), "Button6");
    at(Button6, QRect(264, 112, 73, 33));

    FileListBox1 = named(new QListWidget(page), "FileListBox1");
    at(FileListBox1, QRect(0, 144, 145, 169));
    DirectoryListBox1 = named(new QListWidget(page), "DirectoryListBox1");
    at(DirectoryListBox1, QRect(168, 281, 145, 80));
    DriveComboBox1 = named(new TDriveComboBox(page), "DriveComboBox1");
    at(DriveComboBox1, QRect(224, 248, 145, kLineHeight));

    Button4 = named(new QPushButton(QStringLiteral("play"), page), "Button4");
    at(Button4, QRect(144, 224, 75, 25));
    Button5 = named(new QPushButton(QStringLiteral("stop"), page), "Button5");
    at(Button5, QRect(144, 256, 75, 25));

    ComboBox8 = named(new QComboBox(page), "ComboBox8");
    ComboBox8->addItems(kbpsItems({320, 256, 192, 160, 128, 112, 96, 80, 64, 48, 32}));
    // Counted from 0, index 4 is 128 Kbps here; index 1 in the shorter list of ComboBox9 is 128
    // Kbps too.
    ComboBox8->setCurrentIndex(4);
    at(ComboBox8, QRect(152, 152, 145, kLineHeight));
    ComboBox9 = named(new QComboBox(page), "ComboBox9");
    ComboBox9->addItems(kbpsItems({160, 128, 112, 96, 80, 64, 48, 32, 24, 16, 8}));
    ComboBox9->setCurrentIndex(1);
    at(ComboBox9, QRect(152, 184, 145, kLineHeight));

    Memo1 = named(new QPlainTextEdit(page), "Memo1");
    // One rate per line, 14 lines in all: the rates of both lists above without the duplicates.
    Memo1->setPlainText(
        kbpsItems({320, 256, 192, 160, 128, 112, 96, 80, 64, 48, 32, 24, 16, 8}).join(u'\n'));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    at(Memo1, QRect(376, 32, 177, 305));

    Button8 = named(new QPushButton(QStringLiteral("Button8"), page), "Button8");
    // Tied to the bottom edge: when the page control is 50 pixels taller than its design, y goes
    // from 322 to 372.
    DeveloperPageAnchors->place(Button8, QRect(0, 322, 75, 25), Anchor::Left | Anchor::Bottom);

    ScrollBar2 = named(new QScrollBar(Qt::Horizontal, page), "ScrollBar2");
    ScrollBar2->setRange(25, 200);
    ScrollBar2->setPageStep(0);
    ScrollBar2->setValue(100);
    at(ScrollBar2, QRect(320, 336, 121, 25));

    Edit3 = named(new QLineEdit(QStringLiteral("Edit3"), page), "Edit3");
    at(Edit3, QRect(0, 368, 425, kLineHeight));
}

// Run this after BuildDeveloperPage and once `session` is set. Data flows both ways: user input
// goes into the session, and the session's change signals bring the stored values back into the
// controls.
void TForm1::BindDeveloperSettings() {
    using quillon::session::ConversionSettings;
    // Edits a copy of the current settings and hands it back whole, so the fields an edit does not
    // touch keep their values.
    const auto change = [this](const std::function<void(ConversionSettings&)>& edit) {
        ConversionSettings s = session->settings();
        edit(s);
        session->setSettings(s);
    };
    // activated fires only for a choice made by the user, not for setCurrentIndex, so refreshing
    // the lists in `show` cannot write back into the settings.
    connect(ComboBox8, &QComboBox::activated, this, [change](int index) {
        change([index](ConversionSettings& s) { s.mp3HighBitrateIndex = index; });
    });
    connect(ComboBox9, &QComboBox::activated, this, [change](int index) {
        change([index](ConversionSettings& s) { s.mp3LowBitrateIndex = index; });
    });
    // A text that is no number changes nothing; a number beyond -1..10 is taken at the nearest
    // end, which the text then shows.
    connect(Edit4, &QLineEdit::textChanged, this, [change](const QString& text) {
        // textChanged comes with every keystroke, so half-typed text, such as an emptied field, is
        // normal here. The exception ends in the empty catch and the last valid quality stays in
        // force.
        try {
            const int quality = StrToInt(text);
            change([quality](ConversionSettings& s) { s.setOggQuality(quality); });
        } catch (const EConvertError&) {
        }
    });
    // Also sent at every keystroke, so the session sees partly typed commands.
    connect(Edit3, &QLineEdit::textChanged, session, &quillon::session::Session::setEncoderCommand);

    const auto show = [this] {
        const ConversionSettings& s = session->settings();
        // An index past the end of the list becomes -1, which shows no choice: with 11 entries, 10
        // picks the last one and 11 leaves the box blank.
        ComboBox8->setCurrentIndex(
            s.mp3HighBitrateIndex < ComboBox8->count() ? s.mp3HighBitrateIndex : -1);
        ComboBox9->setCurrentIndex(s.mp3LowBitrateIndex < ComboBox9->count() ? s.mp3LowBitrateIndex
                                                                             : -1);
        const QString quality = QString::number(s.oggQuality);
        // Setting the text again would throw the cursor to the end and clear the undo history
        // while the user types. When the texts do differ, setText runs the handler above once
        // more, but it then stores the number just shown, so the exchange settles.
        if (Edit4->text() != quality) {
            Edit4->setText(quality);
        }
    };
    // Loads the stored values once at the start; after that, settingsChanged does it.
    show();
    connect(session, &quillon::session::Session::settingsChanged, this, show);
    connect(session, &quillon::session::Session::encoderCommandChanged, this,
            [this](const QString& command) {
                // The command may be coming back from typing in this very field, so an equal text
                // is left alone to keep the cursor in its place.
                if (Edit3->text() != command) {
                    Edit3->setText(command);
                }
            });
}
