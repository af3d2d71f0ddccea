// TForm1, the main window. It builds the tabs and owns the pages: the format and destination
// pages are classes of their own that talk to the session; the controls and handlers of the
// others are defined in the folder of the subsystem they belong to (see the Build* members).
#pragma once

#include <QStringList>
#include <QTabWidget>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>

// src/app: controls of the window and the developer page
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>

#include "controls/DriveComboBox.h"
#include "controls/LinkLabel.h"
#include "controls/StatusBar.h"
#include "controls/ThinTrackBar.h"

class Anchors;
class FilesPage;
class DestinationPage;
class FormatPage;
class PlayerBar;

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
    QWidget* TabSheet2 = nullptr;  // "1. Files   "
    QWidget* TabSheet3 = nullptr;  // "2. New Format Settings"
    QWidget* TabSheet4 = nullptr;  // "3. Destination"
    QWidget* TabSheet1 = nullptr;  // developer page

    // ---- Start-up, shut-down, layout, links: src/app ----
    // The window's size at an 11-pixel font: its client area.
    static constexpr int kDesignWidth = 571;
    static constexpr int kDesignHeight = 509;
    // The developer page's pixel places are measured against the page control at this size.
    static constexpr int kPageControlWidth = 557;
    static constexpr int kPageControlHeight = 423;

    // Shows the audio error box (owner, text) and returns when it is dismissed. Tests replace it.
    static std::function<void(QWidget* owner, const QString& text)> AudioErrorBox;

    void FormCreate(QObject* sender);
    void FormClose(QObject* sender);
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
    // The bar's tempo slider and key list, for the batch tests that still reach them here.
    TThinTrackBar* ThinTrackBar2 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    // 120 once a file was converted without the mixer (the bar then follows the stream); only
    // the batch tests read it.
    int PositionSyncEnabled = 0;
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
    void Button1Click(QObject* sender);
    // Wires Convert and "export wav"; runs once every page is built.
    void ConnectConversion();

    // ---- Developer page controls: src/app/DeveloperPage.cpp; its handlers: src/help ----
    // Help, About and the developer page's own handlers (src/help).
    void ShowHelpForPage();
    void Label6Click(QObject* sender);
    void Label10Click(QObject* sender);
    void tbrReverbChange(QObject* sender);
    void ScrollBar1Change(QObject* sender);
    void Button6Click(QObject* sender);
    void Button8Click(QObject* sender);
    // The active page's index, or -1 while Button8 has left no page showing.
    int ActivePageIndex() const;
    bool PageAreaCleared = false;
    QPushButton* btnOpen = nullptr;
    QLabel* lbTitle = nullptr;
    QLabel* Label24 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QGroupBox* gbReverb = nullptr;
    QSlider* tbrReverb = nullptr;
    QGroupBox* gbSoundfonf = nullptr;
    QLabel* lbSoundfont = nullptr;
    QPushButton* Button1 = nullptr;  // "export wav"
    QLabel* Label2 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QPushButton* Button6 = nullptr;  // "get tempo"
    QListWidget* FileListBox1 = nullptr;
    QListWidget* DirectoryListBox1 = nullptr;
    TDriveComboBox* DriveComboBox1 = nullptr;
    QPushButton* Button4 = nullptr;  // "play"
    QPushButton* Button5 = nullptr;  // "stop"
    QComboBox* ComboBox8 = nullptr;
    QComboBox* ComboBox9 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button8 = nullptr;
    QScrollBar* ScrollBar2 = nullptr;
    QLineEdit* Edit3 = nullptr;

    // ---- Player, tempo, key and volume: src/preview ----
    // The preview's engine: its stream, file, tempo, key, volume and loop. Made with the window.
    quillon::preview::PreviewPlayer* Player = nullptr;
    // Loads a file into the player bar's preview; the developer page's "play" uses it.
    void LoadPreview(const QString& path);
    void ScrollBar2Change(QObject* sender);
    void btnOpenClick(QObject* sender);
    void Button4Click(QObject* sender);  // developer page "play"
    void Button5Click(QObject* sender);  // developer page "stop"
    // Runs OpenDialog1 for btnOpen: the chosen file, or empty when cancelled. Tests replace it
    // so that no modal dialog runs.
    std::function<QString()> ExecuteDirectOpenDialog;
    // The folder FileListBox1 lists, chosen through DriveComboBox1 and DirectoryListBox1.
    QString FileListBox1Directory() const;
    void SetFileListBox1Directory(const QString& folder);
    // The drives of DriveComboBox1: the mounted file systems.
    void FillDriveComboBox1();

protected:
    // src/app
    void closeEvent(QCloseEvent* event) override;

private:
    // src/app
    void BuildLinks();
    void FitToScreen();
    void ConnectShell();
    Anchors* DeveloperPageAnchors = nullptr;

    void BuildPages();
    void BuildDeveloperPage();  // src/app: every control of the developer page
    // src/app: the developer page's MP3 lists, Ogg quality and encoder command show the
    // session's settings and change them.
    void BindDeveloperSettings();
    void ConnectPlayer();         // src/preview: the developer page's player and the bar's news
    void ConnectKeyboard();       // src/app: shortcuts, Enter on a row
    void NameControls();          // src/app: an accessible name for every control
    void ConnectDeveloperPage();  // src/help: wires the developer page's own handlers
};

// The controls NameControls gives an accessible name: whatever takes the focus, sliders,
// buttons and link labels.
bool IsNamedControl(const QWidget* w);

// The single main window, set while it exists.
extern TForm1* Form1;
