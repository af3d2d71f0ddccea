/*
 * Loads one help engine module at a time and forwards calls to its entry point, doing nothing
 * while none is bound.
 */
#include "HtmlHelpAPI.h"

#include <QLibrary>
#include <memory>

HtmlHelpFunc HtmlHelpA = nullptr;

namespace {

std::unique_ptr<QLibrary> module;

}  // namespace

bool LoadHtmlHelpModule(const QString& path) {
    // The old module goes first, so a failed load leaves nothing bound.
    UnloadHtmlHelpModule();
    auto library = std::make_unique<QLibrary>(path);
    if (!library->load()) {
        return false;
    }
    HtmlHelpA = reinterpret_cast<HtmlHelpFunc>(library->resolve(kHtmlHelpEntryName));
    module = std::move(library);
    return true;
}

bool HtmlHelpModuleLoaded() {
    return module != nullptr;
}

void UnloadHtmlHelpModule() {
    // Cleared before unloading, since the address is invalid afterwards.
    HtmlHelpA = nullptr;
    if (module) {
        module->unload();
        module.reset();
    }
}

void* CallHtmlHelp(void* caller, const QString& file, std::uint32_t command, std::uintptr_t data) {
    if (!HtmlHelpA) {
        return nullptr;
    }
    // The named array keeps the UTF-8 text alive during the call.
    const QByteArray text = file.toUtf8();
    return HtmlHelpA(caller, text.constData(), command, data);
}

void* CallHtmlHelp(void* caller, std::uint32_t command, std::uintptr_t data) {
    if (!HtmlHelpA) {
        return nullptr;
    }
    return HtmlHelpA(caller, nullptr, command, data);
}
