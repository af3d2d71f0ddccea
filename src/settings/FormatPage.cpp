/*
 * Builds the page of per-format controls and keeps it in step with the conversion settings the
 * session holds. Data runs in a circle: a user's pick goes through change(), which edits a copy of
 * the settings and hands it to the session, and the session's settingsChanged signal brings
 * showSettings() to redraw every control. The page keeps no settings of its own, so what it shows
 * is read from the session each time. The flag showing_ breaks the circle, because ticking a
 * button or moving the slider from code emits the same signals as the user does.
 */
#include "FormatPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "controls/LinkLabel.h"
#include "controls/ThinTrackBar.h"
#include "session/Session.h"
#include "settings/core/FormatRules.h"

using quillon::convert::OutputFormat;
using quillon::session::ConversionSettings;
using quillon::session::FormatGroup;

namespace {

// The page's measures at the window's 11-pixel font: a caption column, then lists 145 pixels
// wide and the Stereo/Mono pair on rows 30 pixels apart. A larger font widens and heightens
// them as its captions need.
constexpr int kCaptionWidth = 80;
// A minimum, not a fixed width: a list may grow beyond it when its items need more room.
constexpr int kListWidth = 145;
// With the spacing below it this gives the pitch of the rows: 22 + 8 = 30 pixels.
constexpr int kRowHeight = 22;
constexpr int kRowSpacing = 8;
// Two buttons and the 5 pixels between them take 65 + 5 + 65 = 135, which fits the 145 of the list
// column.
constexpr int kRadioWidth = 65;

// The label is made without a parent and gets one when its layout is installed in a box. The buddy
// ties the caption to its control, which is how assistive tools learn the control's name.
QLabel* caption(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

QComboBox* list(const char* name) {
    auto* combo = new QComboBox;
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(false);
    combo->setMinimumWidth(kListWidth);
    return combo;
}

// No button group is needed: radio buttons with the same parent exclude each other, and both
// buttons of a pair end up as children of their format's box.
QRadioButton* radio(const char* name, const QString& text) {
    auto* button = new QRadioButton(text);
    button->setObjectName(QLatin1String(name));
    button->setMinimumWidth(kRadioWidth);
    return button;
}

// Keeps the order of the rates, so an index in the list is also the index in `rates`; a rate of
// 128 reads "128 Kbps".
QStringList kbpsItems(const QList<int>& rates) {
    QStringList items;
    for (int rate : rates) {
        items << QStringLiteral("%1 Kbps").arg(rate);
    }
    return items;
}

QStringList itemsOf(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

// Chooses `index`, or nothing when it is outside the list.
void select(QComboBox* combo, int index) {
    // Choosing from code does not emit QComboBox::activated, which is the signal the page listens
    // to, so this never looks like a user's pick.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// Shows `items` with `index` chosen; a list already showing them keeps its items.
void showList(QComboBox* combo, const QStringList& items, int index) {
    if (itemsOf(combo) != items) {
        combo->clear();
        combo->addItems(items);
    }
    // Needed after a refill too: clear() drops the choice, and adding items to an empty list makes
    // Qt choose the first one.
    select(combo, index);
}

// A group's rows: captions on the left, the controls beside them; what is left of the box's
// width stays empty on the right.
QGridLayout* groupGrid(QGroupBox* box, int rightMargin) {
    auto* grid = new QGridLayout(box);
    // Inside the box's frame and title: the captions 12 pixels from its left edge.
    grid->setContentsMargins(9, 1, rightMargin, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(kRowSpacing);
    grid->setColumnMinimumWidth(0, kCaptionWidth);
    // The spacer occupies row 0 of the third column, so rowCount() is 1 afterwards and the first
    // caption lands in row 1. Together with the stretch it takes the spare width, which leaves the
    // captions and controls at the left.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    grid->setColumnStretch(2, 1);
    return grid;
}

// The rows keep to the top of a box taller than they need.
void endRows(QGridLayout* grid) {
    // The new last row is the only one with a stretch factor, so it takes the spare height. A row
    // added afterwards would land below that gap, at the bottom of the box.
    const int row = grid->rowCount();
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
    grid->setRowStretch(row, 1);
}

void addRow(QGridLayout* grid, const QString& text, QWidget* control) {
    // Read once, before anything is added: the caption itself makes the grid one row longer, so a
    // second rowCount() would put the control a row below its caption.
    const int row = grid->rowCount();
    grid->addWidget(caption(text, control), row, 0);
    grid->addWidget(control, row, 1);
    grid->setRowMinimumHeight(row, kRowHeight);
}

void addChannelsRow(QGridLayout* grid, QRadioButton* stereo, QRadioButton* mono) {
    auto* pair = new QHBoxLayout;
    pair->setSpacing(5);
    pair->addWidget(stereo);
    pair->addWidget(mono);
    // Holds the two buttons together at the left when the column is wider than they are.
    pair->addStretch(1);
    const int row = grid->rowCount();
    grid->addWidget(caption(QStringLiteral("Channels:"), stereo), row, 0);
    grid->addLayout(pair, row, 1);
    grid->setRowMinimumHeight(row, kRowHeight);
}

}  // namespace

// The order matters: the boxes and their controls are made first, then the fixed lists are filled,
// then the settings are shown, and only then are the signals connected. Child widgets belong to
// the page through Qt's parent chain, so the member pointers own nothing.
FormatPage::FormatPage(quillon::session::Session& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    using namespace quillon::settings;
    const QString rateCaption = QStringLiteral("Sample rate:");
    const QString bitrateCaption = QStringLiteral("Bitrate:");

    auto* heading = new QLabel(QStringLiteral("Step 2: Set new format parameters"), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);

    // The boxes in the order a user reads them, each box's controls too (rate, bit rate,
    // channels): the order of Tab.
    // At the 11-pixel font the boxes keep the sizes they have always had; a larger font makes
    // them larger.
    const QString bitsCaption = QStringLiteral("Bits:");
    // makeGroup() must come before groupGrid(), which installs its layout in the box made here.
    makeGroup(wav_, OutputFormat::Wav, QStringLiteral("Wav settings"), "GroupBoxWav", "ComboBox2",
              "RadioButton9", "RadioButton10");
    wav_.box->setMinimumSize(264, 84);
    wavBitsList_ = list("ComboBoxWavBits");
    QGridLayout* grid = groupGrid(wav_.box, 16);
    addRow(grid, rateCaption, wav_.rateList);
    addRow(grid, bitsCaption, wavBitsList_);
    addChannelsRow(grid, wav_.stereoButton, wav_.monoButton);
    endRows(grid);

    makeGroup(mp3_, OutputFormat::Mp3, QStringLiteral("Mp3 settings"), "GroupBoxMp3", "ComboBox5",
              "RadioButton3", "RadioButton4");
    mp3_.box->setMinimumSize(262, 112);
    mp3BitrateList_ = list("ComboBox6");
    grid = groupGrid(mp3_.box, 14);
    addRow(grid, rateCaption, mp3_.rateList);
    addRow(grid, bitrateCaption, mp3BitrateList_);
    addChannelsRow(grid, mp3_.stereoButton, mp3_.monoButton);
    endRows(grid);

    makeGroup(wma_, OutputFormat::Wma, QStringLiteral("Wma settings"), "GroupBoxWma", "ComboBox7",
              "RadioButton5", "RadioButton6");
    wma_.box->setMinimumSize(264, 112);
    wmaBitrateList_ = list("ComboBox3");
    grid = groupGrid(wma_.box, 16);
    addRow(grid, rateCaption, wma_.rateList);
    addRow(grid, bitrateCaption, wmaBitrateList_);
    addChannelsRow(grid, wma_.stereoButton, wma_.monoButton);
    endRows(grid);

    makeGroup(ogg_, OutputFormat::Ogg, QStringLiteral("Ogg settings"), "GroupBoxOgg", "ComboBox10",
              "RadioButton11", "RadioButton12");
    ogg_.box->setMinimumSize(262, 192);
    oggQualitySlider_ = new TThinTrackBar(Qt::Horizontal);
    oggQualitySlider_->setObjectName(QStringLiteral("ThinTrackBar3"));
    // Set before any value is shown, since a slider clamps its value to its range: with Qt's
    // default of 0 to 99 a quality of -1 would turn into 0.
    oggQualitySlider_->setRange(-1, 10);
    oggQualitySlider_->setSingleStep(1);
    oggQualitySlider_->setPageStep(1);
    oggQualitySlider_->setMinimumSize(210, 23);
    oggQualityValue_ = new QLabel;
    oggQualityValue_->setObjectName(QStringLiteral("Label23"));
    oggQualityValue_->setMinimumWidth(20);
    oggQualityNote_ = new QLabel(
        QStringLiteral("Specify quality, between -1 (very low) and 10 (very high) instead of "
                       "specifying a particular bitrate. The default quality level is 3."));
    oggQualityNote_->setObjectName(QStringLiteral("Label22"));
    oggQualityNote_->setWordWrap(true);
    // It wraps to the width the box has, and asks for none of its own.
    oggQualityNote_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    oggQualityNote_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid = groupGrid(ogg_.box, 6);
    addRow(grid, rateCaption, ogg_.rateList);
    addChannelsRow(grid, ogg_.stereoButton, ogg_.monoButton);
    auto* quality = new QHBoxLayout;
    quality->setContentsMargins(0, 2, 0, 0);
    quality->setSpacing(10);
    quality->addWidget(oggQualitySlider_);
    quality->addWidget(oggQualityValue_);
    quality->addStretch(1);
    // Spans all three columns because the slider and its number need 210 + 10 + 20 = 240 pixels,
    // more than the 145 of the list column.
    grid->addLayout(quality, grid->rowCount(), 0, 1, 3);
    auto* note = new QVBoxLayout;
    note->setContentsMargins(0, 3, 3, 0);
    note->addWidget(oggQualityNote_);
    grid->addLayout(note, grid->rowCount(), 0, 1, 3);
    endRows(grid);

    // The later formats, each in WMA's place when it is the format chosen.
    makeGroup(flac_, OutputFormat::Flac, QStringLiteral("Flac settings"), "GroupBoxFlac",
              "ComboBoxFlacRate", "RadioButtonFlacStereo", "RadioButtonFlacMono");
    flacBitsList_ = list("ComboBoxFlacBits");
    flacLevelList_ = list("ComboBoxFlacLevel");
    grid = groupGrid(flac_.box, 16);
    addRow(grid, rateCaption, flac_.rateList);
    addRow(grid, bitsCaption, flacBitsList_);
    addRow(grid, QStringLiteral("Compression:"), flacLevelList_);
    addChannelsRow(grid, flac_.stereoButton, flac_.monoButton);
    endRows(grid);

    // The null rate name leaves rateList null, so code that goes through all the groups has to
    // test it before use.
    makeGroup(opus_, OutputFormat::Opus, QStringLiteral("Opus settings"), "GroupBoxOpus", nullptr,
              "RadioButtonOpusStereo", "RadioButtonOpusMono");
    opusBitrateList_ = list("ComboBoxOpusBitrate");
    // Plain text in the row where the other groups have their rate list; no setting stands behind
    // it.
    auto* opusRate = new QLabel(QStringLiteral("48000 Hz, as Opus files are"));
    opusRate->setObjectName(QStringLiteral("LabelOpusRate"));
    grid = groupGrid(opus_.box, 16);
    addRow(grid, rateCaption, opusRate);
    addRow(grid, bitrateCaption, opusBitrateList_);
    addChannelsRow(grid, opus_.stereoButton, opus_.monoButton);
    endRows(grid);

    makeGroup(m4a_, OutputFormat::M4a, QStringLiteral("M4a settings"), "GroupBoxM4a",
              "ComboBoxM4aRate", "RadioButtonM4aStereo", "RadioButtonM4aMono");
    m4aBitrateList_ = list("ComboBoxM4aBitrate");
    grid = groupGrid(m4a_.box, 16);
    addRow(grid, rateCaption, m4a_.rateList);
    addRow(grid, bitrateCaption, m4aBitrateList_);
    addChannelsRow(grid, m4a_.stereoButton, m4a_.monoButton);
    endRows(grid);

    sharedPlace_ = new QStackedWidget(this);
    sharedPlace_->setObjectName(QStringLiteral("StackFormatGroups"));
    // Adding a box moves it from the page into the stack. The stack asks for the size of its
    // largest box, so changing the format shown does not shift the boxes around it.
    for (const Group* group : {&wma_, &flac_, &opus_, &m4a_}) {
        sharedPlace_->addWidget(group->box);
    }

    resetLink_ = new TLinkLabel(QStringLiteral("Reset all"), this);
    resetLink_->setObjectName(QStringLiteral("Label19"));

    // Two columns of groups under the heading; the page's spare room stays right and below.
    auto* top = new QHBoxLayout;
    top->addWidget(heading);
    top->addStretch(1);
    top->addWidget(resetLink_);
    top->addSpacing(4);
    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(wav_.box);
    left->addWidget(sharedPlace_);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(mp3_.box);
    right->addWidget(ogg_.box);
    right->addStretch(1);
    auto* page = new QGridLayout(this);
    page->setContentsMargins(8, 8, 0, 0);
    page->setHorizontalSpacing(8);
    page->setVerticalSpacing(11);
    // Spans both columns of groups, which puts the reset link at the right edge of the second one.
    page->addLayout(top, 0, 0, 1, 2);
    page->addLayout(left, 1, 0);
    page->addLayout(right, 1, 1);
    page->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    page->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);
    page->setColumnStretch(2, 1);
    page->setRowStretch(2, 1);

    // Opus is left out, having no rate list. The MP3 and WMA bit rates are not filled here either:
    // their items depend on the settings, and showSettings() supplies them.
    for (QComboBox* rates : {wav_.rateList, mp3_.rateList, wma_.rateList, ogg_.rateList,
                             flac_.rateList, m4a_.rateList}) {
        rates->addItems(sampleRateItems());
    }
    wavBitsList_->addItems(sampleBitsItems());
    flacBitsList_->addItems(sampleBitsItems());
    flacLevelList_->addItems(flacLevelItems());
    opusBitrateList_->addItems(opusBitrateItems());
    m4aBitrateList_->addItems(m4aBitrateItems());
    // Has to follow the filling, because select() chooses nothing in an empty list, and precedes
    // the connections, so the first showing reaches no handler.
    showSettings();

    for (const Group* group : {&wav_, &mp3_, &wma_, &ogg_, &flac_, &opus_, &m4a_}) {
        connectGroup(*group);
    }
    // A list whose pick is one field of the settings.
    const auto bindList = [this](QComboBox* combo, int ConversionSettings::*field) {
        connect(combo, &QComboBox::activated, this, [this, field](int index) {
            change([field, index](ConversionSettings& s) { s.*field = index; });
        });
    };
    bindList(wavBitsList_, &ConversionSettings::wavBitsIndex);
    bindList(flacBitsList_, &ConversionSettings::flacBitsIndex);
    bindList(flacLevelList_, &ConversionSettings::flacLevel);
    bindList(opusBitrateList_, &ConversionSettings::opusBitrateIndex);
    bindList(m4aBitrateList_, &ConversionSettings::m4aBitrateIndex);
    connect(mp3BitrateList_, &QComboBox::activated, this, [this](int index) {
        change([index](ConversionSettings& s) { s.mp3BitrateIndex() = index; });
    });
    connect(wmaBitrateList_, &QComboBox::activated, this, [this](int index) {
        change([index](ConversionSettings& s) { s.wmaBitrateIndex = index; });
    });
    // Unlike activated, valueChanged also fires when code moves the slider, so this handler relies
    // on the showing_ test in change(). While the user drags, each new value is written.
    connect(oggQualitySlider_, &QSlider::valueChanged, this, [this](int quality) {
        change([quality](ConversionSettings& s) { s.setOggQuality(quality); });
    });
    connect(resetLink_, &TLinkLabel::clicked, this,
            [this] { change([](ConversionSettings& s) { s.resetFormats(); }); });
    connect(&session_, &quillon::session::Session::settingsChanged, this,
            &FormatPage::showSettings);
}

void FormatPage::makeGroup(Group& group, OutputFormat format, const QString& title,
                           const char* boxName, const char* rateName, const char* stereoName,
                           const char* monoName) {
    group.format = format;
    group.box = new QGroupBox(title, this);
    group.box->setObjectName(QLatin1String(boxName));
    // The new controls have no parent yet; they become children of the box when the caller adds
    // them to its grid.
    group.rateList = rateName != nullptr ? list(rateName) : nullptr;
    group.stereoButton = radio(stereoName, QStringLiteral("Stereo"));
    group.monoButton = radio(monoName, QStringLiteral("Mono"));
}

void FormatPage::connectGroup(const Group& group) {
    // Copied so that the handlers hold a value and do not depend on the reference after this
    // method returns.
    const OutputFormat format = group.format;
    if (group.rateList != nullptr) {
        connect(group.rateList, &QComboBox::activated, this, [this, format](int index) {
            change([format, index](ConversionSettings& s) { s.setRate(format, index); });
        });
    }
    // A pair's two buttons both toggle; the one that became checked says the choice.
    const auto channels = [this, format](bool stereo) {
        return [this, format, stereo](bool checked) {
            if (checked) {
                change([format, stereo](ConversionSettings& s) { s.setStereo(format, stereo); });
            }
        };
    };
    connect(group.stereoButton, &QRadioButton::toggled, this, channels(true));
    connect(group.monoButton, &QRadioButton::toggled, this, channels(false));
}

void FormatPage::showSettings() {
    // Puts back the earlier value on leaving, by whatever path, so change() ignores the signals
    // raised below and listens again afterwards.
    const QScopedValueRollback<bool> showing(showing_, true);
    const ConversionSettings s = session_.settings();
    for (const Group* group : {&wav_, &mp3_, &wma_, &ogg_, &flac_, &opus_, &m4a_}) {
        const FormatGroup& values = s.group(group->format);
        if (group->rateList != nullptr) {
            select(group->rateList, values.rateIndex);
        }
        (values.stereo ? group->stereoButton : group->monoButton)->setChecked(true);
        // The choice is shown even when its button is disabled; enabling only limits what the user
        // can pick next.
        group->stereoButton->setEnabled(s.allowsChannels(group->format, 2));
        group->monoButton->setEnabled(s.allowsChannels(group->format, 1));
    }
    // These two lists can change their items with the settings, so they are compared and refilled
    // if needed, while the lists below have fixed items and only need their choice.
    showList(mp3BitrateList_, kbpsItems(s.mp3Bitrates()), s.mp3BitrateIndex());
    showList(wmaBitrateList_, kbpsItems(s.wmaBitrates()), s.wmaBitrateIndex);
    select(wavBitsList_, s.wavBitsIndex);
    select(flacBitsList_, s.flacBitsIndex);
    select(flacLevelList_, s.flacLevel);
    select(opusBitrateList_, s.opusBitrateIndex);
    select(m4aBitrateList_, s.m4aBitrateIndex);
    // The WMA box is the fallback: with Mp3 as the format no entry of the loop matches and WMA
    // stays, with Opus the Opus box replaces it.
    const Group* shown = &wma_;
    for (const Group* later : {&flac_, &opus_, &m4a_}) {
        if (s.format == later->format) {
            shown = later;
        }
    }
    sharedPlace_->setCurrentWidget(shown->box);
    oggQualitySlider_->setValue(s.oggQuality);
    oggQualityValue_->setText(QString::number(s.oggQuality));
}

void FormatPage::change(const std::function<void(ConversionSettings&)>& edit) {
    // The signal came from showSettings() itself; writing it back would store values while the
    // page is only half updated.
    if (showing_) {
        return;
    }
    // Starts from the session's present settings rather than from the controls, so an edit changes
    // only what it names, along with what the settings' own rules adjust.
    ConversionSettings s = session_.settings();
    edit(s);
    if (s == session_.settings()) {
        // Nothing to store; the page still shows what the session holds, not a pick that the
        // rules undid.
        showSettings();
        return;
    }
    // The page is not redrawn here; that happens when the session emits settingsChanged.
    session_.setSettings(s);
}
