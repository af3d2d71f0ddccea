/*
 * Builds the controls for the part filter and the stretch quality, and keeps them in step with the
 * session's settings and the player. Data runs two ways: showSettings() takes the settings into
 * the controls and the player, and apply() takes the controls into the session and the player. A
 * user's change goes straight to apply(), a preset sets the three tone boxes first. While code
 * fills the controls their signals are blocked, so that a half-filled panel is never stored.
 */
#include "PartPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "audio/audio.h"
#include "controls/Guard.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"

namespace {

// In the order of BASS_FX_PART_*.
const char* const kChannelTexts[] = {"Both channels", "Left only", "Right only",
                                     "Centre reduced (voice out)", "Centre only"};

// The box works in whole decibels and clamps what it is given to the library's range, whether
// typed or set from code.
QSpinBox* toneBox(const char* name, const QString& accessible, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(static_cast<int>(BASS_FX_TONE_MIN), static_cast<int>(BASS_FX_TONE_MAX));
    box->setSuffix(QStringLiteral(" dB"));
    box->setAccessibleName(accessible);
    return box;
}

}  // namespace

PartPanel::PartPanel(quillon::preview::PreviewPlayer& player, quillon::session::Session& session,
                     QWidget* parent)
    : QWidget(parent), player_(player), session_(session) {
    setObjectName(QStringLiteral("PartPanel"));
    build();
    showSettings();
}

void PartPanel::build() {
    channelsList_ = new QComboBox(this);
    channelsList_->setObjectName(QStringLiteral("PartChannels"));
    // The position in the list is itself the stored value of partChannels: "Left only" is 1.
    // Reordering the texts would change what saved settings mean.
    for (const char* text : kChannelTexts) {
        channelsList_->addItem(QString::fromUtf8(text));
    }
    channelsList_->setAccessibleName(QStringLiteral("Channels"));
    bassBox_ = toneBox("PartBass", QStringLiteral("Bass"), this);
    middleBox_ = toneBox("PartMiddle", QStringLiteral("Middle"), this);
    trebleBox_ = toneBox("PartTreble", QStringLiteral("Treble"), this);
    bassBox_->setToolTip(QStringLiteral("Gain at 100 Hz"));
    middleBox_->setToolTip(QStringLiteral("Gain at 1 kHz"));
    trebleBox_->setToolTip(QStringLiteral("Gain at 8 kHz"));

    auto* presets = new QHBoxLayout;
    presets->setSpacing(2);
    // The name serves as caption, object name and argument of choosePreset(). The handlers keep
    // the bare pointer, which is sound because string literals live as long as the program.
    for (const char* name : {"Flat", "Bass", "Guitar", "Voice"}) {
        auto* button = new QPushButton(QString::fromLatin1(name), this);
        button->setObjectName(QStringLiteral("PartPreset") + QString::fromLatin1(name));
        button->setAccessibleName(QStringLiteral("Tone preset %1").arg(QString::fromLatin1(name)));
        button->setAutoDefault(false);
        presets->addWidget(button);
        connect(button, &QPushButton::clicked, this,
                [this, name] { RunGuarded([&] { choosePreset(QString::fromLatin1(name)); }); });
    }

    conversionsBox_ = new QCheckBox(QStringLiteral("Apply the part filter to conversions"), this);
    conversionsBox_->setObjectName(QStringLiteral("PartInConversions"));
    qualityList_ = new QComboBox(this);
    qualityList_->setObjectName(QStringLiteral("StretchQuality"));
    qualityList_->addItems({QStringLiteral("Fast"), QStringLiteral("High")});
    qualityList_->setAccessibleName(QStringLiteral("Stretch quality"));
    qualityList_->setToolTip(
        QStringLiteral("High: cleaner when slowed down, a voice keeps its character when the key "
                       "moves; takes several times the processor time"));

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("&Channels:"), channelsList_);
    form->addRow(QStringLiteral("&Bass:"), bassBox_);
    form->addRow(QStringLiteral("&Middle:"), middleBox_);
    form->addRow(QStringLiteral("&Treble:"), trebleBox_);
    form->addRow(QStringLiteral("Presets:"), presets);
    form->addRow(QStringLiteral("Stretch &quality:"), qualityList_);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 6, 8, 6);
    root->addLayout(form);
    root->addWidget(conversionsBox_);

    const auto changed = [this] { RunGuarded([this] { apply(); }); };
    // `activated` comes from the user's choice alone, unlike valueChanged and toggled below, which
    // also follow changes made from code. That is why the two lists need no signal blocker
    // elsewhere.
    connect(channelsList_, &QComboBox::activated, this, changed);
    connect(qualityList_, &QComboBox::activated, this, changed);
    for (QSpinBox* box : {bassBox_, middleBox_, trebleBox_}) {
        connect(box, &QSpinBox::valueChanged, this, changed);
    }
    connect(conversionsBox_, &QCheckBox::toggled, this, changed);
}

