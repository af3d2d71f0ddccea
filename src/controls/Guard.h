// Every event handler runs through RunGuarded: an error that escapes the handler ends it at the
// failing step and goes to the application-wide handler, so nothing throws across Qt.
#pragma once

#include <exception>
#include <functional>

// Installed by the main window; receives the escaping error (null for a non-standard one).
extern std::function<void(const std::exception*)> ApplicationErrorHandler;

template <class F>
void RunGuarded(F&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        if (ApplicationErrorHandler) {
            ApplicationErrorHandler(&e);
        }
    } catch (...) {
        if (ApplicationErrorHandler) {
            ApplicationErrorHandler(nullptr);
        }
    }
}
