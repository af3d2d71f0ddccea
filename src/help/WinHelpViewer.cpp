/*
 * Stands in for the classic help viewer: it answers what it can show by asking the installed
 * WinHelpTester, and accepts everything when there is none. Display requests that still reach it
 * are only counted in UnshownRequests.
 */
#include "WinHelpViewer.h"

std::shared_ptr<IWinHelpTester> WinHelpTester;

// Created on the first call and shared by later callers, so the ID and the request count belong to
// one object.
std::shared_ptr<TWinHelpViewer> WinHelpViewer() {
    static const auto viewer = std::make_shared<TWinHelpViewer>();
    return viewer;
}

QString TWinHelpViewer::GetViewerName() {
    return QStringLiteral("WinHelp");
}

int TWinHelpViewer::UnderstandsKeyword(const QString& keyword) {
    if (WinHelpTester) {
        return WinHelpTester->CanShowALink(keyword, ApplicationHelpFile) ? 1 : 0;
    }
    return 1;
}

std::unique_ptr<QStringList> TWinHelpViewer::GetHelpStrings(const QString& keyword) {
    if (WinHelpTester) {
        return WinHelpTester->GetHelpStrings(keyword);
    }
    return std::make_unique<QStringList>(QStringList{keyword});
}

// The tester is not asked here, so contents are offered even while it declines keywords, topics
// and contexts.
bool TWinHelpViewer::CanShowTableOfContents() {
    return true;
}

void TWinHelpViewer::ShowTableOfContents() {
    ++UnshownRequests;
}

void TWinHelpViewer::ShowHelp(const QString&) {
    ++UnshownRequests;
}

void TWinHelpViewer::NotifyID(int viewerId) {
    ViewerID = viewerId;
}

void TWinHelpViewer::SoftShutDown() {}

void TWinHelpViewer::ShutDown() {}

bool TWinHelpViewer::UnderstandsTopic(const QString& topic) {
    if (WinHelpTester) {
        return WinHelpTester->CanShowTopic(topic, ApplicationHelpFile);
    }
    return true;
}

void TWinHelpViewer::DisplayTopic(const QString&) {
    ++UnshownRequests;
}

bool TWinHelpViewer::UnderstandsContext(int contextId, const QString& helpFile) {
    if (WinHelpTester) {
        return WinHelpTester->CanShowContext(contextId, helpFile);
    }
    return true;
}

void TWinHelpViewer::DisplayHelpByContext(int, const QString&) {
    ++UnshownRequests;
}
