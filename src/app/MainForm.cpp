#include "MainForm.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "Anchors.h"
#include "controls/Guard.h"
#include "convert/DestinationPage.h"
#include "help/DeveloperPage.h"
#include "preview/core/PreviewPlayer.h"
#include "settings/FormatPage.h"
#include "sources/FilesPage.h"

TForm1* Form1 = nullptr;

// FileDrop.cpp: routes the main window's drops to WMDropFiles.
void InstallSourceDropHandler(TForm1* form);

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    session = new quillon::session::Session(this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillon Audio Converter"));
    ApplicationErrorHandler = [this](const std::exception* e) {
        ApplicationEvents1Exception(nullptr, e);
    };
    // Pixel places throughout: an 11-pixel font keeps every caption inside its control.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    setFont(font);
    resize(kDesignWidth, kDesignHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    FormAnchors = new Anchors(this, this, QSize(kDesignWidth, kDesignHeight));
    Player = new quillon::preview::PreviewPlayer(this);
    session->setPreviewPlayer(Player);
    BuildPages();
    RunGuarded([this] { FormCreate(this); });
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
    FormAnchors->place(PageControl1, QRect(6, 10, kPageControlWidth, kPageControlHeight),
                       Anchor::Left | Anchor::Top | Anchor::Right | Anchor::Bottom);
    const auto addPage = [this](const char* name, const QString& caption) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        PageControl1->addTab(page, caption);
        return page;
    };
    filesPage = new FilesPage(*session);
    PageControl1->addTab(filesPage, QStringLiteral("1. Files   "));
    TabSheet2 = filesPage;
    TabSheet3 = addPage("TabSheet3", QStringLiteral("2. New Format Settings"));
    TabSheet4 = addPage("TabSheet4", QStringLiteral("3. Destination"));
    // The developer page keeps pixel places; it is not laid out in its tab.
    developerPage = new DeveloperPage(*session, *Player, PageControl1,
                                      QSize(kPageControlWidth, kPageControlHeight));
    PageControl1->addTab(developerPage, QStringLiteral("TabSheet1"));
    TabSheet1 = developerPage;
    PageControl1->setTabVisible(3, false);

    // A page that is a class of its own fills its tab.
    const auto fill = [](QWidget* tab, QWidget* page) {
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    };
    formatPage = new FormatPage(*session, TabSheet3);
    fill(TabSheet3, formatPage);
    destinationPage = new DestinationPage(*session, TabSheet4);
    fill(TabSheet4, destinationPage);
    BuildBottomBar();
    // The player bar's tempo and key carry over into every conversion.
    connect(ThinTrackBar2, &QSlider::valueChanged, session, [this](int tempo) {
        quillon::session::ConversionSettings s = session->settings();
        s.tempoPercent = tempo;
        session->setSettings(s);
    });
    connect(ComboBox4, &QComboBox::currentIndexChanged, session, [this](int index) {
        quillon::session::ConversionSettings s = session->settings();
        s.keyShift = index - 12;  // index 12 is "Original Key"
        session->setSettings(s);
    });
    ConnectPlayer();
    ConnectDeveloperPage();
    ConnectShell();
    ConnectConversion();
    ConnectKeyboard();
    NameControls();
    InstallSourceDropHandler(this);
}