void PartPanel::showSettings() {
    const auto& s = session_.settings();
    {
        // Unblocked, the first box to change would run apply() while the others still show old
        // values, and those would be written over the settings being shown. The blockers end with
        // this scope.
        const QSignalBlocker a(bassBox_);
        const QSignalBlocker b(middleBox_);
        const QSignalBlocker c(trebleBox_);
        const QSignalBlocker d(conversionsBox_);
        channelsList_->setCurrentIndex(s.partChannels);
        bassBox_->setValue(s.bass);
        middleBox_->setValue(s.middle);
        trebleBox_->setValue(s.treble);
        conversionsBox_->setChecked(s.applyPartFilter);
        qualityList_->setCurrentIndex(s.highQualityStretch ? 1 : 0);
    }
    // With the signals blocked nothing has reached the player yet, so it gets the settings here.
    player_.setHighQualityStretch(s.highQualityStretch);
    player_.setPart(s.partChannels, s.bass, s.middle, s.treble);
}

// Changes the three tone boxes and leaves channels and stretch quality alone. "Flat" is not looked
// up: it is the zeros that `tone` starts with. A name the library does not know leaves controls,
// settings and sound as they were.
void PartPanel::choosePreset(const QString& name) {
    float tone[3] = {0, 0, 0};
    if (name != QLatin1String("Flat") &&
        !BASS_FX_TonePreset(name.toLatin1().constData(), &tone[0], &tone[1], &tone[2])) {
        return;
    }
    {
        const QSignalBlocker a(bassBox_);
        const QSignalBlocker b(middleBox_);
        const QSignalBlocker c(trebleBox_);
        // The cast drops the fraction toward zero, so a preset gain of 2.5 would show as 2.
        bassBox_->setValue(static_cast<int>(tone[0]));
        middleBox_->setValue(static_cast<int>(tone[1]));
        trebleBox_->setValue(static_cast<int>(tone[2]));
    }
    apply();  // one change, not three
}

// Reads every control, whichever one changed, so all of them must show valid values before it
// runs.
void PartPanel::apply() {
    // Works on a copy of the present settings, so that fields this panel does not show, such as
    // the output format, tempo and key, are kept.
    quillon::session::ConversionSettings s = session_.settings();
    // A list without a current entry gives -1, which becomes 0, both channels.
    s.partChannels = std::max(0, channelsList_->currentIndex());
    s.bass = bassBox_->value();
    s.middle = middleBox_->value();
    s.treble = trebleBox_->value();
    // This one goes to the session alone: setPart() does not take it, so the preview is filtered
    // whether or not the box is ticked.
    s.applyPartFilter = conversionsBox_->isChecked();
    // Index 1 is "High", matching the order in which build() adds the entries.
    s.highQualityStretch = qualityList_->currentIndex() == 1;
    session_.setSettings(s);
    player_.setHighQualityStretch(s.highQualityStretch);
    player_.setPart(s.partChannels, s.bass, s.middle, s.treble);
}
