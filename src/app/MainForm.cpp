#include "MainForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QVBoxLayout>

#include "controls/Guard.h"
#include "controls/PageScroller.h"
#include "convert/DestinationPage.h"
#include "help/DeveloperPage.h"
#include "help/HelpIntfs.h"
#include "preview/LoopsPanel.h"
#include "preview/PlayerBar.h"
#include "preview/WaveformStrip.h"
#include "preview/core/PreviewPlayer.h"
#include "settings/FormatPage.h"
#include "sources/FilesPage.h"

TForm1* Form1 = nullptr;

// FileDrop.cpp: routes the main window's drops to WMDropFiles.
void InstallSourceDropHandler(TForm1* form);

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    HelpOwnerWindow = this;
    session = new quillon::session::Session(this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillon Audio Converter"));
    ApplicationErrorHandler = [this](const std::exception* e) {
        ApplicationEvents1Exception(nullptr, e);
    };
    Player = new quillon::preview::PreviewPlayer(this);
    session->setPreviewPlayer(Player);
    BuildPages();
    FitToScreen();
    RunGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    ApplicationErrorHandler = nullptr;
    if (Form1 == this) {
        Form1 = nullptr;
    }
    if (HelpOwnerWindow == this) {
        HelpOwnerWindow = nullptr;
    }
}

void TForm1::ApplicationEvents1Exception(QObject*, const std::exception*) {}

void TForm1::BuildPages() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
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
    // The developer page is a tab only when a file showalltabs.txt is in the working folder;
    // otherwise it is a hidden child, which no screen reader or tab row shows.
    developerPage = new DeveloperPage(*session, *Player, PageControl1);
    developerPage->hide();
    TabSheet1 = developerPage;
    if (QFileInfo(QStringLiteral("showalltabs.txt")).isFile()) {
        PageControl1->addTab(developerPage, QStringLiteral("TabSheet1"));
    }
    // Screen readers say the tab names without the blanks that pad a caption.
    for (int i = 0; i < PageControl1->count(); ++i) {
        PageControl1->tabBar()->setAccessibleTabName(i, PageControl1->tabText(i).trimmed());
    }

    // A page that is a class of its own fills its tab.
    const auto fill = [](QWidget* tab, QWidget* page) {
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    };
    formatPage = new FormatPage(*session, TabSheet3);
    fill(TabSheet3, formatPage);
    // The highest page: on a small screen at a large font it scrolls rather than push the
    // window past the screen.
    destinationPage = new DestinationPage(*session);
    fill(TabSheet4, new PageScroller(destinationPage));
    BuildLinks();
    playerBar = new PlayerBar(*Player, *session, this);
    ThinTrackBar2 = playerBar->findChild<TThinTrackBar*>(QStringLiteral("ThinTrackBar2"));
    ComboBox4 = playerBar->findChild<QComboBox*>(QStringLiteral("ComboBox4"));

    // The pages take the room the player bar below them leaves.
    auto* pageArea = new QVBoxLayout;
    pageArea->setContentsMargins(6, 10, 8, 1);
    pageArea->addWidget(PageControl1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(pageArea, 1);
    // The waveform of the file in the preview, shown once there is one (see ConnectPlayer).
    waveform = new WaveformStrip(*Player, this);
    waveform->hide();
    // In line with the pages above it; a hidden strip takes no room, margins included.
    auto* stripArea = new QVBoxLayout;
    stripArea->setContentsMargins(6, 0, 8, 0);
    stripArea->setSpacing(0);
    stripArea->addWidget(waveform);
    // Below it the saved loops, hidden until asked for (see ConnectPlayer).
    stripArea->addWidget(playerBar->loopsPanel());
    layout->addLayout(stripArea);
    layout->addWidget(playerBar);
    ConnectPlayer();
    ConnectDeveloperPage();
    ConnectShell();
    ConnectConversion();
    ConnectKeyboard();
    NameControls();
    InstallSourceDropHandler(this);
}

// The window opens at its size for an 11-pixel font, or larger where a larger font needs it, but
// never larger than the screen's free area, and centred in that area.
void TForm1::FitToScreen() {
    QSize size = QSize(kDesignWidth, kDesignHeight).expandedTo(sizeHint());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The frame is not known before the window is shown; leave room for a usual one.
        const QSize frame(16, 40);
        size = size.boundedTo(area.size() - frame);
        resize(size);
        move(area.center() - rect().center());
    } else {
        resize(size);
    }
}
