/*
 * Installs a help viewer whose display methods turn requests into commands for the help window
 * engine. HxHTMLHelpStart loads the engine module first and creates and registers the viewer,
 * selector and tester only if that worked; HxHTMLHelpEnd undoes this in reverse, with the module
 * unloaded last because the help windows run its code. Display requests pass through
 * resolveHelpFile and are dropped silently when it finds no file. The viewer's ID, set by
 * NotifyID, is what the selector's answers and the final Release rely on.
 */
#include "HxHTMLHelp.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include "help/HtmlHelpAPI.h"
#include "util/InstallLayout.h"

QString ViewerName;

std::shared_ptr<THxHelpViewer> HxHelpViewer;
std::shared_ptr<THxHelpSelector> HxHelpSelector;
std::shared_ptr<THxHelpTester> HxHelpTester;

namespace {

// Goes through 32 bits first so that a negative id is not sign-extended: -1 becomes 4294967295 on
// a 64-bit system too, which fits the 32-bit value the engine reads back.
std::uintptr_t contextData(int contextId) {
    return static_cast<std::uintptr_t>(static_cast<std::uint32_t>(contextId));
}

}  // namespace

// ---- THxHelpViewer ----

QString THxHelpViewer::GetViewerName() {
    return ViewerName;
}

int THxHelpViewer::UnderstandsKeyword(const QString&) {
    return 1;
}

std::unique_ptr<QStringList> THxHelpViewer::GetHelpStrings(const QString& keyword) {
    return std::make_unique<QStringList>(QStringList{ViewerName + QStringLiteral(": ") + keyword});
}

bool THxHelpViewer::CanShowTableOfContents() {
    return true;
}

void THxHelpViewer::ShowTableOfContents() {
    const QString file = resolveHelpFile({});
    if (!file.isEmpty()) {
        CallHtmlHelp(handle(), file, HH_DISPLAY_TOC, 0);
    }
}

void THxHelpViewer::ShowHelp(const QString& keyword) {
    const QString file = resolveHelpFile({});
    if (!file.isEmpty()) {
        // The engine receives a bare pointer to this UTF-8 text, so the array has to stay alive
        // until the call returns.
        const QByteArray text = keyword.toUtf8();
        CallHtmlHelp(handle(), file, HH_DISPLAY_INDEX,
                     reinterpret_cast<std::uintptr_t>(text.constData()));
    }
}

void THxHelpViewer::NotifyID(int viewerId) {
    ViewerID = viewerId;
}

void THxHelpViewer::SoftShutDown() {
    // Closing needs neither a window handle nor a file; the engine handles this command before it
    // looks at the file name.
    CallHtmlHelp(nullptr, HH_CLOSE_ALL, 0);
}

void THxHelpViewer::ShutDown() {
    SoftShutDown();
    HelpManager.reset();
    // With the hook empty, the classic viewer accepts requests again.
    if (WinHelpTester) {
        WinHelpTester.reset();
    }
}

bool THxHelpViewer::UnderstandsTopic(const QString&) {
    return true;
}

void THxHelpViewer::DisplayTopic(const QString& topic) {
    const QString file = resolveHelpFile({});
    if (!file.isEmpty()) {
        // File and topic travel in one string. The engine cuts it at the first " ::/", so
        // "/docs/a.qch ::/intro.html" opens intro.html in /docs/a.qch.
        CallHtmlHelp(handle(), file + QStringLiteral(" ::/") + topic, HH_DISPLAY_TOPIC, 0);
    }
}

bool THxHelpViewer::UnderstandsContext(int, const QString&) {
    return true;
}

void THxHelpViewer::DisplayHelpByContext(int contextId, const QString& helpFile) {
    if (!resolveHelpFile(helpFile).isEmpty()) {
        CallHtmlHelp(handle(), resolveHelpFile({}), HH_HELP_CONTEXT, contextData(contextId));
    }
}

bool THxHelpViewer::CallWinHelp(void*, const QString&, std::uint32_t, std::uintptr_t) {
    return false;
}

QString THxHelpViewer::resolveHelpFile(const QString& given) const {
    QString name = given;
    if (name.isEmpty() && HelpManager) {
        name = HelpManager->GetHelpFile();
    }
    if (name.isEmpty()) {
        name = ApplicationHelpFile;
    }
    // Only the name settled on above is checked. A given file that does not exist yields an empty
    // result; it does not fall back to the manager's or the application's file.
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        return {};
    }
    return name;
}

