// The platform's classic help viewer. There is no classic help engine here, so whatever it accepts
// shows nothing; it registers first and takes every request unless a tester makes it decline,
// which is how a later viewer gets the requests.
#pragma once

#include <memory>

#include "help/HelpIntfs.h"

class IWinHelpTester {
public:
    virtual ~IWinHelpTester() = default;
    virtual bool CanShowALink(const QString& link, const QString& helpFile) = 0;
    virtual bool CanShowTopic(const QString& topic, const QString& helpFile) = 0;
    virtual bool CanShowContext(int contextId, const QString& helpFile) = 0;
    virtual std::unique_ptr<QStringList> GetHelpStrings(const QString& link) = 0;
    virtual QString GetHelpPath() = 0;
    virtual QString GetDefaultHelpFile() = 0;
};

// The tester hook the classic viewer consults; null when none is installed.
extern std::shared_ptr<IWinHelpTester> WinHelpTester;

class TWinHelpViewer final : public ICustomHelpViewer, public IExtendedHelpViewer {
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

    int ViewerID = 0;
    // Requests it accepted and could not show, for lack of a classic engine.
    int UnshownRequests = 0;
};

// The one classic viewer.
std::shared_ptr<TWinHelpViewer> WinHelpViewer();
