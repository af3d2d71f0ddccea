// The single-instance guard: a per-user lock file in the runtime folder. The lock is held for as
// long as the object lives; a lock left behind by a process that has died does not count.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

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
