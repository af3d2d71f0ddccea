/*
 * Lets the user edit the session's conversion settings, with the session holding the values and
 * the controls only mirroring them. A control's signal goes to change(), which edits a copy of the
 * settings and hands it back to the session; the session's settingsChanged signal runs
 * showSettings(), which writes the values into the controls. While it does so, showing_ is true
 * and change() returns at once, so showing a value never stores it. enableFolder() and
 * enableLoudness() keep dependent controls in step with the choices they depend on.
 */
#include "DestinationPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "controls/BitBtn.h"
#include "controls/Boxes.h"
#include "session/Session.h"

using quillon::convert::ReplayGainMode;
using quillon::session::ConversionSettings;
using quillon::session::Destination;

namespace {

// The ReplayGain list's entries, in its order.
constexpr ReplayGainMode kReplayGainModes[] = {ReplayGainMode::Auto, ReplayGainMode::Track,
                                               ReplayGainMode::Album, ReplayGainMode::Off};

// The text has to be readable by parseLufs, as list entries and the edit field are parsed back:
// -16.0 gives "-16 LUFS", -14.5 gives "-14.5 LUFS".
QString lufsText(double lufs) {
    return QString::number(lufs) + QStringLiteral(" LUFS");
}

// "-16 LUFS", "-16", "-14.5 lufs": the number; nothing for anything else or beyond -50..0.
std::optional<double> parseLufs(QString text) {
    text = text.trimmed();
    // The unit is optional and cut off first; the second trim below removes the space before it,
    // so "-16 lufs" becomes "-16 " and then "-16".
    if (text.endsWith(QLatin1String("LUFS"), Qt::CaseInsensitive)) {
        text.chop(4);
    }
    bool ok = false;
    // A typographic minus sign (U+2212) counts as a hyphen. The conversion ignores the user's
    // locale, so "-14,5" with a comma fails.
    const double lufs = text.trimmed().replace(QChar(0x2212), u'-').toDouble(&ok);
    // Both limits are themselves allowed. A forgotten sign is refused, not corrected: "16" is
    // above 0 and yields nothing.
    if (!ok || lufs < -50.0 || lufs > 0.0) {
        return std::nullopt;
    }
    return lufs;
}

// Returns the control with its own type, so that creating, naming and storing it fit in one
// expression.
template <class T>
T* named(T* control, const char* name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

}  // namespace

// The controls are created without a parent; installing the layouts on group_, loudnessGroup_ and
// the page gives them one, and with it an owner. A control left out of every layout would be
// neither shown nor deleted with the page.
DestinationPage::DestinationPage(quillon::session::Session& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    heading_ = named(new QLabel(QStringLiteral("Step 3: Choose destination folder")), "Label4");
    QFont headingFont = heading_->font();
    headingFont.setBold(true);
    heading_->setFont(headingFont);

    group_ = named(new QGroupBox(QStringLiteral("Destination folder")), "GroupBox1");
    besideSourceButton_ =
        named(new QRadioButton(QStringLiteral("Same as file's source folder")), "RadioButton1");
    otherFolderButton_ = named(new QRadioButton(QStringLiteral("Other folder")), "RadioButton2");
    folderEdit_ = named(new QLineEdit, "Edit1");
    // Typing is ruled out, so the text changes only through browse() and showSettings().
    folderEdit_->setReadOnly(true);
    browseButton_ = named(new TBitBtn(QStringLiteral("Browse")), "BitBtn1");
    keepFoldersBox_ =
        named(new QCheckBox(QStringLiteral("Keep the folders of added folders")), "KeepFolders");
    keepFoldersBox_->setToolTip(
        QStringLiteral("A file added with its folder keeps its path below that folder: the "
                       "tracks of each album stay in a folder of their own."));
    overwriteBox_ = named(new QCheckBox(QStringLiteral("Overwrite existing files")), "CheckBox1");
    copyTagsBox_ = named(new QCheckBox(QStringLiteral("Copy tags and cover art")), "CheckBox2");
    originalsNote_ = named(
        new QLabel(QStringLiteral("This program will NEVER delete/overwrite original files!")),
        "Label7");
    sameFormatNote_ = named(
        new QLabel(QStringLiteral(
            "For conversion to same file format (mp3->mp3 with different tempo for example) "
            "please choose \"other folder\" option for destination,otherwise an \"converted\" "
            "tag will be added to the end of converted filename.")),
        "Label25");
    sameFormatNote_->setWordWrap(true);

    loudnessGroup_ = named(new QGroupBox(QStringLiteral("Loudness")), "LoudnessGroup");
    normalizeBox_ = named(new QCheckBox(QStringLiteral("&Normalise to")), "NormalizeCheck");
    normalizeBox_->setToolTip(
        QStringLiteral("Brings every output to this integrated loudness (EBU R128), measured on "
                       "its source first; the true peak is then limited too."));
    normalizeList_ = named(new QComboBox, "NormalizeList");
    normalizeList_->setEditable(true);
    // A typed target is used without joining the list, which keeps its four entries.
    normalizeList_->setInsertPolicy(QComboBox::NoInsert);
    for (const double lufs : {-14.0, -16.0, -18.0, -23.0}) {
        normalizeList_->addItem(lufsText(lufs));
    }
    normalizeList_->setAccessibleName(QStringLiteral("Normalise to, in LUFS"));
    limitBox_ = named(new QCheckBox(QStringLiteral("&Limit true peak to")), "TruePeakCheck");
    limitBox_->setToolTip(
        QStringLiteral("Lowers the gain just ahead of peaks that would pass the limit, between "
                       "samples too; quieter audio stays exactly as it is."));
    limitSpin_ = named(new QDoubleSpinBox, "TruePeakSpin");
    limitSpin_->setRange(-20.0, 0.0);
    limitSpin_->setDecimals(1);
    limitSpin_->setSingleStep(0.1);
    limitSpin_->setSuffix(QStringLiteral(" dBTP"));
    limitSpin_->setAccessibleName(QStringLiteral("True-peak limit, in dBTP"));
    replayGainLabel_ = new QLabel(QStringLiteral("Write Replay&Gain tags:"));
    replayGainList_ = named(new QComboBox, "ReplayGainList");
    // The order must match kReplayGainModes, because the row number is the index into that array:
    // row 2, "Track and album", is ReplayGainMode::Album.
    replayGainList_->addItems({QStringLiteral("Automatic"), QStringLiteral("Track"),
                               QStringLiteral("Track and album"), QStringLiteral("Off")});
    replayGainList_->setAccessibleName(QStringLiteral("Write ReplayGain tags"));
    replayGainList_->setToolTip(
        QStringLiteral("Computed from each output. Automatic: where the source had loudness "
                       "tags, which are no longer true. Album: for the tracks of one album "
                       "converted into one folder."));
    // Makes the label's Alt+G shortcut move the focus to the list.
    replayGainLabel_->setBuddy(replayGainList_);

    auto* folderRow = new QHBoxLayout;
    folderRow->addSpacing(20);
    folderRow->addWidget(folderEdit_, 1);
    folderRow->addWidget(browseButton_);
    auto* group = new QVBoxLayout(group_);
    group->addWidget(besideSourceButton_);
    group->addWidget(otherFolderButton_);
    group->addLayout(folderRow);
    auto* keepRow = new QHBoxLayout;
    keepRow->addSpacing(20);
    keepRow->addWidget(keepFoldersBox_, 1);
    group->addLayout(keepRow);
    group->addSpacing(8);
    group->addWidget(overwriteBox_);
    // ReplayGain values are tags: their choice sits beside the tags' box, which keeps the page
    // within the window's first size.
    auto* tagsRow = new QHBoxLayout;
    tagsRow->addWidget(copyTagsBox_);
    tagsRow->addSpacing(16);
    tagsRow->addWidget(replayGainLabel_);
    tagsRow->addWidget(replayGainList_);
    tagsRow->addStretch(1);
    group->addLayout(tagsRow);
    group->addSpacing(12);
    group->addWidget(originalsNote_);
    group->addWidget(sameFormatNote_);
    group->addStretch(1);
    auto* loudness = new QGridLayout(loudnessGroup_);
    loudness->addWidget(normalizeBox_, 0, 0);
    loudness->addWidget(normalizeList_, 0, 1);
    loudness->addWidget(limitBox_, 0, 3);
    loudness->addWidget(limitSpin_, 0, 4);
    // Column 2 is an empty gap between the two pairs; column 5, empty too, takes the spare width
    // so that the controls stay at the left.
    loudness->setColumnMinimumWidth(2, 12);
    loudness->setColumnStretch(5, 1);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 8);
    page->addWidget(heading_);
    page->addWidget(group_, 1);
    page->addWidget(loudnessGroup_);

