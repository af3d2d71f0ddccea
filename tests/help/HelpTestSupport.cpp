#include "HelpTestSupport.h"

#include <cstdlib>

#include "help/ContextHelp.h"
#include "help/HtmlHelpCommands.h"

namespace helptest {

QApplication& app() {
    static int argc = 1;
    static char name[] = "test_help";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

std::vector<EngineCall>& calls() {
    static std::vector<EngineCall> recorded;
    return recorded;
}

void* recordingEngine(void* caller, const char* file, std::uint32_t command, std::uintptr_t data) {
    EngineCall call{caller, file ? file : "(null)", command, data, {}};
    if (command == HH_DISPLAY_INDEX && data) {
        call.text = reinterpret_cast<const char*>(data);
    }
    calls().push_back(call);
    return nullptr;
}

static QString buildDir() {
    const char* dir = std::getenv("QUILLON_BUILD_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

QString builtModulePath() {
    return buildDir() + QLatin1Char('/') + QLatin1String(kHtmlHelpModuleFile);
}

QString builtHelpFile() {
    return buildDir() + QLatin1Char('/') + QLatin1String(kHelpFileName);
}

}  // namespace helptest
