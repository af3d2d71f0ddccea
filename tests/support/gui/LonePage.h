// A page built alone on a session of its own, with the session's settingsChanged signals counted:
// what a page does to the session shows without a window around it.
#pragma once

#include <gtest/gtest.h>

#include <QObject>

#include "session/Session.h"

namespace testgui {

template <class Page>
struct LonePage {
    quillon::session::Session session;
    Page page{session};
    int changes = 0;  // settingsChanged signals

    LonePage() {
        QObject::connect(&session, &quillon::session::Session::settingsChanged,
                         [this] { ++changes; });
    }

    template <class T>
    T* find(const char* name) {
        T* found = page.template findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

}  // namespace testgui
