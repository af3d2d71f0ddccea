// The developer page (the hidden fourth tab, shown when a file showalltabs.txt exists): a player
// of its own (open, "play" and "stop" on a file chosen in drive, folder and file lists), the
// tempo-scale bar, "export wav", and controls that show settings of the session (the MP3
// bit-rate lists, the Ogg quality, the encoder command line). It is a tool: its controls are
// packed tight, but laid out, so that they follow the user's font.
//
// It talks to the session and the preview player only. What only the window can do goes through
// signals: loading a file into the player with the player bar's tempo, key and volume, showing an
// audio error, keeping the window from taking clicks during an export, leaving no page showing.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QSlider;
class TDriveComboBox;

namespace quillon::session {
class Session;
}
namespace quillon::preview {
class PreviewPlayer;
}

class DeveloperPage : public QWidget {
    Q_OBJECT

public:
    DeveloperPage(quillon::session::Session& session, quillon::preview::PreviewPlayer& player,
                  QWidget* parent = nullptr);

    // The page is packed tight: it asks for no more room than its controls need, so that the
    // window opens at the size of its other pages when this one is shown.
    QSize sizeHint() const override { return minimumSizeHint(); }

    // Runs the open dialog for the open button: the chosen file, or empty when cancelled. The
    // window sets it; tests replace it so that no modal dialog runs.
    std::function<QString()> chooseFile;
    // The file last chosen with the open button.
    const QString& openedFile() const { return openedFile_; }

    // The folder the file list shows, chosen through the drive and folder lists.
    QString fileListFolder() const;
    void setFileListFolder(const QString& folder);

signals:
    // "play": the window loads `path` into the player as the player bar would and starts it.
    void playRequested(const QString& path);
    // The window shows the audio error box with `message` and the player's error code.
    void audioError(const QString& message);
    // Around "export wav": the window takes no clicks in between (a second export or a batch
    // would write beside it). `usedMixer`: the conversion went through the mixer.
    void exportStarted();
    void exportFinished(bool usedMixer);
    // Button8: the window leaves no page showing until the user clicks a tab.
    void clearPageAreaRequested();

private:
    void build();
    void arrange();
    void bindSettings();
    void connectControls();

    void openFile();
    void playChosenFile();
    void exportWav();
    // Shows the tempo-for-export bar's position in its readout.
    void showExportTempo();
    void fillDriveList();

    quillon::session::Session& session_;
    quillon::preview::PreviewPlayer& player_;
    QString openedFile_;

    QPushButton* openButton_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* oggQualityLabel_ = nullptr;
    QLineEdit* oggQualityEdit_ = nullptr;
    QGroupBox* reverbBox_ = nullptr;
    QSlider* reverbSlider_ = nullptr;
    QGroupBox* soundfontBox_ = nullptr;
    QLabel* soundfontLabel_ = nullptr;
    QPushButton* exportWavButton_ = nullptr;
    QLabel* exportTempoLabel_ = nullptr;
    QScrollBar* exportTempoBar_ = nullptr;
    QPushButton* getTempoButton_ = nullptr;
    QListWidget* fileList_ = nullptr;
    QListWidget* folderList_ = nullptr;
    TDriveComboBox* driveList_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QComboBox* mp3HighBitrateList_ = nullptr;
    QComboBox* mp3LowBitrateList_ = nullptr;
    QPlainTextEdit* bitrateNotes_ = nullptr;
    QPushButton* clearPageAreaButton_ = nullptr;
    QScrollBar* tempoScaleBar_ = nullptr;
    QLineEdit* encoderCommandEdit_ = nullptr;
};
