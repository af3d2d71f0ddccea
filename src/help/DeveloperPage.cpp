/*
 * Builds a page of controls and ties them to the conversion session and the preview player it is
 * given. The settings controls work in both directions: a user's change is written into the
 * session, and the session's change signals refresh the controls. The folder and file lists are
 * refilled, and the drive list moved, in one place, setFileListFolder(), and the folder recorded
 * there is what the play button builds its path from. Loading a file to play and reporting an
 * audio error leave as signals, and an export is bracketed by a start and a finish signal.
 */
#include "help/DeveloperPage.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStorageInfo>
#include <QStringList>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include "controls/DriveComboBox.h"
#include "controls/Guard.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"
#include "util/Errors.h"

using quillon::session::ConversionSettings;

namespace {

// Shown at construction and again by openFile(); in between, the fileLoaded handler puts the
// loaded file's name on the button instead.
const QString kOpenCaption = QStringLiteral("click here to open a file...");
const QStringList kFileListMask = {QStringLiteral("*.mid"), QStringLiteral("*.kar")};
// The current folder is kept as a dynamic property of the folder list under this name, so
// setFileListFolder() and fileListFolder() must use the same one.
const char* const kFolderProperty = "directory";
constexpr int kPathRole = Qt::UserRole;

// Returns the pointer it was given, with its exact type, so that a control can be created, named
// and stored in one expression. Ownership stays with the Qt parent passed to the constructor.
template <class T>
T* named(T* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// The order of the rates is the order of the rows. It matters for the two bit-rate lists, because
// the session's settings hold a row index, not a rate: moving a rate would change what a stored
// index selects.
QStringList kbpsItems(std::initializer_list<int> rates) {
    QStringList items;
    for (int rate : rates) {
        items << QStringLiteral("%1 Kbps").arg(rate);
    }
    return items;
}

// The caption is only for reading, indented by two spaces a level (depth 2 gives four); the full
// path travels in kPathRole, and that is what opening the item uses. The item has no owner until
// the caller adds it to a list.
QListWidgetItem* folderItem(const QString& path, const QString& caption, int depth) {
    auto* item = new QListWidgetItem(QString(depth * 2, u' ') + caption);
    item->setData(kPathRole, path);
    return item;
}

}  // namespace

// The session and the player are held by reference and must outlive the page. build() has to come
// first, since the two later steps use the controls without checking for null.
DeveloperPage::DeveloperPage(quillon::session::Session& session,
                             quillon::preview::PreviewPlayer& player, QWidget* parent)
    : QWidget(parent), session_(session), player_(player) {
    setObjectName(QStringLiteral("TabSheet1"));
    build();
    bindSettings();
    connectControls();
}

void DeveloperPage::build() {
    openButton_ = named(new QPushButton(kOpenCaption, this), "btnOpen");
    titleLabel_ = named(new QLabel(this), "lbTitle");
    oggQualityLabel_ = named(new QLabel(QStringLiteral("za ogg quality"), this), "Label24");
    oggQualityEdit_ = named(new QLineEdit(QStringLiteral("3"), this), "Edit4");

    reverbBox_ = named(new QGroupBox(QStringLiteral("Reverb"), this), "gbReverb");
    reverbSlider_ = named(new QSlider(Qt::Vertical, reverbBox_), "tbrReverb");
    reverbSlider_->setRange(0, 20);
    reverbSlider_->setValue(10);
    reverbSlider_->setTickPosition(QSlider::NoTicks);
    // Minimum at the top, as on a classic vertical track bar.
    reverbSlider_->setInvertedAppearance(true);
    // Keys and wheel have to follow the flipped drawing: Page Up now lowers the value, which moves
    // the handle up towards the minimum.
    reverbSlider_->setInvertedControls(true);
    reverbSlider_->setMinimumHeight(81);
    auto* reverbLayout = new QVBoxLayout(reverbBox_);
    reverbLayout->addWidget(reverbSlider_, 0, Qt::AlignHCenter);

    soundfontBox_ = named(new QGroupBox(QStringLiteral("Soundfonf"), this), "gbSoundfonf");
    soundfontLabel_ =
        named(new QLabel(QStringLiteral("no soundfont"), soundfontBox_), "lbSoundfont");
    auto* soundfontLayout = new QVBoxLayout(soundfontBox_);
    soundfontLayout->addWidget(soundfontLabel_);

    exportWavButton_ = named(new QPushButton(QStringLiteral("export wav"), this), "Button1");
    exportTempoLabel_ = named(new QLabel(QStringLiteral("Label2"), this), "Label2");
    exportTempoBar_ = named(new QScrollBar(Qt::Horizontal, this), "ScrollBar1");
    exportTempoBar_->setRange(-12, 12);
    // With a page step of 0, a page action leaves the value where it is; dragging and single steps
    // still reach both ends, -12 and 12.
    exportTempoBar_->setPageStep(0);
    exportTempoBar_->setValue(0);
    getTempoButton_ = named(new QPushButton(QStringLiteral("get tempo"), this), "Button6");

    fileList_ = named(new QListWidget(this), "FileListBox1");
    fileList_->setSelectionMode(QAbstractItemView::SingleSelection);
    folderList_ = named(new QListWidget(this), "DirectoryListBox1");
    driveList_ = named(new TDriveComboBox(this), "DriveComboBox1");
    // Mount points can be long paths: the list shows what fits and opens wider.
    driveList_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    driveList_->setMinimumContentsLength(8);
    playButton_ = named(new QPushButton(QStringLiteral("play"), this), "Button4");
    stopButton_ = named(new QPushButton(QStringLiteral("stop"), this), "Button5");

    mp3HighBitrateList_ = named(new QComboBox(this), "ComboBox8");
    mp3HighBitrateList_->addItems(kbpsItems({320, 256, 192, 160, 128, 112, 96, 80, 64, 48, 32}));
    // Row 4 is 128 Kbps here, and row 1 is 128 Kbps in the low list below. Both are only starting
    // values: bindSettings() replaces them with the session's indexes.
    mp3HighBitrateList_->setCurrentIndex(4);
    mp3LowBitrateList_ = named(new QComboBox(this), "ComboBox9");
    mp3LowBitrateList_->addItems(kbpsItems({160, 128, 112, 96, 80, 64, 48, 32, 24, 16, 8}));
    mp3LowBitrateList_->setCurrentIndex(1);

    bitrateNotes_ = named(new QPlainTextEdit(this), "Memo1");
    bitrateNotes_->setPlainText(
        kbpsItems({320, 256, 192, 160, 128, 112, 96, 80, 64, 48, 32, 24, 16, 8}).join(u'\n'));
    bitrateNotes_->setLineWrapMode(QPlainTextEdit::NoWrap);
    bitrateNotes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    bitrateNotes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    clearPageAreaButton_ = named(new QPushButton(QStringLiteral("Button8"), this), "Button8");
    tempoScaleBar_ = named(new QScrollBar(Qt::Horizontal, this), "ScrollBar2");
    tempoScaleBar_->setRange(25, 200);
    tempoScaleBar_->setPageStep(0);
    // Set before connectControls() hooks the bar up, so the player is not asked to rescale
    // anything while the page is being built.
    tempoScaleBar_->setValue(100);
    encoderCommandEdit_ = named(new QLineEdit(QStringLiteral("Edit3"), this), "Edit3");

    // Must stay last: arrange() puts every control created above into a layout.
    arrange();
}

// The page is a tool, packed tight: the player and the export in a column, the bit-rate notes
// beside it, the tempo scale and the encoder command at the bottom; the room a larger window
// gives goes above those two.
void DeveloperPage::arrange() {
    constexpr int kGap = 4;
    // The returned layout has no parent yet. It gets its owner when it is added to another layout,
    // and the whole tree ends up under the page's own layout, so each row made here has to be
    // added somewhere.
    const auto row = [](std::initializer_list<QWidget*> widgets) {
        auto* layout = new QHBoxLayout;
        layout->setSpacing(kGap);
        for (QWidget* w : widgets) {
            layout->addWidget(w);
        }
        return layout;
    };

    auto* openAndExport = new QVBoxLayout;
    openAndExport->setSpacing(kGap);
    openAndExport->addWidget(openButton_);
    QHBoxLayout* quality = row({oggQualityEdit_, oggQualityLabel_});
    quality->addStretch();
    openAndExport->addLayout(quality);
    openAndExport->addWidget(titleLabel_);
    QHBoxLayout* exporting = row({soundfontBox_, exportWavButton_});
    exporting->setAlignment(exportWavButton_, Qt::AlignTop);
    openAndExport->addLayout(exporting);

    auto* top = new QHBoxLayout;
    top->setSpacing(kGap);
    top->addLayout(openAndExport, 1);
    top->addWidget(reverbBox_);

    QHBoxLayout* exportTempo = row({exportTempoLabel_, exportTempoBar_, getTempoButton_});
    // Item 1 of the row is the scroll bar: it takes the spare width, while the readout and the
    // button keep their own.
    exportTempo->setStretch(1, 1);

    auto* playControls = new QGridLayout;
    playControls->setSpacing(kGap);
    playControls->addWidget(playButton_, 0, 0);
    playControls->addWidget(stopButton_, 1, 0);
    playControls->addWidget(driveList_, 1, 1);
    auto* besideFiles = new QVBoxLayout;
    besideFiles->setSpacing(kGap);
    besideFiles->addWidget(mp3HighBitrateList_);
    besideFiles->addWidget(mp3LowBitrateList_);
    besideFiles->addLayout(playControls);
    besideFiles->addWidget(folderList_);
    QHBoxLayout* files = row({fileList_});
    files->addLayout(besideFiles);

    QHBoxLayout* scale = row({clearPageAreaButton_});
    scale->addStretch();
    scale->addWidget(tempoScaleBar_);

    auto* left = new QVBoxLayout;
    left->setSpacing(kGap);
    left->addLayout(top);
    left->addLayout(exportTempo);
    left->addLayout(files);
    // This stretch takes the spare height, which keeps the scale row and the encoder command at
    // the bottom edge.
    left->addStretch(1);
    left->addLayout(scale);
    left->addWidget(encoderCommandEdit_);

    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(kGap, kGap, kGap, kGap);
    page->setSpacing(kGap);
    page->addLayout(left, 1);
    page->addWidget(bitrateNotes_);

    // The notes show their longest line whole; the scroll bars get room to move in.
    const QFontMetrics metrics = fontMetrics();
    const int scrollBarExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The width adds the text, the vertical scroll bar, the frames and the document margin on both
    // sides. With a text of 50 pixels, a bar of 16, a frame of 1 and a margin of 4 it comes to 50
    // + 16 + 4 + 8 = 78. A three-digit rate stands for the longest line, so a longer note would
    // need a different sample text.
    bitrateNotes_->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("320 Kbps")) +
                                   scrollBarExtent + 4 * bitrateNotes_->frameWidth() +
                                   2 * int(bitrateNotes_->document()->documentMargin()));
    for (QScrollBar* bar : {exportTempoBar_, tempoScaleBar_}) {
        bar->setMinimumWidth(metrics.averageCharWidth() * 20);
    }
}

