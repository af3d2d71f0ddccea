/*
 * Supplies an entry point that logs requests in one list and opens no window, and locates the
 * built module and help file. The list lasts for the whole run, so a test clears it before
 * counting calls.
 */
#include "HelpTestSupport.h"

#include <QDir>
#include <cstdlib>

#include "help/ContextHelp.h"
#include "help/HtmlHelpCommands.h"

namespace helptest {

QApplication& app() {
    return *qApp;
}

std::vector<EngineCall>& calls() {
    static std::vector<EngineCall> recorded;
    return recorded;
}

void* recordingEngine(void* caller, const char* file, std::uint32_t command, std::uintptr_t data) {
    EngineCall call{caller, file ? file : "(null)", command, data, {}};
    if (command == HH_DISPLAY_INDEX && data) {
        // Copies the keyword now, as the caller's buffer may be gone when a test reads the record.
        call.text = reinterpret_cast<const char*>(data);
    }
    calls().push_back(call);
    return nullptr;
}

// The build folder: from QUILLON_BUILD_DIR, else the parent of this test's folder (tests/).
static QString buildDir() {
    if (const char* dir = std::getenv("QUILLON_BUILD_DIR")) {
        return QString::fromLocal8Bit(dir);
    }
    // A test in /b/tests gives "/b/tests/..", which cleanPath shortens to "/b".
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QString builtModulePath() {
    return buildDir() + QLatin1Char('/') + QLatin1String(kHtmlHelpModuleFile);
}

QString builtHelpFile() {
    return buildDir() + QLatin1Char('/') + QLatin1String(kHelpFileName);
}

}  // namespace helptest
