// Waiting for the files handed to the session to be listed and measured: folders are searched
// and lengths measured in the background, and their rows appear through the event loop.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include "session/Session.h"

namespace testgui {

// Returns once the session has found and measured everything it was given (at most a minute,
// so that a fault fails the test instead of hanging it).
inline void waitForSources(quillon::session::Session& session) {
    if (!session.findingSources()) {
        return;
    }
    QEventLoop loop;
    QObject::connect(&session, &quillon::session::Session::sourcesFound, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace testgui
