#include "DestinationPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include "controls/BitBtn.h"
#include "controls/Boxes.h"
#include "session/Session.h"

using quillon::session::ConversionSettings;
using quillon::session::Destination;

namespace {

template <class T>
T* named(T* control, const char* name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

}  // namespace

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
    group->addWidget(copyTagsBox_);
    group->addSpacing(12);
    group->addWidget(originalsNote_);
    group->addWidget(sameFormatNote_);
    group->addStretch(1);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 8);
    page->addWidget(heading_);
    page->addWidget(group_, 1);

    showSettings();
    enableFolder();

    // Whoever makes the choice, the user or the settings shown, the folder follows it.
    const auto choose = [this](Destination place) {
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
    connect(&session_, &quillon::session::Session::settingsChanged, this,
            &DestinationPage::showSettings);
}

void DestinationPage::showSettings() {
    const QScopedValueRollback<bool> showing(showing_, true);
    const ConversionSettings& s = session_.settings();
    (s.destination == Destination::OtherFolder ? otherFolderButton_ : besideSourceButton_)
        ->setChecked(true);
    if (folderEdit_->text() != s.folder) {
        folderEdit_->setText(s.folder);
    }
    keepFoldersBox_->setChecked(s.keepFolders);
    overwriteBox_->setChecked(s.overwrite);
    copyTagsBox_->setChecked(s.copyTags);
}

void DestinationPage::change(const std::function<void(ConversionSettings&)>& edit) {
    if (showing_) {
        return;
    }
    ConversionSettings s = session_.settings();
    edit(s);
    session_.setSettings(s);
}

void DestinationPage::enableFolder() {
    const bool other = otherFolderButton_->isChecked();
    folderEdit_->setEnabled(other);
    browseButton_->setEnabled(other);
    keepFoldersBox_->setEnabled(other);
}

void DestinationPage::browse() {
    QString folder;
    if (BrowseDestinationFolder(QStringLiteral("Choose destination folder"), folder)) {
        folderEdit_->setText(folder);
    }
}
