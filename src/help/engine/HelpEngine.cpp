// The help window engine's entry point. The program binds it at run time (see
// help/HtmlHelpCommands.h); every call comes from the user-interface thread.

#include <dlfcn.h>

#include <QFileInfo>
#include <QHash>
#include <QHelpEngineCore>
#include <QSqlDatabase>
#include <QWidget>

#include "help/HtmlHelpCommands.h"
#include "help/engine/HelpWindow.h"

using quillon::helpengine::HelpWindow;

namespace {

// This module may be unloaded while the program goes on; the Qt libraries it brought in must not
// be: they leave clean-up routines with Qt Core that run when the application ends.
void keepLoaded(const void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) && info.dli_fname) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

[[maybe_unused]] const bool librariesKept = [] {
    keepLoaded(&QHelpEngineCore::staticMetaObject);
    keepLoaded(reinterpret_cast<const void*>(&QSqlDatabase::defaultConnection));
    return true;
}();

// Open windows by the canonical path of their help file. Owned here; HH_CLOSE_ALL deletes them,
// which must happen before the module is unloaded.
QHash<QString, HelpWindow*>& windows() {
    static QHash<QString, HelpWindow*> open;
    return open;
}

HelpWindow* windowFor(const QString& helpFile) {
    const QString key = QFileInfo(helpFile).canonicalFilePath();
    if (key.isEmpty()) {
        return nullptr;
    }
    if (HelpWindow* window = windows().value(key)) {
        return window;
    }
    std::unique_ptr<HelpWindow> window = HelpWindow::create(key);
    if (!window) {
        return nullptr;
    }
    // Closing the window only hides it; it is kept for the next request. An open help window does
    // not keep the program running once its own windows have closed.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    return windows().insert(key, window.release()).value();
}

void closeAll() {
    const QList<HelpWindow*> open = windows().values();
    windows().clear();
    qDeleteAll(open);
}

void* run(const char* file, std::uint32_t command, std::uintptr_t data) {
    if (command == HH_CLOSE_ALL) {
        closeAll();
        return nullptr;
    }
    if (!file) {
        return nullptr;
    }
    QString helpFile = QString::fromUtf8(file);
    QString topic;
    if (command == HH_DISPLAY_TOPIC) {
        const qsizetype at = helpFile.indexOf(QStringLiteral(" ::/"));
        if (at >= 0) {
            topic = helpFile.mid(at + 4);
            helpFile.truncate(at);
        }
    }
    HelpWindow* window = windowFor(helpFile);
    if (!window) {
        return nullptr;
    }
    switch (command) {
        case HH_DISPLAY_TOPIC:
            window->showTopic(topic);
            break;
        case HH_DISPLAY_TOC:
            window->showContents();
            break;
        case HH_DISPLAY_INDEX:
            window->showIndex(data ? QString::fromUtf8(reinterpret_cast<const char*>(data))
                                   : QString());
            break;
        case HH_HELP_CONTEXT:
            window->showContext(static_cast<quint32>(data));
            break;
        default:
            return nullptr;
    }
    return static_cast<QWidget*>(window);
}

}  // namespace

extern "C" Q_DECL_EXPORT void* HtmlHelpA(void* /*caller*/, const char* file, std::uint32_t command,
                                         std::uintptr_t data) {
    try {
        return run(file, command, data);
    } catch (...) {
        // Nothing may escape into the program.
        return nullptr;
    }
}
