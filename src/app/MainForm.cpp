#include "MainForm.h"

#include "Guard.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillon Audio Converter"));
    ApplicationErrorHandler = [this](const std::exception* e) {
        ApplicationEvents1Exception(nullptr, e);
    };
    BuildPages();
}

TForm1::~TForm1() {
    ApplicationErrorHandler = nullptr;
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::ApplicationEvents1Exception(QObject*, const std::exception*) {}

void TForm1::BuildPages() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(6, 10, 557, 423);
    const auto addPage = [this](const char* name, const QString& caption) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        PageControl1->addTab(page, caption);
        return page;
    };
    TabSheet2 = addPage("TabSheet2", QStringLiteral("1. Files   "));
    TabSheet3 = addPage("TabSheet3", QStringLiteral("2. New Format Settings"));
    TabSheet4 = addPage("TabSheet4", QStringLiteral("3. Destination"));
    TabSheet1 = addPage("TabSheet1", QStringLiteral("TabSheet1"));
    PageControl1->setTabVisible(3, false);

    BuildFilesPage();
    BuildFormatPage();
    BuildDestinationPage();
    BuildDeveloperPage();
    ConnectPlayer();
    ConnectDeveloperPage();
    ConnectConversion();
}