// The MP3 lists, the Ogg quality and the encoder command show the session's settings; the
// user's changes go into them.
void DeveloperPage::bindSettings() {
    // Edits a copy of the whole settings and hands it back, so the fields that the edit does not
    // touch keep their current values. The connections below store this lambda by value, because
    // they outlive this method.
    const auto change = [this](const std::function<void(ConversionSettings&)>& edit) {
        ConversionSettings s = session_.settings();
        edit(s);
        session_.setSettings(s);
    };
    // QComboBox emits activated only for a choice made by the user. The setCurrentIndex() calls in
    // show() therefore do not come back here and write the settings again.
    connect(mp3HighBitrateList_, &QComboBox::activated, this, [change](int index) {
        change([index](ConversionSettings& s) { s.mp3HighBitrateIndex = index; });
    });
    connect(mp3LowBitrateList_, &QComboBox::activated, this, [change](int index) {
        change([index](ConversionSettings& s) { s.mp3LowBitrateIndex = index; });
    });
    // A text that is no number changes nothing; a number beyond -1..10 is taken at the nearest
    // end, which the text then shows.
    connect(oggQualityEdit_, &QLineEdit::textChanged, this, [change](const QString& text) {
        // When StrToInt() throws, the settings are not touched and the text stays as typed, so a
        // half-finished entry is not overwritten under the user's hands.
        try {
            const int quality = StrToInt(text);
            change([quality](ConversionSettings& s) { s.setOggQuality(quality); });
        } catch (const EConvertError&) {
        }
    });
    connect(encoderCommandEdit_, &QLineEdit::textChanged, &session_,
            &quillon::session::Session::setEncoderCommand);

    const auto show = [this] {
        const ConversionSettings& s = session_.settings();
        // An index past the end of the list shows as no selection. With 11 rows, index 10 selects
        // the last one and index 11 becomes -1, which clears the box.
        mp3HighBitrateList_->setCurrentIndex(
            s.mp3HighBitrateIndex < mp3HighBitrateList_->count() ? s.mp3HighBitrateIndex : -1);
        mp3LowBitrateList_->setCurrentIndex(
            s.mp3LowBitrateIndex < mp3LowBitrateList_->count() ? s.mp3LowBitrateIndex : -1);
        const QString quality = QString::number(s.oggQuality);
        // Setting the text emits textChanged, which writes the quality back into the session. The
        // comparison ends that circle once text and setting agree, and it also keeps the cursor in
        // place while the user types.
        if (oggQualityEdit_->text() != quality) {
            oggQualityEdit_->setText(quality);
        }
    };
    show();
    connect(&session_, &quillon::session::Session::settingsChanged, this, show);
    connect(&session_, &quillon::session::Session::encoderCommandChanged, this,
            [this](const QString& command) {
                // The same guard as for the quality: a command that came from this very field is
                // not set again, which would move the cursor to the end.
                if (encoderCommandEdit_->text() != command) {
                    encoderCommandEdit_->setText(command);
                }
            });
}

