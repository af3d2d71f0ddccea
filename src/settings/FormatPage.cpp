// The "2. New Format Settings" page: per-format sample rate, channels, bit rate or quality, the
// rules that keep it consistent, and the target parameters that each conversion reads.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>

#include "app/MainForm.h"
#include "app/State.h"
#include "audio/audio.h"
#include "controls/Guard.h"
#include "controls/LinkLabel.h"
#include "controls/ThinTrackBar.h"
#include "settings/core/FormatRules.h"
#include "util/Errors.h"

using namespace quillon::settings;

namespace {

// The MP3 bit-rate lists (ComboBox8 above 32000 Hz, ComboBox9 up to it) live on the developer
// page and remember each list's own selection.
QComboBox* mp3ListFor(const TForm1* form) {
    return usesHighMp3List(itemNumber(form->ComboBox5->currentText())) ? form->ComboBox8
                                                                       : form->ComboBox9;
}

QLabel* addLabel(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QComboBox* addList(QWidget* parent, const char* name, const QStringList& items, int index, int x,
                   int y) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(false);
    combo->addItems(items);
    combo->setCurrentIndex(index);
    combo->setGeometry(x, y, 145, 21);
    return combo;
}

QRadioButton* addRadio(QWidget* parent, const char* name, const QString& caption, bool checked,
                       int x, int y) {
    auto* radio = new QRadioButton(caption, parent);
    radio->setObjectName(QLatin1String(name));
    radio->setChecked(checked);
    radio->setGeometry(x, y, 65, 17);
    return radio;
}

QGroupBox* addGroup(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                    int h) {
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(QLatin1String(name));
    group->setGeometry(x, y, w, h);
    return group;
}

// Replaces the items of `target` with those of `source` and selects `index` (none when the
// index is outside the list).
void copyItems(QComboBox* target, const QComboBox* source, int index) {
    QStringList items;
    for (int i = 0; i < source->count(); ++i) {
        items << source->itemText(i);
    }
    target->clear();
    target->addItems(items);
    target->setCurrentIndex(index < target->count() ? index : -1);
}

}  // namespace

