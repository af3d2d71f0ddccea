// TForm1, the main window. It owns the controls of every page; each page's controls and
// handlers are defined in the folder of the subsystem they belong to (see the Build* members).
#pragma once

#include <QTabWidget>
#include <QWidget>
#include <exception>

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
    void CheckBox3Click(QObject* sender);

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