void DeveloperPage::connectControls() {
    // Connects a control's signal to a page method that takes no arguments and runs it inside
    // RunGuarded(). The signal's own argument, such as the checked flag or the bar's value, is
    // dropped, so a handler that needs it must read it from the control.
    const auto on = [this](auto* control, auto signal, void (DeveloperPage::*handler)()) {
        connect(control, signal, this,
                [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
    };
    on(openButton_, &QPushButton::clicked, &DeveloperPage::openFile);
    on(playButton_, &QPushButton::clicked, &DeveloperPage::playChosenFile);
    connect(stopButton_, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { player_.stop(); }); });
    on(exportWavButton_, &QPushButton::clicked, &DeveloperPage::exportWav);
    on(exportTempoBar_, &QScrollBar::valueChanged, &DeveloperPage::showExportTempo);
    // The reverb and "get tempo" have nothing to act on: they do nothing.
    connect(clearPageAreaButton_, &QPushButton::clicked, this,
            &DeveloperPage::clearPageAreaRequested);
    // The tempo scale changes only the factor and the shown total.
    connect(tempoScaleBar_, &QScrollBar::valueChanged, this,
            [this](int scale) { RunGuarded([&] { player_.scaleTimes(scale); }); });

    // The drives have to be listed before setFileListFolder() runs below, because it looks up the
    // folder's file system among these entries.
    fillDriveList();
    connect(driveList_, &QComboBox::activated, this, [this](int index) {
        RunGuarded([&] { setFileListFolder(driveList_->itemData(index).toString()); });
    });
    // A folder opens on a double-click or Enter, as in a classic folder list.
    connect(folderList_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The path is copied out of the item before the call. The call clears the folder list,
        // which deletes the item that was activated.
        RunGuarded([&] { setFileListFolder(item->data(kPathRole).toString()); });
    });
    setFileListFolder(QDir::currentPath());

    // Whatever loads a file into the player, the open button shows it and the readout the
    // export tempo again.
    connect(&player_, &quillon::preview::PreviewPlayer::fileLoaded, this,
            [this](const QString& file) {
                showExportTempo();
                openButton_->setText(file);
            });
    // So does a finished conversion that did not need the mixer.
    connect(&session_, &quillon::session::Session::jobFinished, this, [this](int index) {
        using quillon::convert::JobStatus;
        const auto& report = session_.report(index);
        // Other job states leave the readout alone, and so does a job that went through the mixer.
        if ((report.status == JobStatus::Converted || report.status == JobStatus::Failed) &&
            !report.usedMixer) {
            showExportTempo();
        }
    });
}