void TForm1::BuildFormatPage() {
    QWidget* page = TabSheet3;
    auto* heading = addLabel(page, QStringLiteral("Step 2: Set new format parameters"), 8, 8);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->adjustSize();

    const QString rateCaption = QStringLiteral("Sample rate:");
    const QString channelsCaption = QStringLiteral("Channels:");
    const QString bitrateCaption = QStringLiteral("Bitrate:");
    const QString stereo = QStringLiteral("Stereo");
    const QString mono = QStringLiteral("Mono");

    // Creation order is the settings walk's order: each pair's "Stereo" before its "Mono", and
    // the WMA rate before the WMA channel buttons whose handlers read it.
    GroupBoxWav = addGroup(page, "GroupBoxWav", QStringLiteral("Wav settings"), 8, 32, 264, 84);
    addLabel(GroupBoxWav, rateCaption, 12, 24);
    ComboBox2 =
        addList(GroupBoxWav, "ComboBox2", sampleRateItems(), kDefaultSampleRateIndex, 100, 20);
    addLabel(GroupBoxWav, channelsCaption, 12, 54);
    RadioButton9 = addRadio(GroupBoxWav, "RadioButton9", stereo, true, 100, 52);
    RadioButton10 = addRadio(GroupBoxWav, "RadioButton10", mono, false, 170, 52);

    GroupBoxMp3 = addGroup(page, "GroupBoxMp3", QStringLiteral("Mp3 settings"), 280, 32, 262, 112);
    addLabel(GroupBoxMp3, channelsCaption, 12, 84);
    RadioButton3 = addRadio(GroupBoxMp3, "RadioButton3", stereo, true, 100, 82);
    RadioButton4 = addRadio(GroupBoxMp3, "RadioButton4", mono, false, 170, 82);
    addLabel(GroupBoxMp3, rateCaption, 12, 24);
    ComboBox5 =
        addList(GroupBoxMp3, "ComboBox5", sampleRateItems(), kDefaultSampleRateIndex, 100, 20);
    addLabel(GroupBoxMp3, bitrateCaption, 12, 54);
    ComboBox6 =
        addList(GroupBoxMp3, "ComboBox6", mp3HighBitrateItems(), kDefaultMp3HighIndex, 100, 50);

    GroupBoxWma = addGroup(page, "GroupBoxWma", QStringLiteral("Wma settings"), 8, 124, 264, 112);
    addLabel(GroupBoxWma, bitrateCaption, 12, 54);
    ComboBox3 = addList(GroupBoxWma, "ComboBox3", {}, -1, 100, 50);
    addLabel(GroupBoxWma, rateCaption, 12, 24);
    ComboBox7 =
        addList(GroupBoxWma, "ComboBox7", sampleRateItems(), kDefaultSampleRateIndex, 100, 20);
    addLabel(GroupBoxWma, channelsCaption, 12, 84);
    RadioButton5 = addRadio(GroupBoxWma, "RadioButton5", stereo, true, 100, 82);
    RadioButton6 = addRadio(GroupBoxWma, "RadioButton6", mono, false, 170, 82);

    GroupBoxOgg = addGroup(page, "GroupBoxOgg", QStringLiteral("Ogg settings"), 280, 152, 262, 192);
    addLabel(GroupBoxOgg, rateCaption, 12, 24);
    ComboBox10 =
        addList(GroupBoxOgg, "ComboBox10", sampleRateItems(), kDefaultSampleRateIndex, 100, 20);
    addLabel(GroupBoxOgg, channelsCaption, 12, 54);
    RadioButton11 = addRadio(GroupBoxOgg, "RadioButton11", stereo, true, 100, 52);
    RadioButton12 = addRadio(GroupBoxOgg, "RadioButton12", mono, false, 170, 52);
    ThinTrackBar3 = new TThinTrackBar(Qt::Horizontal, GroupBoxOgg);
    ThinTrackBar3->setObjectName(QStringLiteral("ThinTrackBar3"));
    ThinTrackBar3->setRange(-1, 10);
    ThinTrackBar3->setSingleStep(1);
    ThinTrackBar3->setPageStep(1);
    ThinTrackBar3->setValue(kDefaultOggQuality);
    ThinTrackBar3->setGeometry(12, 82, 210, 23);
    Label23 = addLabel(GroupBoxOgg, QString::number(kDefaultOggQuality), 232, 86);
    Label23->setObjectName(QStringLiteral("Label23"));
    Label23->setMinimumWidth(20);
    Label22 = new QLabel(QStringLiteral("Specify quality, between -1 (very low) and 10 (very high) "
                                        "instead of specifying a particular bitrate. The default "
                                        "quality level is 3."),
                         GroupBoxOgg);
    Label22->setObjectName(QStringLiteral("Label22"));
    Label22->setWordWrap(true);
    Label22->setGeometry(12, 116, 238, 70);
    Label22->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label19 = new TLinkLabel(QStringLiteral("Reset all"), page);
    Label19->setObjectName(QStringLiteral("Label19"));
    Label19->move(490, 8);
    Label19->adjustSize();

    const auto guarded = [this](void (TForm1::*handler)(QObject*), QObject* sender) {
        return [this, handler, sender] { RunGuarded([&] { (this->*handler)(sender); }); };
    };
    connect(ComboBox5, &QComboBox::activated, this, guarded(&TForm1::ComboBox5Change, ComboBox5));
    connect(ComboBox6, &QComboBox::activated, this, guarded(&TForm1::ComboBox6Change, ComboBox6));
    connect(ComboBox7, &QComboBox::activated, this, guarded(&TForm1::ComboBox7Change, ComboBox7));
    connect(RadioButton5, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            RunGuarded([this] { RadioButton5Click(RadioButton5); });
        }
    });
    connect(RadioButton6, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            RunGuarded([this] { RadioButton6Click(RadioButton6); });
        }
    });
    connect(ThinTrackBar3, &QSlider::valueChanged, this,
            guarded(&TForm1::ThinTrackBar3Change, ThinTrackBar3));
    connect(Label19, &TLinkLabel::clicked, this, guarded(&TForm1::Label19Click, Label19));
}

void TForm1::ConnectFormatPage() {
    // The Ogg quality mirror is on the developer page, built after this one.
    connect(Edit4, &QLineEdit::textChanged, this,
            [this] { RunGuarded([this] { Edit4Change(Edit4); }); });
}

void TForm1::ComboBox5Change(QObject*) {
    QComboBox* list = mp3ListFor(this);
    copyItems(ComboBox6, list, list->currentIndex());
}

void TForm1::ComboBox6Change(QObject*) {
    QComboBox* list = mp3ListFor(this);
    list->setCurrentIndex(ComboBox6->currentIndex());
}