    // Runs before the connections below, so the first fill sets off no handlers; that is why
    // enableFolder() has to be called by hand after it.
    showSettings();
    enableFolder();

    // Whoever makes the choice, the user or the settings shown, the folder follows it.
    const auto choose = [this](Destination place) {
        // One choice toggles both radio buttons, so this runs twice; only the button that became
        // checked stores its destination.
        return [this, place](bool checked) {
            enableFolder();
            if (checked) {
                change([place](ConversionSettings& s) { s.destination = place; });
            }
        };
    };
    connect(besideSourceButton_, &QRadioButton::toggled, this, choose(Destination::BesideSource));
    connect(otherFolderButton_, &QRadioButton::toggled, this, choose(Destination::OtherFolder));
    connect(folderEdit_, &QLineEdit::textChanged, this, [this](const QString& folder) {
        change([&folder](ConversionSettings& s) { s.folder = folder; });
    });
    connect(browseButton_, &QPushButton::clicked, this, &DestinationPage::browse);
    connect(keepFoldersBox_, &QCheckBox::toggled, this,
            [this](bool on) { change([on](ConversionSettings& s) { s.keepFolders = on; }); });
    connect(overwriteBox_, &QCheckBox::toggled, this,
            [this](bool on) { change([on](ConversionSettings& s) { s.overwrite = on; }); });
    connect(copyTagsBox_, &QCheckBox::toggled, this,
            [this](bool on) { change([on](ConversionSettings& s) { s.copyTags = on; }); });
    connect(normalizeBox_, &QCheckBox::toggled, this, [this](bool on) {
        enableLoudness();
        change([on](ConversionSettings& s) { s.normalize = on; });
    });
    // Picking an entry and finishing typing (Enter or leaving the field) end in the same method.
    // Half-typed text is not stored.
    connect(normalizeList_, &QComboBox::activated, this, &DestinationPage::applyNormalizeTarget);
    connect(normalizeList_->lineEdit(), &QLineEdit::editingFinished, this,
            &DestinationPage::applyNormalizeTarget);
    connect(limitBox_, &QCheckBox::toggled, this, [this](bool on) {
        enableLoudness();
        change([on](ConversionSettings& s) { s.limitTruePeak = on; });
    });
    connect(limitSpin_, &QDoubleSpinBox::valueChanged, this, [this](double dbtp) {
        change([dbtp](ConversionSettings& s) { s.truePeakDbtp = dbtp; });
    });
    // activated comes only from the user's choice, not from setCurrentIndex() in showSettings().
    connect(replayGainList_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(std::size(kReplayGainModes))) {
            change([index](ConversionSettings& s) { s.replayGain = kReplayGainModes[index]; });
        }
    });
    connect(&session_, &quillon::session::Session::settingsChanged, this,
            &DestinationPage::showSettings);
}