void DeveloperPage::openFile() {
    // An unset chooseFile counts as a cancelled dialog. In both cases the method returns before it
    // touches the player, the captions or openedFile_.
    const QString file = chooseFile ? chooseFile() : QString();
    if (file.isEmpty()) {
        return;
    }
    openedFile_ = file;
    player_.release();
    // Nothing is opened in its place, so the player is empty and the file is reported unplayable.
    openButton_->setText(kOpenCaption);
    titleLabel_->clear();
    emit audioError(QStringLiteral("Can\"t play the file"));
}

void DeveloperPage::playChosenFile() {
    const QListWidgetItem* item = fileList_->currentItem();
    // A list can have a current item that is not selected, so both are checked. Without a
    // selection the signal still goes out, with an empty path, and the receiver has to handle
    // that. With one, folder "/songs" and row "a.mid" give "/songs/a.mid".
    const QString path = item != nullptr && item->isSelected()
                             ? QDir(fileListFolder()).filePath(item->text())
                             : QString();
    emit playRequested(path);
}

// "export wav": the file last chosen in the open dialog, written as a WAV file of that name into
// the data folder.
void DeveloperPage::exportWav() {
    // The player is released even when there turns out to be no file to export.
    player_.release();
    const QString source = session_.lastChosenFiles().value(0);
    if (source.isEmpty()) {
        return;
    }
    const QFileInfo info(source);
    // Only the last suffix is dropped: "my.song.kar" is written as "my.song.wav". A name with an
    // empty suffix is kept whole, so "song." becomes "song..wav".
    const QString name = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    bool usedMixer = false;
    emit exportStarted();
    // The guard emits exportFinished on every way out after exportStarted, also when convertOne()
    // throws, so the receiver is not left waiting. It reads usedMixer by reference at that moment:
    // the report's value after a normal return, false after an exception.
    const auto finished = qScopeGuard([this, &usedMixer] { emit exportFinished(usedMixer); });
    const quillon::convert::JobReport report =
        session_.convertOne(source, quillon::session::Session::dataFolder() + name + ".wav",
                            quillon::convert::OutputFormat::Wav);
    usedMixer = report.usedMixer;
    if (!usedMixer) {
        showExportTempo();
    }
}