void* THxHelpViewer::handle() const {
    return HelpManager ? HelpManager->GetHandle() : nullptr;
}

// ---- THxHelpSelector ----

int THxHelpSelector::SelectKeyword(const QStringList&) {
    // Turns the viewer's ID into a zero-based index: ID 2 gives 1. Without a viewer, or before
    // NotifyID has set an ID, the answer is -1.
    return HxHelpViewer ? HxHelpViewer->ViewerID - 1 : -1;
}

int THxHelpSelector::TableOfContents(const QStringList&) {
    return HxHelpViewer ? HxHelpViewer->ViewerID - 1 : -1;
}

// ---- THxHelpTester ----

bool THxHelpTester::CanShowALink(const QString&, const QString&) {
    return false;
}

bool THxHelpTester::CanShowTopic(const QString&, const QString&) {
    return false;
}

bool THxHelpTester::CanShowContext(int, const QString&) {
    return false;
}

std::unique_ptr<QStringList> THxHelpTester::GetHelpStrings(const QString&) {
    // TWinHelpViewer::GetHelpStrings passes this null on unchanged, so it means no strings at all
    // and not an empty list.
    return nullptr;
}

QString THxHelpTester::GetHelpPath() {
    return {};
}

QString THxHelpTester::GetDefaultHelpFile() {
    return {};
}

// ---- Start and end ----

void ShowHelpWarningBox(const QString& caption, const QString& text) {
    QMessageBox::warning(nullptr, caption, text, QMessageBox::Ok);
}

QString HtmlHelpModulePath() {
    return FindProgramFile(InstallFolder::Library, QLatin1String(kHtmlHelpModuleFile));
}

QString HtmlHelpUnavailableText() {
    return QStringLiteral(
               "Unable to view HTML help (*.qch). Update windows help system. Get new ") +
           QLatin1Char('"') + QLatin1String(kHtmlHelpModuleFile) + QLatin1Char('"') +
           QStringLiteral(" library.");
}

void HxHTMLHelpStart(const QString& modulePath, const HelpWarningBox& warningBox) {
    ViewerName = QStringLiteral("HtmlHelp");
    UnloadHtmlHelpModule();
    bool loaded = false;
    try {
        loaded = LoadHtmlHelpModule(modulePath);
        if (loaded) {
            HxHelpViewer = std::make_shared<THxHelpViewer>();
            HxHelpSelector = std::make_shared<THxHelpSelector>();
            HxHelpTester = std::make_shared<THxHelpTester>();
            // The viewer has to exist before it can register. The manager returned here supplies
            // the help file and window handle for later requests.
            HxHelpViewer->HelpManager = RegisterViewer(HxHelpViewer);
            WinHelpTester = HxHelpTester;
            GetHelpSystem()->AssignHelpSelector(HxHelpSelector);
        }
    } catch (...) {
        // Whatever was installed before the failure stays; help counts as unavailable.
        UnloadHtmlHelpModule();
        loaded = false;
    }
    // Reached both when the module did not load and when installing threw; an empty warningBox
    // keeps the failure silent.
    if (!loaded && warningBox) {
        warningBox(QStringLiteral("Warning!"), HtmlHelpUnavailableText());
    }
}

void HxHTMLHelpEnd() {
    if (HtmlHelpModuleLoaded()) {
        if (HxHelpViewer && HxHelpViewer->HelpManager) {
            // The windows are closed while the manager and the module are still there; Release
            // then needs the ID, so the manager pointer is dropped last.
            HxHelpViewer->SoftShutDown();
            HxHelpViewer->HelpManager->Release(HxHelpViewer->ViewerID);
            HxHelpViewer->HelpManager.reset();
        }
        // With the viewer gone, a tester left in the hook would only silence the classic viewer.
        if (WinHelpTester == HxHelpTester) {
            WinHelpTester.reset();
        }
        HxHelpTester.reset();
        HxHelpSelector.reset();
        HxHelpViewer.reset();
        // Give the engine's windows time to go before their code is unmapped.
        QThread::msleep(100);
        UnloadHtmlHelpModule();
    }
    ViewerName.clear();
}
