// The player bar below the pages: Play/Pause, Stop, the practice loop, the position slider and
// its clock, volume, tempo and key, and the status bar. It shows the preview player and writes
// the tempo and key it shows into the session's settings, which every conversion uses. It knows
// no page: the window tells it which file is selected and connects its slots.
#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "util/PracticeLoop.h"

class LoopsPanel;
class PartPanel;
class QMenu;
class QComboBox;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTimer;
class TLinkLabel;
class TStatusBar;
class TThinTrackBar;

namespace quillon::preview {
class PreviewPlayer;
}
namespace quillon::session {
class Session;
}

class PlayerBar : public QWidget {
    Q_OBJECT

public:
    PlayerBar(quillon::preview::PreviewPlayer& player, quillon::session::Session& session,
              QWidget* parent = nullptr);

    // The file Play starts: the selected source row, or nothing. Set by the window.
    std::function<std::optional<QString>()> selectedFile;

    // Loads a file with the shown tempo, key and volume; does not start it. The file opens in
    // the background: this returns at once, and `then` runs once it is open (or could not be;
    // not at all when another load comes first).
    void load(const QString& path, std::function<void()> then = {});
    // From now on a tempo change moves the position slider to where the stream stands; set once
    // a file was loaded here or converted without the mixer.
    void followStream() { followsStream_ = true; }
    // The tempo and key shown go to the player and into the session's settings.
    void applyTempoAndKey();
    // Play is the button the user just pressed (the window hands the focus on after it).
    QPushButton* playButton() const { return playButton_; }
    // The saved loops' panel, made with the bar, hidden; the window places it.
    LoopsPanel* loopsPanel() const { return loopsPanel_; }
    // Asks where "Save loop as..." writes, offering `proposed`; nothing when the user cancels.
    // A file dialog; tests replace it.
    std::function<std::optional<QString>(const QString& proposed)> askLoopPath;

public slots:
    void playPause();
    void stop();
    // A double-click or Enter on a row: that file, from its beginning.
    void playFile(const QString& path);
    // The keyboard's moves: they act as a drag of the slider or a pick from the list would.
    void seekBy(int seconds);
    void tempoBy(int percent);
    void keyBy(int semitones);
    void setLoopStart();
    void setLoopEnd();
    void clearLoop();
    // The tuning by `cents` (within -50..50), as a move of its box would.
    void centsBy(int cents);
    // The speed trainer's settings, in a dialog of their own.
    void showTrainer();
    // The saved loops: their panel shown, with the focus in its list; the loop that plays now
    // kept; the n-th (0-based) chosen.
    void showLoops();
    void keepLoop();
    void chooseLoop(int index);
    // Converts the loop at the tempo, key and tuning set into the chosen format, beside the
    // file or in the destination folder as a conversion would, under a name the user confirms.
    void saveLoopAs();
    // The "Part" menu: channels, tone, stretch quality (key P).
    void showPart();

signals:
    // A file was loaded into the player.
    void loaded();

private:
    void build();
    void connectControls();
    void showCannotPlay();
    // The file loaded last is open (or could not be).
    void fileOpened();
    // Plays the loaded file from the slider's position, or says it cannot.
    void startPlaying();
    void chooseLoaded(int index);
    void tick();
    void seek();
    void tempoChanged();
    void applyKey();
    void showLoopSpan();
    // A note in the status bar's file panel for a few seconds, over the file's name; an empty
    // one takes a shown note away.
    void showNote(const QString& note);
    void storeTempoAndKey();
    void applyCents();
    void applyTrainer(const quillon::practice::Trainer& trainer);
    // The loop's name for an output: the saved loop it is, or its A and B.
    QString loopName() const;

    quillon::preview::PreviewPlayer& player_;
    quillon::session::Session& session_;
    bool followsStream_ = false;
    // What waits for the file being opened.
    std::function<void()> whenOpened_;
    QString note_;
    QDeadlineTimer noteShowsUntil_{0};
    static constexpr int kNoteMs = 5000;

    QPushButton* playButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* loopStartButton_ = nullptr;
    QPushButton* loopEndButton_ = nullptr;
    QPushButton* loopClearButton_ = nullptr;
    QPushButton* loopSpeedUpButton_ = nullptr;
    QToolButton* partButton_ = nullptr;
    QMenu* partMenu_ = nullptr;
    PartPanel* partPanel_ = nullptr;
    TThinTrackBar* positionSlider_ = nullptr;
    TLinkLabel* volumeLabel_ = nullptr;
    TThinTrackBar* volumeSlider_ = nullptr;
    TLinkLabel* tempoLabel_ = nullptr;
    TThinTrackBar* tempoSlider_ = nullptr;
    TLinkLabel* keyLabel_ = nullptr;
    QComboBox* keyList_ = nullptr;
    QSpinBox* centsBox_ = nullptr;
    LoopsPanel* loopsPanel_ = nullptr;
    TStatusBar* statusBar_ = nullptr;
    QTimer* clock_ = nullptr;
};
