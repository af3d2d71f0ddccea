// The run-time binding to the help window engine (see HtmlHelpCommands.h for the contract). The
// engine is a plug-in module beside the program; when it is missing the program runs without help.
#pragma once

#include <QString>

#include "help/HtmlHelpCommands.h"

// The engine's entry point; null until bound, and every call through the binding is skipped while
// it is null.
extern HtmlHelpFunc HtmlHelpA;

// Loads the module at path and binds HtmlHelpA. Returns whether the module loaded (it may load
// without the entry point, which leaves HtmlHelpA null).
bool LoadHtmlHelpModule(const QString& path);
// Whether the module is loaded (the module handle is non-zero).
bool HtmlHelpModuleLoaded();
// Unbinds HtmlHelpA and unloads the module.
void UnloadHtmlHelpModule();

// Calls HtmlHelpA when it is bound; otherwise returns null and does nothing.
void* CallHtmlHelp(void* caller, const QString& file, std::uint32_t command, std::uintptr_t data);
// The same for requests without a file (HH_CLOSE_ALL).
void* CallHtmlHelp(void* caller, std::uint32_t command, std::uintptr_t data);
