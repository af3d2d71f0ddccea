// The player bar: its controls, laid out to fit their captions at any font, and their handlers.
// The player (src/preview/core) plays; this shows it.
#include "PlayerBar.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <utility>

#include "LoopsPanel.h"
#include "PartPanel.h"
#include "SliderGuard.h"
#include "TrainerDialog.h"
#include "controls/BitBtn.h"
#include "controls/Guard.h"
#include "controls/LinkLabel.h"
#include "controls/StatusBar.h"
#include "controls/ThinTrackBar.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"
#include "sources/core/SourceFiles.h"
#include "util/PracticeLoop.h"

using quillon::practice::Span;
using quillon::preview::PreviewPlayer;

namespace {

const QString kPlay = QStringLiteral("Play");
const QString kPause = QStringLiteral("Pause");
constexpr int kNormalTempo = 100;
constexpr int kOriginalKeyIndex = 12;  // "Original Key"; the index minus 12 is the shift
constexpr int kMiddleVolume = 50;

template <class T>
T* named(T* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QStringList keyTexts() {
    QStringList keys;
    keys << QStringLiteral("-12 (Octave down)");
    for (int shift = -11; shift <= -2; ++shift) {
        keys << QStringLiteral("%1 semitones").arg(shift);
    }
    keys << QStringLiteral("-1 semitone") << QStringLiteral("Original Key")
         << QStringLiteral("+1 semitone");
    for (int shift = 2; shift <= 11; ++shift) {
        keys << QStringLiteral("+%1 semitones").arg(shift);
    }
    keys << QStringLiteral("+12 (Octave up)");
    return keys;
}

// A button as wide as its caption needs and at least `least` pixels wide: the style's usual
// minimum width would push the small loop buttons apart and the bar wider than the window.
class CaptionButton : public TBitBtn {
public:
    CaptionButton(const QString& text, int least, QWidget* parent)
        : TBitBtn(text, parent), least_(least) {}

    QSize sizeHint() const override {
        const QFontMetrics metrics = fontMetrics();
        const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, this);
        const int width = metrics.horizontalAdvance(text()) + 2 * margin;
        // Today's 25 pixels at an 11-pixel font, and a little more than the text at any other.
        const int height = qMax(QPushButton::sizeHint().height(), metrics.height() + 12);
        return QSize(qMax(least_, width), height);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int least_;
};

// The tuning in cents beside the key: "+25 ct", "0 ct", "-50 ct".
class CentsBox : public QSpinBox {
public:
    explicit CentsBox(QWidget* parent) : QSpinBox(parent) {
        setRange(-50, 50);
        setButtonSymbols(QAbstractSpinBox::NoButtons);
        setAlignment(Qt::AlignRight);
    }

    QSize sizeHint() const override {
        // As wide as the widest value: the box does not change its size as the value does.
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        const QSize text(fontMetrics().horizontalAdvance(QStringLiteral("-50 ct")),
                         QSpinBox::sizeHint().height());
        return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text, this);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    QString textFromValue(int value) const override {
        return (value > 0 ? QStringLiteral("+%1 ct") : QStringLiteral("%1 ct")).arg(value);
    }
    int valueFromText(const QString& text) const override {
        QString digits = text;
        digits.remove(QStringLiteral("ct")).remove(QLatin1Char('+'));
        return digits.trimmed().toInt();
    }
    QValidator::State validate(QString& text, int&) const override {
        QString digits = text;
        digits.remove(QStringLiteral("ct")).remove(QLatin1Char('+'));
        digits = digits.trimmed();
        if (digits.isEmpty() || digits == QStringLiteral("-")) {
            return QValidator::Intermediate;
        }
        bool ok = false;
        const int n = digits.toInt(&ok);
        return ok && n >= minimum() && n <= maximum() ? QValidator::Acceptable
                                                      : QValidator::Invalid;
    }
};

}  // namespace

PlayerBar::PlayerBar(PreviewPlayer& player, quillon::session::Session& session, QWidget* parent)
    : QWidget(parent), player_(player), session_(session) {
    setObjectName(QStringLiteral("PlayerBar"));
    build();
    connectControls();
}

void PlayerBar::build() {
    playButton_ = named(new CaptionButton(kPlay, 75, this), "BitBtn10");
    stopButton_ = named(new CaptionButton(QStringLiteral("Stop"), 75, this), "BitBtn11");
    for (QPushButton* button : {playButton_, stopButton_}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The practice loop, between Stop and the volume: A, B, clear, and the speed-up switch.
    const auto loopButton = [this](const char* name, const QString& text, int least) {
        auto* button = named(new CaptionButton(text, least, this), name);
        button->setFocusPolicy(Qt::TabFocus);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        return button;
    };
    loopStartButton_ = loopButton("LoopA", QStringLiteral("A"), 24);
    loopStartButton_->setToolTip(QStringLiteral("Loop from here (A)"));
    loopEndButton_ = loopButton("LoopB", QStringLiteral("B"), 24);
    loopEndButton_->setToolTip(QStringLiteral("Loop up to here (B)"));
    loopClearButton_ = loopButton("LoopClear", QStringLiteral("\u00D7"), 24);
    loopClearButton_->setToolTip(QStringLiteral("Clear the loop (C)"));
    loopClearButton_->setAccessibleName(QStringLiteral("Clear the loop"));
    loopClearButton_->setEnabled(false);
    {
        using namespace quillon::practice;
        const int step = option(OptionId::SpeedUpStep).defaultValue;
        const int limit = option(OptionId::SpeedUpLimit).defaultValue;
        loopSpeedUpButton_ = loopButton("LoopSpeedUp", QStringLiteral("+%1%").arg(step), 38);
        loopSpeedUpButton_->setCheckable(true);
        loopSpeedUpButton_->setChecked(option(OptionId::SpeedUp).defaultValue != 0);
        loopSpeedUpButton_->setToolTip(
            QStringLiteral("Speed up the loop: each pass %1% faster, up to %2%")
                .arg(step)
                .arg(limit));
        loopSpeedUpButton_->setAccessibleName(QStringLiteral("Speed up the loop"));
    }

    // The part filter and the stretch quality, in a menu of their own opened from the status
    // bar's right end: the rows above have no room to spare at the window's smallest size.
    partButton_ = named(new QToolButton(this), "PartButton");
    partButton_->setText(QStringLiteral("Part \u25B4"));
    partButton_->setAutoRaise(true);
    partButton_->setFocusPolicy(Qt::TabFocus);
    partButton_->setToolTip(
        QStringLiteral("Hear one part: channels, centre, bass and treble; stretch quality (P)"));
    partButton_->setAccessibleName(QStringLiteral("Part filter"));
    partMenu_ = named(new QMenu(this), "PartMenu");
    partMenu_->setAccessibleName(QStringLiteral("Part filter"));
    partPanel_ = new PartPanel(player_, session_, partMenu_);
    auto* partAction = new QWidgetAction(partMenu_);
    partAction->setDefaultWidget(partPanel_);
    partMenu_->addAction(partAction);

    positionSlider_ = named(new TThinTrackBar(Qt::Horizontal, this), "ThinTrackBar1");
    positionSlider_->setRange(0, 100);
    positionSlider_->setPosition(0);
    positionSlider_->setMinimumSize(288, 23);

    volumeLabel_ = named(new TLinkLabel(QStringLiteral("Vol"), this), "Label27");
    volumeSlider_ = named(new TThinTrackBar(Qt::Vertical, this), "ThinTrackBar4");
    volumeSlider_->setRange(0, 100);
    volumeSlider_->setPosition(kMiddleVolume);
    volumeSlider_->setFixedSize(25, 56);

    tempoLabel_ = named(new TLinkLabel(QStringLiteral("Tempo 100%"), this), "Label1");
    // Room for the longest caption from the start, so that the bar does not jump as it changes.
    tempoLabel_->setMinimumWidth(
        tempoLabel_->fontMetrics().horizontalAdvance(QStringLiteral("Tempo 200%")));
    tempoSlider_ = named(new TThinTrackBar(Qt::Horizontal, this), "ThinTrackBar2");
    tempoSlider_->setRange(quillon::practice::kSlowestTempo, quillon::practice::kFastestTempo);
    tempoSlider_->setPosition(kNormalTempo);
    tempoSlider_->setMinimumSize(154, 21);

    keyLabel_ = named(new TLinkLabel(QStringLiteral("Key"), this), "Label9");
    keyLabel_->setContentsMargins(0, 0, 8, 0);  // a little apart from the list it names
    keyList_ = named(new QComboBox(this), "ComboBox4");
    keyLabel_->setBuddy(keyList_);  // a screen reader says "Key" with the list's value
    const QStringList keys = keyTexts();
    keyList_->addItems(keys);
    keyList_->setCurrentIndex(kOriginalKeyIndex);
    keyList_->setMaxVisibleItems(keys.size());
    keyList_->setMinimumWidth(145);
    centsBox_ = named(new CentsBox(this), "Cents");
    // No taller than the key list beside it: the row keeps its height.
    centsBox_->setFixedHeight(keyList_->sizeHint().height());
    centsBox_->setAccessibleName(QStringLiteral("Tuning in cents"));
    centsBox_->setToolTip(
        QStringLiteral("Fine tuning on top of the key, in cents (Ctrl+Left / Ctrl+Right)"));

    statusBar_ = named(new TStatusBar({80, 80, 50}, this), "StatusBar1");
    // No taller than the status bar's text.
    partButton_->setFixedHeight(statusBar_->fontMetrics().height() + 4);
    statusBar_->addPermanentWidget(partButton_);

    loopsPanel_ = new LoopsPanel(player_, session_, this);
    loopsPanel_->hide();

    clock_ = named(new QTimer(this), "Timer1");
    clock_->setInterval(1000);

    // Left: the buttons over the position slider, which takes the spare width. Right: volume,
    // then key over tempo. The status bar runs below everything.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(7, 0, 0, 0);
    buttons->setSpacing(1);
    buttons->addWidget(playButton_);
    buttons->addSpacing(12);
    buttons->addWidget(stopButton_);
    buttons->addSpacing(4);
    for (QPushButton* b :
         {loopStartButton_, loopEndButton_, loopClearButton_, loopSpeedUpButton_}) {
        buttons->addWidget(b);
    }
    buttons->addStretch(1);

    auto* left = new QVBoxLayout;
    left->setSpacing(1);
    left->addSpacing(4);
    left->addLayout(buttons);
    left->addWidget(positionSlider_);

    auto* tempoAndKey = new QGridLayout;
    tempoAndKey->setContentsMargins(0, 2, 0, 0);
    tempoAndKey->setHorizontalSpacing(2);
    tempoAndKey->setVerticalSpacing(8);
    // The tuning stands before the key's label, in the room the tempo's caption leaves.
    auto* tuning = new QHBoxLayout;
    tuning->setContentsMargins(0, 0, 0, 0);
    tuning->setSpacing(0);
    tuning->addStretch(1);
    tuning->addWidget(centsBox_, 0, Qt::AlignVCenter);
    tuning->addWidget(keyLabel_, 0, Qt::AlignVCenter);
    tempoAndKey->addLayout(tuning, 0, 0);
    tempoAndKey->addWidget(keyList_, 0, 1, Qt::AlignLeft);
    tempoAndKey->addWidget(tempoLabel_, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    tempoAndKey->addWidget(tempoSlider_, 1, 1);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(1, 1, 3, 0);
    controls->setSpacing(2);
    controls->addLayout(left, 1);
    controls->addWidget(volumeLabel_, 0, Qt::AlignVCenter);
    controls->addSpacing(3);
    controls->addWidget(volumeSlider_);
    controls->addLayout(tempoAndKey);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(controls);
    root->addWidget(statusBar_);
}

void PlayerBar::connectControls() {
    const auto on = [this](auto* control, auto signal, void (PlayerBar::*handler)()) {
        connect(control, signal, this,
                [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
    };
    on(playButton_, &QPushButton::clicked, &PlayerBar::playPause);
    on(stopButton_, &QPushButton::clicked, &PlayerBar::stop);
    on(clock_, &QTimer::timeout, &PlayerBar::tick);
    on(positionSlider_, &TThinTrackBar::valueChanged, &PlayerBar::seek);
    on(tempoSlider_, &TThinTrackBar::valueChanged, &PlayerBar::tempoChanged);
    // Only the user's choice applies the key; an index set from code does nothing.
    on(keyList_, &QComboBox::activated, &PlayerBar::applyKey);
    // The top of the bar is loudest.
    connect(volumeSlider_, &TThinTrackBar::valueChanged, this,
            [this](int position) { RunGuarded([&] { player_.setVolume(100 - position); }); });
    on(loopStartButton_, &QPushButton::clicked, &PlayerBar::setLoopStart);
    on(loopEndButton_, &QPushButton::clicked, &PlayerBar::setLoopEnd);
    on(loopClearButton_, &QPushButton::clicked, &PlayerBar::clearLoop);
    on(centsBox_, &QSpinBox::valueChanged, &PlayerBar::applyCents);
    connect(loopsPanel_, &LoopsPanel::noted, this,
            [this](const QString& note) { RunGuarded([&] { showNote(note); }); });
    // The trainer's settings from the speed-up button's context menu too.
    loopSpeedUpButton_->setContextMenuPolicy(Qt::CustomContextMenu);
    on(loopSpeedUpButton_, &QPushButton::customContextMenuRequested, &PlayerBar::showTrainer);

    // The reset links.
    connect(tempoLabel_, &TLinkLabel::clicked, this,
            [this] { RunGuarded([this] { tempoSlider_->setPosition(kNormalTempo); }); });
    connect(keyLabel_, &TLinkLabel::clicked, this, [this] {
        RunGuarded([this] {
            // Setting the index from code raises no change, so the key is applied here.
            keyList_->setCurrentIndex(kOriginalKeyIndex);
            applyKey();
        });
    });
    connect(volumeLabel_, &TLinkLabel::clicked, this,
            [this] { RunGuarded([this] { volumeSlider_->setPosition(kMiddleVolume); }); });

    // The tempo and key shown carry over into every conversion, however they were set.
    connect(tempoSlider_, &TThinTrackBar::valueChanged, this, &PlayerBar::storeTempoAndKey);
    connect(keyList_, &QComboBox::currentIndexChanged, this, &PlayerBar::storeTempoAndKey);

    connect(&player_, &PreviewPlayer::opened, this,
            [this] { RunGuarded([this] { fileOpened(); }); });
    // The end of the file presses Stop.
    connect(&player_, &PreviewPlayer::ended, this, [this] { RunGuarded([this] { stop(); }); });
    connect(&player_, &PreviewPlayer::loopChanged, this,
            [this] { RunGuarded([this] { showLoopSpan(); }); });
    // A loop that speeds up moves the tempo slider, whose handler does the rest.
    connect(&player_, &PreviewPlayer::tempoChanged, this,
            [this](int percent) { RunGuarded([&] { tempoSlider_->setPosition(percent); }); });
    player_.setSpeedUp(loopSpeedUpButton_->isChecked());
    connect(loopSpeedUpButton_, &QPushButton::toggled, &player_, &PreviewPlayer::setSpeedUp);
    // A saved loop chosen sets the key and tuning it was practised at.
    connect(&player_, &PreviewPlayer::pitchChanged, this, [this](int semitones, int cents) {
        RunGuarded([&] {
            keyList_->setCurrentIndex(semitones + kOriginalKeyIndex);
            centsBox_->setValue(cents);
        });
    });
    // The trainer's settings come with settings.dat, and so do the part filter's.
    connect(&session_, &quillon::session::Session::settingsChanged, this,
            [this] { RunGuarded([this] { applyTrainer(session_.trainer()); }); });
    connect(&session_, &quillon::session::Session::settingsChanged, this,
            [this] { RunGuarded([this] { partPanel_->showSettings(); }); });
    on(partButton_, &QToolButton::clicked, &PlayerBar::showPart);
    applyTrainer(session_.trainer());
}

void PlayerBar::applyTrainer(const quillon::practice::Trainer& trainer) {
    session_.setTrainer(trainer);
    player_.setTrainer(session_.trainer());
    const quillon::practice::Trainer& t = session_.trainer();
    loopSpeedUpButton_->setText(QStringLiteral("+%1%").arg(t.step));
    loopSpeedUpButton_->setToolTip(
        QStringLiteral("Speed up the loop: %1 (T or a right-click sets it)")
            .arg(QString::fromStdString(quillon::practice::trainerSummary(t))));
}

void PlayerBar::applyCents() {
    player_.setCents(centsBox_->value());
    storeTempoAndKey();
}

void PlayerBar::centsBy(int cents) {
    // The box's own handler follows.
    centsBox_->setValue(centsBox_->value() + cents);
}

void PlayerBar::showPart() {
    // A popup, not exec(): the event loop goes on as it is.
    // Above the button, which sits at the window's bottom edge.
    const QSize size = partMenu_->sizeHint();
    partMenu_->popup(
        partButton_->mapToGlobal(QPoint(partButton_->width() - size.width(), -size.height())));
}

void PlayerBar::showTrainer() {
    if (findChild<TrainerDialog*>() != nullptr) {
        return;  // one at a time
    }
    auto* dialog = new TrainerDialog(session_.trainer(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { RunGuarded([&] { applyTrainer(dialog->trainer()); }); });
    // Window-modal and not waited for: the event loop goes on.
    dialog->open();
}

void PlayerBar::showLoops() {
    loopsPanel_->refresh();
    loopsPanel_->show();
    loopsPanel_->list()->setFocus(Qt::ShortcutFocusReason);
}

void PlayerBar::keepLoop() {
    loopsPanel_->keepCurrent();
}

void PlayerBar::chooseLoop(int index) {
    // A saved loop belongs to a file: the selected one, loaded when the player has another.
    const std::optional<QString> path = selectedFile ? selectedFile() : std::nullopt;
    if (path && (*path != player_.file() || !player_.isLoaded())) {
        load(*path, [this, index] { chooseLoaded(index); });
        return;
    }
    chooseLoaded(index);
}

void PlayerBar::chooseLoaded(int index) {
    if (!loopsPanel_->choose(index)) {
        showNote(QStringLiteral("No saved loop %1 for this file").arg(index + 1));
    }
}

QString PlayerBar::loopName() const {
    const std::optional<Span> span = player_.loopSpan();
    if (!span) {
        return {};
    }
    for (const quillon::practice::SavedLoop& loop : session_.savedLoops().loopsOf(player_.file())) {
        if (std::abs(loop.start - span->start) < 1e-3 && std::abs(loop.end - span->end) < 1e-3) {
            return loop.name;
        }
    }
    const auto at = [](double seconds) {
        const int whole = static_cast<int>(seconds);
        return QStringLiteral("%1m%2s").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    };
    return QStringLiteral("loop %1-%2").arg(at(span->start), at(span->end));
}

void PlayerBar::saveLoopAs() {
    using quillon::convert::OutputFormat;
    const std::optional<Span> span = player_.loopSpan();
    if (!span || player_.file().isEmpty()) {
        showNote(QStringLiteral("No loop to save: set A and B first"));
        return;
    }
    const std::optional<OutputFormat> chosen = session_.settings().format;
    if (!chosen) {
        showNote(QStringLiteral("Choose an output format first"));
        return;
    }
    const QString source = player_.file();
    const QString proposed = session_.partOutputPath(source, loopName(), *chosen);
    std::optional<QString> path;
    if (askLoopPath) {
        path = askLoopPath(proposed);
    } else {
        const QString extension = quillon::convert::formatExtension(*chosen);
        const QString picked = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save loop as"), proposed,
            QStringLiteral("%1 files (*.%2)").arg(extension.toUpper(), extension));
        if (!picked.isEmpty()) {
            path = picked;
        }
    }
    if (!path) {
        return;
    }
    // The name's extension picks the format when it names one, else the chosen format stays.
    OutputFormat format = *chosen;
    for (OutputFormat f :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
        if (QFileInfo(*path).suffix().compare(quillon::convert::formatExtension(f),
                                              Qt::CaseInsensitive) == 0) {
            format = f;
        }
    }
    showNote(QStringLiteral("Saving the loop..."));
    const quillon::convert::JobReport report =
        session_.convertPart(source, *path, format, span->start, span->end);
    showNote(report.status == quillon::convert::JobStatus::Converted
                 ? QStringLiteral("Loop saved as %1").arg(FileNamePart(*path))
                 : QStringLiteral("The loop could not be saved: %1").arg(report.reason));
}

void PlayerBar::storeTempoAndKey() {
    quillon::session::ConversionSettings s = session_.settings();
    s.tempoPercent = tempoSlider_->position();
    s.keyShift = keyList_->currentIndex() - kOriginalKeyIndex;
    s.cents = centsBox_->value();
    session_.setSettings(s);
}

void PlayerBar::applyTempoAndKey() {
    player_.setTempo(tempoSlider_->position());
    player_.setKey(keyList_->currentIndex() - kOriginalKeyIndex);
    player_.setCents(centsBox_->value());
    storeTempoAndKey();
}

void PlayerBar::load(const QString& path, std::function<void()> then) {
    // The player takes the controls' settings with the file; the top of the volume bar is loudest.
    player_.setTempo(tempoSlider_->position());
    player_.setKey(keyList_->currentIndex() - kOriginalKeyIndex);
    player_.setCents(centsBox_->value());
    player_.setVolume(100 - volumeSlider_->position());
    // What waited for an earlier file waits no more.
    whenOpened_ = std::move(then);
    player_.open(path);
}

void PlayerBar::fileOpened() {
    followStream();
    emit loaded();
    positionSlider_->setMax(player_.scaledLengthSeconds());
    // The guard stays down: moving the slider back to 0 seeks there.
    positionSlider_->setPosition(0);
    // The same file loaded again keeps its loop, another starts without one.
    showLoopSpan();
    if (const std::function<void()> next = std::exchange(whenOpened_, nullptr)) {
        next();
    }
}

void PlayerBar::playPause() {
    if (playButton_->text() == kPause) {
        playButton_->setText(kPlay);
        player_.pause();
        clock_->stop();
        return;
    }
    const std::optional<QString> path = selectedFile ? selectedFile() : std::nullopt;
    if (!path || playButton_->text() != kPlay) {
        return;
    }
    // A stream that a conversion or the developer page has released is loaded again as well.
    if (*path != player_.file() || positionSlider_->position() == 0 || !player_.isLoaded()) {
        load(*path, [this] { startPlaying(); });
        return;
    }
    startPlaying();
}

void PlayerBar::startPlaying() {
    if (!player_.isLoaded()) {
        showCannotPlay();
        return;
    }
    playButton_->setText(kPause);
    player_.seekToPlaybackSecond(positionSlider_->position());
    // With a loop set, the player starts inside it.
    if (!player_.play()) {
        playButton_->setText(kPlay);
        showCannotPlay();
        return;
    }
    // The first tick comes at once and fills the status bar.
    clock_->setInterval(1);
    clock_->start();
}

void PlayerBar::showCannotPlay() {
    statusBar_->setPanelText(0, QString());
    statusBar_->setPanelText(1, QString());
    statusBar_->setPanelText(2, QStringLiteral("Cannot play ") + FileNamePart(player_.file()));
}

void PlayerBar::stop() {
    // A play that waits for its file to open is called off too.
    whenOpened_ = nullptr;
    clock_->stop();
    player_.stop();
    // The guard stays down: moving the slider back to 0 seeks there.
    positionSlider_->setPosition(0);
    playButton_->setText(kPlay);
    for (int panel = 0; panel < 3; ++panel) {
        statusBar_->setPanelText(panel, QString());
    }
}

void PlayerBar::playFile(const QString& path) {
    stop();
    load(path, [this] { startPlaying(); });
}

void PlayerBar::tick() {
    clock_->setInterval(1000);
    // The slider is the clock: it advances by itself and is not read back from the stream, so
    // its own move must not seek.
    const SliderGuard guard(positionSlider_);
    // A loop goes back in time, which a clock that only counts cannot follow: while one is set,
    // the clock reads the stream.
    if (player_.loopSpan()) {
        positionSlider_->setPosition(player_.playbackSecond());
    }
    statusBar_->setPanelText(0, player_.clockText(positionSlider_->position()));
    statusBar_->setPanelText(2,
                             noteShowsUntil_.hasExpired() ? FileNamePart(player_.file()) : note_);
    positionSlider_->setPosition(positionSlider_->position() + 1);
}

void PlayerBar::seek() {
    if (positionSlider_->Tag == 1) {
        return;
    }
    player_.seekToPlaybackSecond(positionSlider_->position());
    statusBar_->setPanelText(0, player_.clockText(positionSlider_->position()));
    tempoLabel_->setText(QStringLiteral("Tempo %1%").arg(tempoSlider_->position()));
}

void PlayerBar::tempoChanged() {
    const int tempo = tempoSlider_->position();
    tempoLabel_->setText(QStringLiteral("Tempo %1%").arg(tempo));
    // Stream, factor and total follow.
    player_.setTempo(tempo);
    // The slider's range and position are rescaled below, which must not seek.
    const SliderGuard guard(positionSlider_);
    positionSlider_->setMax(player_.scaledLengthSeconds());
    // The loop stays put in file time, so its span on the slider scales.
    showLoopSpan();
    if (!followsStream_) {
        return;
    }
    // Same point of the music, in the new playback time.
    positionSlider_->setPosition(player_.playbackSecond());
    // A stopped player's empty clock stays empty.
    if (!statusBar_->panelText(0).isEmpty()) {
        statusBar_->setPanelText(0, player_.clockText(positionSlider_->position()));
    }
}

void PlayerBar::applyKey() {
    player_.setKey(keyList_->currentIndex() - kOriginalKeyIndex);
}

// The position slider counts playback seconds; moving it seeks, as a drag would.
void PlayerBar::seekBy(int seconds) {
    positionSlider_->setPosition(positionSlider_->position() + seconds);
}

// The tempo slider's own handler follows: label, stream, times.
void PlayerBar::tempoBy(int percent) {
    tempoSlider_->setPosition(tempoSlider_->position() + percent);
}

void PlayerBar::keyBy(int semitones) {
    const int index = std::clamp(keyList_->currentIndex() + semitones, 0, keyList_->count() - 1);
    if (index == keyList_->currentIndex()) {
        return;
    }
    // Setting the index from code raises no change, so the key is applied here.
    keyList_->setCurrentIndex(index);
    applyKey();
}

void PlayerBar::setLoopStart() {
    player_.setLoopStart();
}

void PlayerBar::setLoopEnd() {
    player_.setLoopEnd();
}

void PlayerBar::clearLoop() {
    player_.clearLoop();
}

// The slider counts playback seconds, the loop file seconds.
void PlayerBar::showLoopSpan() {
    const float factor = player_.tempoFactor();
    const std::optional<double> start = player_.loopStart();
    const std::optional<Span> span = player_.loopSpan();
    if (start && player_.loopEnd() && !span) {
        // A and B too close make no loop; say so rather than leave a lit button and a tick.
        showNote(QStringLiteral("No loop: A and B must be at least %1 s apart")
                     .arg(quillon::practice::kShortestLoopSeconds));
    } else {
        showNote(QString());
    }
    if (span) {
        positionSlider_->setMarkedSpan(span->start * factor, span->end * factor);
    } else if (start) {
        positionSlider_->setMarkedSpan(*start * factor, *start * factor);
    } else {
        positionSlider_->clearMarkedSpan();
    }
    loopClearButton_->setEnabled(start || player_.loopEnd());
}

void PlayerBar::showNote(const QString& note) {
    if (note.isEmpty()) {
        noteShowsUntil_ = QDeadlineTimer(0);
        if (!note_.isEmpty() && statusBar_->panelText(2) == note_) {
            // The file's name shows there while the clock runs.
            statusBar_->setPanelText(
                2, statusBar_->panelText(0).isEmpty() ? QString() : FileNamePart(player_.file()));
        }
        note_.clear();
        return;
    }
    note_ = note;
    noteShowsUntil_ = QDeadlineTimer(kNoteMs);
    statusBar_->setPanelText(2, note_);
}