// Takes over the target as typed or picked. "-16" is rewritten as "-16 LUFS" and stored as -16;
// text that parseLufs refuses leaves the settings alone.
void DestinationPage::applyNormalizeTarget() {
    const std::optional<double> lufs = parseLufs(normalizeList_->currentText());
    if (!lufs) {
        showSettings();  // back to the target in force
        return;
    }
    normalizeList_->setEditText(lufsText(*lufs));
    change([lufs](ConversionSettings& s) { s.normalizeLufs = *lufs; });
}

void DestinationPage::enableLoudness() {
    // Normalising limits the peak whatever the box says: shown ticked and not to be unticked.
    const bool normalize = normalizeBox_->isChecked();
    // Without this, the forced tick would reach the box's toggled handler and be stored as the
    // user's own choice. As it is, limitTruePeak keeps its value: if it is false, the box shows
    // ticked while normalising and unticked again afterwards.
    const QSignalBlocker quiet(limitBox_);
    limitBox_->setChecked(normalize || session_.settings().limitTruePeak);
    limitBox_->setEnabled(!normalize);
    normalizeList_->setEnabled(normalize);
    // Read after the box is set, so the limit can also be edited while normalising forces it on.
    limitSpin_->setEnabled(limitBox_->isChecked());
}

void DestinationPage::showSettings() {
    // Puts back the earlier value on leaving, not simply false, so a nested call would not end the
    // outer one's protection.
    const QScopedValueRollback<bool> showing(showing_, true);
    const ConversionSettings& s = session_.settings();
    (s.destination == Destination::OtherFolder ? otherFolderButton_ : besideSourceButton_)
        ->setChecked(true);
    // Setting equal text would still move the cursor to the end.
    if (folderEdit_->text() != s.folder) {
        folderEdit_->setText(s.folder);
    }
    keepFoldersBox_->setChecked(s.keepFolders);
    overwriteBox_->setChecked(s.overwrite);
    copyTagsBox_->setChecked(s.copyTags);
    normalizeBox_->setChecked(s.normalize);
    // Compares numbers, not texts: "-16" stays as typed when the target is -16. Unreadable text
    // equals no number and is replaced, which is what applyNormalizeTarget() relies on.
    if (parseLufs(normalizeList_->currentText()) != s.normalizeLufs) {
        normalizeList_->setEditText(lufsText(s.normalizeLufs));
    }
    limitBox_->setChecked(s.limitTruePeak);
    // The spin box clamps to -20..0 and rounds to one decimal; as change() is off here, that
    // affects only what is shown, not the stored value.
    limitSpin_->setValue(s.truePeakDbtp);
    const auto mode =
        std::find(std::begin(kReplayGainModes), std::end(kReplayGainModes), s.replayGain);
    replayGainList_->setCurrentIndex(static_cast<int>(mode - std::begin(kReplayGainModes)));
    // Comes last because it overrides the limit box according to the normalise box, and it is
    // needed even when neither box changed and no signal ran.
    enableLoudness();
}

// Applies one edit to a full copy of the current settings, so the fields that the edit does not
// touch keep their values.
void DestinationPage::change(const std::function<void(ConversionSettings&)>& edit) {
    if (showing_) {
        return;
    }
    ConversionSettings s = session_.settings();
    edit(s);
    session_.setSettings(s);
}

// Disabling leaves the folder and the keep-folders choice as they are, so they are back when
// "Other folder" is chosen again.
void DestinationPage::enableFolder() {
    const bool other = otherFolderButton_->isChecked();
    folderEdit_->setEnabled(other);
    browseButton_->setEnabled(other);
    keepFoldersBox_->setEnabled(other);
}

void DestinationPage::browse() {
    QString folder;
    if (BrowseDestinationFolder(QStringLiteral("Choose destination folder"), folder)) {
        // Storing happens through the field's textChanged handler. On cancel the field is not
        // touched, so the folder stays.
        folderEdit_->setText(folder);
    }
}
