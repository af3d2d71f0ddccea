// The destination page, the Convert button and the batch's bookkeeping on the main window.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/MainForm.h"
#include "app/State.h"
#include "controls/Boxes.h"
#include "controls/Guard.h"
#include "convert/ProgressForm.h"
#include "convert/core/OutputNaming.h"

void TForm1::BuildDestinationPage() {
    Label4 = new QLabel(QStringLiteral("Step 3: Choose destination folder"), TabSheet4);
    Label4->setObjectName(QStringLiteral("Label4"));
    QFont heading = Label4->font();
    heading.setBold(true);
    Label4->setFont(heading);

    GroupBox1 = new QGroupBox(QStringLiteral("Destination folder"), TabSheet4);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    RadioButton1 = new QRadioButton(QStringLiteral("Same as file's source folder"), GroupBox1);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("Other folder"), GroupBox1);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    Edit1 = new QLineEdit(GroupBox1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setEnabled(false);
    BitBtn1 = new QPushButton(QStringLiteral("Browse"), GroupBox1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setEnabled(false);
    CheckBox1 = new QCheckBox(QStringLiteral("Overwrite existing files"), GroupBox1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(true);
    // Created right after CheckBox1: the settings file walks the controls in creation order.
    CheckBox2 = new QCheckBox(QStringLiteral("Copy tags and cover art"), GroupBox1);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setChecked(true);
    Label7 = new QLabel(QStringLiteral("This program will NEVER delete/overwrite original files!"),
                        GroupBox1);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label25 = new QLabel(
        QStringLiteral("For conversion to same file format (mp3->mp3 with different tempo for "
                       "example) please choose \"other folder\" option for destination,otherwise "
                       "an \"converted\" tag will be added to the end of converted filename."),
        GroupBox1);
    Label25->setObjectName(QStringLiteral("Label25"));
    Label25->setWordWrap(true);

    auto* folderRow = new QHBoxLayout;
    folderRow->addSpacing(20);
    folderRow->addWidget(Edit1, 1);
    folderRow->addWidget(BitBtn1);
    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(RadioButton1);
    group->addWidget(RadioButton2);
    group->addLayout(folderRow);
    group->addSpacing(8);
    group->addWidget(CheckBox1);
    group->addWidget(CheckBox2);
    group->addSpacing(12);
    group->addWidget(Label7);
    group->addWidget(Label25);
    group->addStretch(1);
    auto* page = new QVBoxLayout(TabSheet4);
    page->setContentsMargins(8, 8, 8, 8);
    page->addWidget(Label4);
    page->addWidget(GroupBox1, 1);

    // Both run whenever either button becomes selected, by the user or by the settings file.
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            RunGuarded([this] { RadioButton1Click(RadioButton1); });
        }
    });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            RunGuarded([this] { RadioButton2Click(RadioButton2); });
        }
    });
    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { BitBtn1Click(BitBtn1); }); });
}

void TForm1::RadioButton1Click(QObject*) {
    const bool other = !RadioButton1->isChecked();
    Edit1->setEnabled(other);
    BitBtn1->setEnabled(other);
}

void TForm1::RadioButton2Click(QObject* sender) {
    RadioButton1Click(sender);
}

void TForm1::BitBtn1Click(QObject*) {
    QString folder;
    if (BrowseDestinationFolder(QStringLiteral("Choose destination folder"), folder)) {
        Edit1->setText(folder);
    }
}
