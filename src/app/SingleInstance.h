// The single-instance guard: a per-user lock file in the runtime folder. The lock is held for as
// long as the object lives; a lock left behind by a process that has died does not count.
//
// Beside the lock, the running instance listens on a local socket of the same name, made for its
// user alone (the runtime folder is the user's, the socket takes connections from its owner only,
// and the peer's user is checked): a second start hands it the files and folders it was given,
// or nothing, and ends; the window adds them and comes to the front. All on the user-interface
// thread's event loop, without blocking it.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleInstanceLock {
public:
    enum class State {
        Acquired,       // this process is the one instance
        HeldElsewhere,  // another running process holds the lock
        Unavailable,    // the lock could not be made; go on without the guard
    };

    // The lock named `name` in `folder` (the user's runtime folder when empty).
    explicit SingleInstanceLock(const QString& name, const QString& folder = {});

    State state() const { return state_; }
    QString path() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    State state_ = State::Unavailable;
};

// The running instance's end of the hand-over.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    // Listens on the socket `name` in `folder` (the user's runtime folder when empty), replacing
    // one that a dead instance left. Only the holder of the lock makes one.
    explicit InstanceServer(const QString& name, const QString& folder = {},
                            QObject* parent = nullptr);
    ~InstanceServer() override;

    bool isListening() const;
    QString path() const { return path_; }

signals:
    // A second start's names, absolute; empty when it was given none.
    void namesReceived(const QStringList& paths);

private:
    void accept();
    void read(QLocalSocket* socket);

    QString path_;
    QLocalServer* server_ = nullptr;
};

// The second start's end: hands `paths` (made absolute here, in this process's working folder)
// to the instance listening on `name` in `folder`. False when none answers within `timeoutMs`
// (an instance still starting is waited for that long).
bool handOverToRunningInstance(const QString& name, const QStringList& paths,
                               const QString& folder = {}, int timeoutMs = 5000);

// The names of files and folders on a command line: the arguments after the program's name that
// are not options (after "--" every one is a name). The values of Qt's own options that take
// one ("-platform offscreen") are not names either.
QStringList commandLineNames(const QStringList& arguments);
