// What the program and the help window engine agree on: the entry point's name and signature and
// its commands. Shared by both sides; the binding itself is in HtmlHelpAPI.h.
#pragma once

#include <cstdint>

// Commands of the engine's entry point, with the values help callers know them by.
inline constexpr std::uint32_t HH_DISPLAY_TOPIC = 0;  // file is "help file ::/topic"
inline constexpr std::uint32_t HH_DISPLAY_TOC = 1;    // contents of the help file
inline constexpr std::uint32_t HH_DISPLAY_INDEX = 2;  // index; data is a UTF-8 keyword or 0
inline constexpr std::uint32_t HH_HELP_CONTEXT = 15;  // data is a context number
inline constexpr std::uint32_t HH_CLOSE_ALL = 18;     // closes every help window; file is null

// caller: the asking window (a QWidget*) or null. file: zero-terminated UTF-8 text or null.
// Returns the help window (a QWidget*) that shows the request, or null; callers need not use it.
using HtmlHelpFunc = void* (*)(void* caller, const char* file, std::uint32_t command,
                               std::uintptr_t data);

// The name the module exports its entry point under.
inline constexpr char kHtmlHelpEntryName[] = "HtmlHelpA";

// The module's file, looked for in the program's own folder, then in the installed library folder.
inline constexpr char kHtmlHelpModuleFile[] = "quillon-helpengine.so";
