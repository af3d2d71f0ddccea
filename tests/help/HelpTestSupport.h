// Shared by the help tests: the application object, the recorded engine calls, the built engine
// module and help file.
#pragma once

#include <QApplication>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace helptest {

// The application object, made by this folder's main() for the whole run (like the program's, it
// must end before the libraries' own clean-up at exit).
QApplication& app();

// One call that reached the engine's entry point.
struct EngineCall {
    void* caller = nullptr;
    std::string file;  // "(null)" for a null file
    std::uint32_t command = 0;
    std::uintptr_t data = 0;
    std::string text;  // for HH_DISPLAY_INDEX: the keyword the data points to
};

// Every call since the last clear; recordingEngine is an entry point that only records.
std::vector<EngineCall>& calls();
void* recordingEngine(void* caller, const char* file, std::uint32_t command, std::uintptr_t data);

// The engine module and the compiled help file of this build.
QString builtModulePath();
QString builtHelpFile();

}  // namespace helptest
