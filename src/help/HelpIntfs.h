// The help manager: the small layer between the program's help requests and the help viewers.
// Viewers register in order and get an id; a context request is offered to them in that order and
// the first that understands it shows it. The classic viewer (WinHelpViewer.h) registers first;
// it has no engine on this platform and gives way to any viewer once a tester makes it decline.
//
// Viewers, the selector and the manager are shared objects: the manager holds its viewers, a
// viewer may hold the manager from registration until it is shut down. Everything runs on the
// user-interface thread.
#pragma once

class QWidget;

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class IHelpManager {
public:
    virtual ~IHelpManager() = default;
    // The window that asks for help (a QWidget*), handed to the viewers' engines.
    virtual void* GetHandle() = 0;
    // The current help file: the last one a request named.
    virtual QString GetHelpFile() = 0;
    // Forgets the viewer with that id.
    virtual void Release(int viewerId) = 0;
};

class ICustomHelpViewer {
public:
    virtual ~ICustomHelpViewer() = default;
    virtual QString GetViewerName() = 0;
    virtual int UnderstandsKeyword(const QString& keyword) = 0;
    // A new list; the caller owns it. May be null.
    virtual std::unique_ptr<QStringList> GetHelpStrings(const QString& keyword) = 0;
    virtual bool CanShowTableOfContents() = 0;
    virtual void ShowTableOfContents() = 0;
    virtual void ShowHelp(const QString& keyword) = 0;
    virtual void NotifyID(int viewerId) = 0;
    // Closes what the viewer shows, keeping it registered.
    virtual void SoftShutDown() = 0;
    // The manager is going away: close everything and drop the manager.
    virtual void ShutDown() = 0;
};

class IExtendedHelpViewer {
public:
    virtual ~IExtendedHelpViewer() = default;
    virtual bool UnderstandsTopic(const QString& topic) = 0;
    virtual void DisplayTopic(const QString& topic) = 0;
    virtual bool UnderstandsContext(int contextId, const QString& helpFile) = 0;
    virtual void DisplayHelpByContext(int contextId, const QString& helpFile) = 0;
};

class ISpecialWinHelpViewer {
public:
    virtual ~ISpecialWinHelpViewer() = default;
    virtual bool CallWinHelp(void* handle, const QString& helpFile, std::uint32_t command,
                             std::uintptr_t data) = 0;
};

// Picks one viewer when several could show the contents; answers an index into the offered names.
class IHelpSelector {
public:
    virtual ~IHelpSelector() = default;
    virtual int SelectKeyword(const QStringList& keywords) = 0;
    virtual int TableOfContents(const QStringList& contents) = 0;
};

// What the program asks of the help system.
class IHelpSystem {
public:
    virtual ~IHelpSystem() = default;
    // Makes helpFile the current help file and hands the context to the first viewer, in order of
    // registration, that understands it.
    virtual void ShowContextHelp(int contextId, const QString& helpFile) = 0;
    // Makes helpFile the current help file and shows its contents through the viewer the
    // selector picks among those that can.
    virtual void ShowTableOfContents(const QString& helpFile) = 0;
    virtual void AssignHelpSelector(std::shared_ptr<IHelpSelector> selector) = 0;
};

// Registers a viewer after those already registered; numbers it through NotifyID and returns the
// manager for the viewer to keep.
std::shared_ptr<IHelpManager> RegisterViewer(std::shared_ptr<ICustomHelpViewer> viewer);

// The application's help system.
IHelpSystem* GetHelpSystem();

// Ends the help manager: every viewer is shut down and forgotten. A later request starts a new
// manager with only the classic viewer.
void ShutDownHelpManager();

// The application's help file, used when a request names none.
extern QString ApplicationHelpFile;

// The window help belongs to (the main window, while it exists); it owns the help viewer.
extern QWidget* HelpOwnerWindow;
