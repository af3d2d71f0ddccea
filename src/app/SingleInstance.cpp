#include "SingleInstance.h"

#include <QStandardPaths>

SingleInstanceLock::SingleInstanceLock(const QString& name, const QString& folder) {
    const QString dir = folder.isEmpty()
                            ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                            : folder;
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
