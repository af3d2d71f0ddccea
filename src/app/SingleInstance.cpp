#include "SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

// A message: this line, then each name ended by a NUL byte, then one more NUL. A connection
// that ends before the last NUL hands over nothing.
constexpr char kGreeting[] = "quillon-open 1\n";
// Far more than any list of names; a connection that sends more is dropped.
constexpr qint64 kMaxMessageBytes = 16 << 20;

QString runtimeFolder(const QString& folder) {
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                            : folder;
}

QString socketPath(const QString& name, const QString& folder) {
    const QString dir = runtimeFolder(folder);
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name + QStringLiteral(".socket");
}

// Whether the other end of a connection runs as this process's user.
bool fromThisUser(const QLocalSocket* socket) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                        &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const QString& name, const QString& folder) {
    const QString dir = runtimeFolder(folder);
    if (dir.isEmpty()) {
        return;
    }
    path_ = dir + QLatin1Char('/') + name + QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(path_);
    // Only a dead owner makes a lock stale, never its age: an instance may run for days.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        state_ = State::Acquired;
    } else if (lock_->error() == QLockFile::LockFailedError) {
        state_ = State::HeldElsewhere;
    }
}

InstanceServer::InstanceServer(const QString& name, const QString& folder, QObject* parent)
    : QObject(parent), path_(socketPath(name, folder)) {
    if (path_.isEmpty()) {
        return;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by an instance that died; the lock says none runs now.
    QLocalServer::removeServer(path_);
    if (!server_->listen(path_)) {
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() {
    if (server_ != nullptr) {
        server_->close();
    }
}

bool InstanceServer::isListening() const {
    return server_ != nullptr && server_->isListening();
}

void InstanceServer::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!fromThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read(socket);
    }
}

void InstanceServer::read(QLocalSocket* socket) {
    // What came so far waits in the socket's buffer until the message is complete.
    const QByteArray data = socket->peek(socket->bytesAvailable());
    if (data.size() > kMaxMessageBytes ||
        !QByteArray(kGreeting).startsWith(data.left(sizeof kGreeting - 1))) {
        socket->abort();
        return;
    }
    const QByteArray body = data.mid(sizeof kGreeting - 1);
    const bool complete = data.size() >= qsizetype(sizeof kGreeting - 1) &&
                          (body == QByteArray(1, '\0') || body.endsWith(QByteArray(2, '\0')));
    if (!complete) {
        return;
    }
    socket->readAll();
    QStringList names;
    for (const QByteArray& name : body.split('\0')) {
        if (!name.isEmpty()) {
            names << QFile::decodeName(name);
        }
    }
    socket->disconnectFromServer();
    emit namesReceived(names);
}

bool handOverToRunningInstance(const QString& name, const QStringList& paths, const QString& folder,
                               int timeoutMs) {
    const QString path = socketPath(name, folder);
    if (path.isEmpty()) {
        return false;
    }
    QByteArray message(kGreeting);
    for (const QString& p : paths) {
        message += QFile::encodeName(QDir::cleanPath(QFileInfo(p).absoluteFilePath()));
        message += '\0';
    }
    message += '\0';
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(500)) {
            break;
        }
        // The running instance may still be on its way to listening.
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) {
            return false;
        }
    }
    // The instance closes the connection once it has the whole message.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

QStringList commandLineNames(const QStringList& arguments) {
    // Qt's options that take a value in the next argument.
    static const QStringList kValued = {
        QStringLiteral("-platform"),
        QStringLiteral("-platformpluginpath"),
        QStringLiteral("-platformtheme"),
        QStringLiteral("-plugin"),
        QStringLiteral("-qwindowgeometry"),
        QStringLiteral("-qwindowicon"),
        QStringLiteral("-qwindowtitle"),
        QStringLiteral("-display"),
        QStringLiteral("-geometry"),
        QStringLiteral("-style"),
        QStringLiteral("-stylesheet"),
        QStringLiteral("-session"),
        QStringLiteral("-name"),
        QStringLiteral("-title"),
        QStringLiteral("-qmljsdebugger"),
        QStringLiteral("-dialogs"),
        QStringLiteral("-fontengine"),
        QStringLiteral("-graphicssystem"),
    };
    QStringList names;
    bool options = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            QString option = a;
            if (option.startsWith(QLatin1String("--"))) {
                option.remove(0, 1);
            }
            if (kValued.contains(option)) {
                ++i;
            }
        } else if (!a.isEmpty()) {
            names << a;
        }
    }
    return names;
}