void TForm1::ComboBox7Change(QObject*) {
    RadioButton5->setEnabled(true);
    RadioButton6->setEnabled(true);
    // The rate's item text is read as the format page reads every item: a list that does not
    // hold a number here allows both channel counts.
    bool isNumber = false;
    const int rate = ComboBox7->currentText().section(QLatin1Char(' '), 0, 0).toInt(&isNumber);
    const std::optional<int> only = isNumber ? wmaOnlyChannels(rate) : std::nullopt;
    if (only == 1) {
        RadioButton5->setEnabled(false);
        RadioButton6->setChecked(true);
    }
    if (only == 2) {
        RadioButton6->setEnabled(false);
        RadioButton5->setChecked(true);
    }
    FillWmaBitrates();
}

void TForm1::RadioButton5Click(QObject*) {
    FillWmaBitrates();
}

void TForm1::RadioButton6Click(QObject*) {
    FillWmaBitrates();
}

void TForm1::FillWmaBitrates() {
    ComboBox3->clear();
    const DWORD channels = RadioButton6->isChecked() ? 1 : 2;
    const int rate = itemNumber(ComboBox7->currentText());
    ComboBox3->addItems(
        wmaBitrateItems(BASS_WMA_EncodeGetRates(static_cast<DWORD>(rate), channels, 0)));
    ComboBox3->setCurrentIndex(ComboBox3->count() > 0 ? 0 : -1);
}

void TForm1::Label19Click(QObject*) {
    const bool wmaRateChanges = ComboBox7->currentIndex() != kDefaultSampleRateIndex;

    // The Ogg group is reset with the others, so that "Reset all" leaves no group behind.
    for (QComboBox* rate : {ComboBox2, ComboBox5, ComboBox7, ComboBox10}) {
        rate->setCurrentIndex(kDefaultSampleRateIndex);
    }
    ComboBox8->setCurrentIndex(kDefaultMp3HighIndex);
    ComboBox9->setCurrentIndex(kDefaultMp3LowIndex);
    copyItems(ComboBox6, ComboBox8, kDefaultMp3HighIndex);
    if (wmaRateChanges && RadioButton5->isChecked()) {
        // The WMA list on show was built for the old rate; nothing below would rebuild it.
        FillWmaBitrates();
    }
    // With fewer than five WMA rates the first one stands in, so WMA always has a bit rate.
    ComboBox3->setCurrentIndex(ComboBox3->count() > 4 ? 4 : (ComboBox3->count() > 0 ? 0 : -1));
    // Checking WMA "Stereo" when it was off refills the WMA list (RadioButton5Click), which then
    // shows its first entry.
    for (QRadioButton* stereo : {RadioButton9, RadioButton3, RadioButton5, RadioButton11}) {
        stereo->setChecked(true);
    }
    // 44100 Hz allows both WMA channel choices.
    RadioButton5->setEnabled(true);
    RadioButton6->setEnabled(true);
    ThinTrackBar3->setValue(kDefaultOggQuality);
}

void TForm1::ThinTrackBar3Change(QObject*) {
    const QString text = QString::number(ThinTrackBar3->value());
    Label23->setText(text);
    Edit4->setText(text);
}

void TForm1::Edit4Change(QObject*) {
    ThinTrackBar3->setValue(StrToInt(Edit4->text()));
}

void TForm1::CaptureTargetParameters() {
    FormatGroupTexts group;
    if (TargetFormat == QLatin1String("Wav")) {
        group = {ComboBox2->currentText(), {}, RadioButton9->isChecked()};
    } else if (TargetFormat == QLatin1String("Mp3")) {
        group = {ComboBox5->currentText(), ComboBox6->currentText(), RadioButton3->isChecked()};
    } else if (TargetFormat == QLatin1String("Wma")) {
        group = {ComboBox7->currentText(), ComboBox3->currentText(), RadioButton5->isChecked()};
    } else if (TargetFormat == QLatin1String("Ogg")) {
        group = {ComboBox10->currentText(), {}, RadioButton11->isChecked()};
    }
    TargetParameters target{TargetRate, TargetBitrate, TargetChannels};
    // A text that does not convert ends the capture with the steps before it already applied.
    const auto writeBack = qScopeGuard([&] {
        TargetRate = target.rate;
        TargetBitrate = target.bitrate;
        TargetChannels = target.channels;
    });
    captureTarget(TargetFormat, group, target);
}
