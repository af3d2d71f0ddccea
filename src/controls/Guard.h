// Every event handler runs through RunGuarded: an error that escapes the handler ends it at the
// failing step, is logged to standard error with the handler's name, and goes to the
// application-wide handler, so nothing throws across Qt and nothing is lost without a trace.
#pragma once

#include <exception>
#include <functional>
#include <source_location>

// Installed by the main window; receives the escaping error (null for a non-standard one).
extern std::function<void(const std::exception*)> ApplicationErrorHandler;

// Writes "quillon: error in <handler>: <what>" to standard error ("unknown error" for a
// non-standard one; the handler is `handler`, or else the file and line of `where`), then hands
// the error to ApplicationErrorHandler.
void ReportHandlerError(const char* handler, const std::source_location& where,
                        const std::exception* error) noexcept;

// `handler` names the handler in the log; without it the log names the caller's file and line.
template <class F>
void RunGuarded(F&& body, const char* handler = nullptr,
                const std::source_location& where = std::source_location::current()) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        ReportHandlerError(handler, where, &e);
    } catch (...) {
        ReportHandlerError(handler, where, nullptr);
    }
}
