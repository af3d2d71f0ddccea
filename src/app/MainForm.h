// TForm1, the main window. It builds the tabs and owns the pages: the files, format, destination
// and developer pages are classes of their own that talk to the session (and the preview
// player); the controls and handlers of the player bar are defined in the folder of the
// subsystem they belong to (see the Build* members).
#pragma once

#include <QStringList>
#include <QTabWidget>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

// src/app: controls of the window
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "controls/LinkLabel.h"
#include "controls/StatusBar.h"
#include "controls/ThinTrackBar.h"

class DeveloperPage;
class FilesPage;
class DestinationPage;
class FormatPage;
class PlayerBar;
class WaveformStrip;

// Files page (src/sources)
class QCheckBox;
class QComboBox;
class QDropEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

#include "convert/core/Conversion.h"
#include "convert/core/OutputNaming.h"
#include "session/Session.h"
// Player (src/preview)
namespace quillon::preview {
class PreviewPlayer;
}

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The application-wide error handler: deliberately empty, the failing handler just ends.
    void ApplicationEvents1Exception(QObject* sender, const std::exception* error);

    // The application object: sources, settings and batches. The pages show it and change it.
    quillon::session::Session* session = nullptr;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet2 = nullptr;            // "1. Files   "
    QWidget* TabSheet3 = nullptr;            // "2. New Format Settings"
    QWidget* TabSheet4 = nullptr;            // "3. Destination"
    QWidget* TabSheet1 = nullptr;            // the developer page, as a tab
    DeveloperPage* developerPage = nullptr;  // hidden unless showalltabs.txt exists

    // ---- Start-up, shut-down, layout, links: src/app ----
    // The window's size at an 11-pixel font: its client area.
    static constexpr int kDesignWidth = 571;
    static constexpr int kDesignHeight = 509;

    // Shows the audio error box (owner, text) and returns when it is dismissed. Tests replace it.
    static std::function<void(QWidget* owner, const QString& text)> AudioErrorBox;

    void FormCreate(QObject* sender);
    void FormClose(QObject* sender);
    // Files and folders named on the command line or handed over by a second start: listed on
    // the Files page (found in the background); the window comes to the front either way.
    void OpenFromOutside(const QStringList& paths);
    // The user's configuration folder with a trailing "/", or empty when there is none.
    static QString GetAppDataPath();
    // The message, a line break and "(Error code: N)" with the preview player's last error.
    void ShowAudioError(const QString& message);
    void TabSheet2Show(QObject* sender);
    void TabSheet3Show(QObject* sender);
    void TabSheet4Show(QObject* sender);
    void BitBtn10MouseUp(QObject* sender);
    // Hover colours of every link label of the window.
    void Label6MouseEnter(QObject* sender);
    void Label6MouseLeave(QObject* sender);

    QWidget* Panel5 = nullptr;      // the links, in the tab row's corner
    TLinkLabel* Label6 = nullptr;   // "Help"
    TLinkLabel* Label10 = nullptr;  // "About"
    // Below the pages: Play, Stop, the loop, position, volume, tempo, key and the status bar.
    PlayerBar* playerBar = nullptr;
    // Between the pages and the player bar: the waveform of the file in the preview.
    WaveformStrip* waveform = nullptr;
    // The bar's tempo slider and key list, for the batch tests that still reach them here.
    TThinTrackBar* ThinTrackBar2 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    // 120 once a file was converted without the mixer (the bar then follows the stream); only
    // the batch tests read it.
    int PositionSyncEnabled = 0;
    // The last conversion's chain held a resampling mixer.
    bool NeedsMixer = false;
    // The developer page's open button's dialog.
    QFileDialog* OpenDialog2 = nullptr;

    // ---- Files page: src/sources ----
    FilesPage* filesPage = nullptr;
    void WMDropFiles(QDropEvent* message);

    // ---- The format and destination pages: src/settings, src/convert ----
    FormatPage* formatPage = nullptr;            // in TabSheet3
    DestinationPage* destinationPage = nullptr;  // in TabSheet4

    // Convert on the Files page: the preview stops and the progress dialog runs the batch.
    void StartBatch(const QStringList& sources);
    // Converts one file with the session's settings; the result says whether it worked.
    quillon::convert::ConversionResult ConvertFile(const QString& outputPath,
                                                   const QString& sourcePath,
                                                   quillon::convert::OutputFormat format);
    // The process-wide state a finished conversion leaves behind.
    void JobEnded(bool usedMixer);
    // Wires Convert; runs once every page is built.
    void ConnectConversion();

    // ---- Help and About (src/app/HelpLinks.cpp) ----
    void ShowHelpForPage();
    void Label6Click(QObject* sender);
    void Label10Click(QObject* sender);
    // The developer page's Button8: hides the showing page until the user clicks a tab.
    void ClearPageArea();
    // The active page's index, or -1 while no page is showing (see ClearPageArea).
    int ActivePageIndex() const;
    bool PageAreaCleared = false;

    // ---- Player, tempo, key and volume: src/preview ----
    // The preview's engine: its stream, file, tempo, key, volume and loop. Made with the window.
    quillon::preview::PreviewPlayer* Player = nullptr;
    // Loads a file into the player bar's preview, in the background; `then` runs once it is open
    // (or could not be). The developer page's "play" uses it.
    void LoadPreview(const QString& path, std::function<void()> then = {});

protected:
    // src/app
    void closeEvent(QCloseEvent* event) override;

private:
    // src/app
    void BuildLinks();
    void FitToScreen();
    void ConnectShell();
    void BuildPages();
    void ConnectPlayer();    // src/preview: the player bar and the Files page, through the window
    void ConnectKeyboard();  // src/app: shortcuts, Enter on a row
    void NameControls();     // src/app: an accessible name for every control
    void ConnectDeveloperPage();  // src/app: the developer page's requests, Help and About
};

// The controls NameControls gives an accessible name: whatever takes the focus, sliders,
// buttons and link labels.
bool IsNamedControl(const QWidget* w);

// The single main window, set while it exists.
extern TForm1* Form1;