void DeveloperPage::showExportTempo() {
    exportTempoLabel_->setText(QString::number(exportTempoBar_->value()));
}

QString DeveloperPage::fileListFolder() const {
    return folderList_->property(kFolderProperty).toString();
}

// The folder list shows the way from the root down to the folder, then the folder's
// subfolders; the file list the folder's files that match the mask; the drive list the file
// system that holds it.
void DeveloperPage::setFileListFolder(const QString& folder) {
    // Made absolute first, so that the recorded folder, the chain of parents and the file paths do
    // not depend on the process's current directory later on.
    const QString directory = QDir(folder).absolutePath();
    folderList_->setProperty(kFolderProperty, directory);

    folderList_->clear();
    QStringList chain;
    // Walks upwards and prepends, so the chain runs from the root down: "/data/songs" gives "/",
    // "/data", "/data/songs". cdUp() fails at the root and ends the loop.
    for (QDir d(directory);;) {
        chain.prepend(d.absolutePath());
        if (!d.cdUp()) {
            break;
        }
    }
    int depth = 0;
    for (const QString& path : chain) {
        // The root has no file name, so its path serves as the caption. After the loop depth
        // equals the length of the chain, which puts the subfolders one level below the folder: 3
        // for "/data/songs", an indent of six spaces.
        const QString name = QFileInfo(path).fileName();
        folderList_->addItem(folderItem(path, name.isEmpty() ? path : name, depth++));
    }
    // Has to run before the subfolders are added, while the last row is still the folder itself.
    folderList_->setCurrentRow(folderList_->count() - 1);
    const QFileInfoList subfolders = QDir(directory).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& sub : subfolders) {
        folderList_->addItem(folderItem(sub.absoluteFilePath(), sub.fileName(), depth));
    }

    fileList_->clear();
    // The rows hold bare file names, which playChosenFile() joins with the recorded folder. QDir
    // matches the masks without regard to case, so "A.MID" is listed too.
    fileList_->addItems(
        QDir(directory).entryList(kFileListMask, QDir::Files, QDir::Name | QDir::IgnoreCase));

    // The drive list only follows the folder here, so its signals are held back until the method
    // returns. A file system that is not in the list gives -1 from findData(), which leaves no
    // drive selected.
    const QSignalBlocker blocker(driveList_);
    driveList_->setCurrentIndex(driveList_->findData(QStorageInfo(directory).rootPath()));
}

// The drives: the mounted file systems.
void DeveloperPage::fillDriveList() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // A mount point can be reported more than once; it is listed once. Volumes that are not
        // ready are left out.
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath())) {
            roots << volume.rootPath();
        }
    }
    roots.sort();
    driveList_->clear();
    for (const QString& root : roots) {
        // The root is stored as data as well as caption: the activated handler reads it to open
        // the drive, and findData() searches it.
        driveList_->addItem(root, root);
    }
}
