// TForm1, the main window. It owns the controls of every page; each page's controls and
// handlers are defined in the folder of the subsystem they belong to (see the Build* members).
#pragma once

#include <QTabWidget>
#include <QWidget>
#include <exception>

#include "convert/core/Conversion.h"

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
    class QLabel* Label4 = nullptr;              // "Step 3: Choose destination folder"
    class QGroupBox* GroupBox1 = nullptr;        // "Destination folder"
    class QRadioButton* RadioButton1 = nullptr;  // "Same as file's source folder"
    class QRadioButton* RadioButton2 = nullptr;  // "Other folder"
    class QLineEdit* Edit1 = nullptr;            // the destination folder, filled by Browse
    class QPushButton* BitBtn1 = nullptr;        // "Browse"
    class QCheckBox* CheckBox1 = nullptr;        // "Overwrite existing files"
    class QLabel* Label7 = nullptr;
    class QLabel* Label25 = nullptr;

    void RadioButton1Click(QObject* sender);
    void RadioButton2Click(QObject* sender);
    void BitBtn1Click(QObject* sender);
    void BitBtn9Click(QObject* sender);
    void CollectJobs();
    void StartBatch();
    QString MakeOutputPath(const QString& source);
    void DeleteCreatedFiles();
    // Converts one file with the settings of the window; the result says whether it worked.
    quillon::convert::ConversionResult ConvertFile(const QString& outputPath,
                                                   const QString& sourcePath,
                                                   const QString& formatName);
    void Button1Click(QObject* sender);

    // ---- Developer page controls: src/app/DeveloperPage.cpp; its handlers: src/help ----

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
