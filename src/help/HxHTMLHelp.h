// The help viewer of this program. It registers with the help manager, answers its questions and
// forwards every display request to the help window engine (HtmlHelpAPI.h). A tester makes the
// classic viewer decline everything, so all requests reach this viewer; a selector picks it when
// the manager has a choice.
//
// HxHTMLHelpStart runs once at start-up, before the main window exists: it loads the engine
// module and installs the three objects, or warns once that help is unavailable. HxHTMLHelpEnd runs
// at exit: it closes the help windows, waits a moment for them to go, and unloads the module.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "help/HelpIntfs.h"
#include "help/WinHelpViewer.h"

// "HtmlHelp" from start-up; emptied at the end.
extern QString ViewerName;

class THxHelpViewer final : public ICustomHelpViewer,
                            public IExtendedHelpViewer,
                            public ISpecialWinHelpViewer {
public:
    QString GetViewerName() override;
    int UnderstandsKeyword(const QString& keyword) override;
    std::unique_ptr<QStringList> GetHelpStrings(const QString& keyword) override;
    bool CanShowTableOfContents() override;
    void ShowTableOfContents() override;
    void ShowHelp(const QString& keyword) override;
    void NotifyID(int viewerId) override;
    void SoftShutDown() override;
    void ShutDown() override;

    bool UnderstandsTopic(const QString& topic) override;
    void DisplayTopic(const QString& topic) override;
    bool UnderstandsContext(int contextId, const QString& helpFile) override;
    void DisplayHelpByContext(int contextId, const QString& helpFile) override;

    bool CallWinHelp(void* handle, const QString& helpFile, std::uint32_t command,
                     std::uintptr_t data) override;

    int ViewerID = 0;
    // Held from registration until shut-down.
    std::shared_ptr<IHelpManager> HelpManager;

private:
    // The help file a request is for: the given name, else the manager's current file, else the
    // application's; empty when no such file exists.
    QString resolveHelpFile(const QString& given) const;
    void* handle() const;
};

class THxHelpSelector final : public IHelpSelector {
public:
    int SelectKeyword(const QStringList& keywords) override;
    int TableOfContents(const QStringList& contents) override;
};

class THxHelpTester final : public IWinHelpTester {
public:
    bool CanShowALink(const QString& link, const QString& helpFile) override;
    bool CanShowTopic(const QString& topic, const QString& helpFile) override;
    bool CanShowContext(int contextId, const QString& helpFile) override;
    std::unique_ptr<QStringList> GetHelpStrings(const QString& link) override;
    QString GetHelpPath() override;
    QString GetDefaultHelpFile() override;
};

// The unit's instances; null unless the engine module loaded.
extern std::shared_ptr<THxHelpViewer> HxHelpViewer;
extern std::shared_ptr<THxHelpSelector> HxHelpSelector;
extern std::shared_ptr<THxHelpTester> HxHelpTester;

// Shows the start-up warning (caption, text). The default is a warning box owned by the
// application; tests pass their own.
using HelpWarningBox = std::function<void(const QString& caption, const QString& text)>;
void ShowHelpWarningBox(const QString& caption, const QString& text);

// The engine module's path: kHtmlHelpModuleFile in the program's folder (a build), else in the
// installed library folder (util/InstallLayout.h).
QString HtmlHelpModulePath();
// The warning shown when the module cannot be loaded.
QString HtmlHelpUnavailableText();

void HxHTMLHelpStart(const QString& modulePath = HtmlHelpModulePath(),
                     const HelpWarningBox& warningBox = ShowHelpWarningBox);
void HxHTMLHelpEnd();

// Start and end tied to a scope, for main().
class HxHTMLHelpUnit {
public:
    HxHTMLHelpUnit() { HxHTMLHelpStart(); }
    ~HxHTMLHelpUnit() { HxHTMLHelpEnd(); }
    HxHTMLHelpUnit(const HxHTMLHelpUnit&) = delete;
    HxHTMLHelpUnit& operator=(const HxHTMLHelpUnit&) = delete;
};
