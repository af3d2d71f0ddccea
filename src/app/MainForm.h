// TForm1, the main window. It owns the controls of every page; each page's controls and
// handlers are defined in the folder of the subsystem they belong to (see the Build* members).
#pragma once

#include <QStringList>
#include <QTabWidget>
#include <QWidget>
#include <exception>
#include <functional>

// Files page (src/sources)
class QCheckBox;
class QComboBox;
class QDropEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Player (src/preview)
#include "audio/audio.h"

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The application-wide error handler: deliberately empty, the failing handler just ends.
    void ApplicationEvents1Exception(QObject* sender, const std::exception* error);

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet2 = nullptr;  // "1. Files   "
    QWidget* TabSheet3 = nullptr;  // "2. New Format Settings"
    QWidget* TabSheet4 = nullptr;  // "3. Destination"
    QWidget* TabSheet1 = nullptr;  // developer page

    // ---- Start-up, shut-down, layout, bottom bar: src/app ----

    // ---- Files page: src/sources ----
    QLabel* Label3 = nullptr;        // "Step 1: Choose source files"
    QGroupBox* GroupBox2 = nullptr;  // "Source files"
    // Columns "File", "Length", "Path"; a row's identity is its path (column 2).
    QTreeWidget* ListView1 = nullptr;
    QPushButton* BitBtn2 = nullptr;  // "Add files..."
    QPushButton* BitBtn3 = nullptr;  // "Remove"
    QPushButton* BitBtn4 = nullptr;  // "Remove all"
    QPushButton* BitBtn5 = nullptr;  // "Check all"
    QPushButton* BitBtn6 = nullptr;  // "Uncheck all"
    QPushButton* BitBtn7 = nullptr;  // "Invert"
    QCheckBox* CheckBox3 = nullptr;  // "Show path"
    QLabel* Label8 = nullptr;        // "New format:"
    QComboBox* ComboBox1 = nullptr;  // "Wav", "Mp3", "Wma", "Ogg"
    QPushButton* BitBtn9 = nullptr;  // "Convert", enabled while a row is ticked
    // The open dialog's list of chosen files (full paths, in the dialog's order); a drop fills it
    // too, and BitBtn2Click adds from it.
    QStringList OpenDialog1Files;
    // Shows the open dialog and fills OpenDialog1Files; false when cancelled. Tests replace it so
    // that no modal dialog runs.
    std::function<bool()> ExecuteOpenDialog1;

    void BitBtn2Click(QObject* sender);
    void BitBtn3Click(QObject* sender);
    void BitBtn4Click(QObject* sender);
    void BitBtn5Click(QObject* sender);
    void BitBtn6Click(QObject* sender);
    void BitBtn7Click(QObject* sender);
    void CheckBox3Click(QObject* sender);
    void WMDropFiles(QDropEvent* message);
    void ListView1Change(QObject* sender);
    void ListView1ColumnClick(QObject* sender, int column);
    void ListView1Compare(QObject* sender, const QTreeWidgetItem* item1,
                          const QTreeWidgetItem* item2, int data, int& compare);
    void UpdateConvertButton();

    // ---- Format page and settings file: src/settings ----
    void ComboBox5Change(QObject* sender);
    void ComboBox7Change(QObject* sender);
    void LoadSettings();
    void SaveSettings();
    void CaptureTargetParameters();

    // ---- Destination page and conversion: src/convert ----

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

    // ---- Player, tempo, key and volume: src/preview ----
    // Loads a file into the player with the current tempo, key and volume; does not start it.
    void LoadPreview(const QString& path);
    // Length of CurrentStream in whole seconds at the current tempo.
    int ScaledLengthSeconds();
    void BitBtn10Click(QObject* sender);  // Play / Pause
    // Stop. Convert and Remove all press it to end a preview.
    void BitBtn11Click(QObject* sender);
    void Timer1Timer(QObject* sender);
    void ThinTrackBar1Change(QObject* sender);  // seek
    void ListView1DblClick(QObject* sender);
    // Play could not start: says so in the status bar instead of running the clock.
    void ShowCannotPlay();
    // The user-interface half of the end-of-stream notification (OnStreamEnd).
    void PreviewStreamEnded(DWORD channel);
    void ThinTrackBar2Change(QObject* sender);  // tempo
    void ComboBox4Change(QObject* sender);      // key
    void ComboBox4CloseUp(QObject* sender);
    void ThinTrackBar4Change(QObject* sender);  // volume
    void Label1Click(QObject* sender);
    void Label9Click(QObject* sender);
    void Label27Click(QObject* sender);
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

private:
    void BuildPages();
    void BuildFilesPage();        // src/sources
    void BuildFormatPage();       // src/settings
    void BuildDestinationPage();  // src/convert
    void BuildDeveloperPage();    // src/app: every control of the developer page
    void ConnectPlayer();         // src/preview: wires the player, tempo, key and volume controls
    void ConnectDeveloperPage();  // src/help: wires the developer page's own handlers
};

// The single main window, set while it exists.
extern TForm1* Form1;
