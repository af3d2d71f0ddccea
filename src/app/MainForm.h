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

    // ---- Files page: src/sources ----

    // ---- Format page: src/settings ----

    // ---- Destination page and conversion: src/convert ----

    // ---- Developer page: src/help ----

    // ---- Player, tempo, key and volume: src/preview ----

private:
    void BuildPages();
};

// The single main window, set while it exists.
extern TForm1* Form1;
