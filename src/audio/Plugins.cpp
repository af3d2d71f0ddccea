// Plug-ins are named by the file names the program asks for; each loaded one enables a family
// of formats in the FFmpeg decoder. Loading a name twice gives the same handle.
#include "Plugins.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

namespace quillon::audio {

namespace {

class Plugin : public Object {
public:
    explicit Plugin(PluginFamily family) : family(family) {}
    const PluginFamily family;
    void release() override;
};

// The handle of each family's plug-in, 0 while it is not loaded. Both slots are read and written
// under the mutex, also through the reference slot() returns.
struct Loaded {
    std::mutex mutex;
    DWORD wma = 0;
    DWORD aac = 0;
    // Everything but Wma lands on the aac slot, so callers sort out None first.
    DWORD& slot(PluginFamily family) { return family == PluginFamily::Wma ? wma : aac; }
};

Loaded& loaded() {
    static Loaded l;
    return l;
}

// Takes the mutex itself, and it is not recursive: code that holds it must not get here.
// BASS_PluginFree therefore does not lock.
void Plugin::release() {
    Loaded& l = loaded();
    std::lock_guard lock(l.mutex);
    l.slot(family) = 0;
}

// Goes by the last path component without regard to case: "C:\Music\BassWMA.dll" gives Wma.
PluginFamily familyOfName(const char* file) {
    std::string name = file;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "basswma.dll") {
        return PluginFamily::Wma;
    }
    if (name == "bassaac.dll") {
        return PluginFamily::Aac;
    }
    return PluginFamily::None;
}

}  // namespace

// Formats of family None need no plug-in, so they are open at once.
bool pluginEnabled(PluginFamily family) {
    if (family == PluginFamily::None) {
        return true;
    }
    Loaded& l = loaded();
    std::lock_guard lock(l.mutex);
    return l.slot(family) != 0;
}

}  // namespace quillon::audio

using namespace quillon::audio;

HPLUGIN BASS_PluginLoad(const char* file, DWORD) {
    if (file == nullptr) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    const PluginFamily family = familyOfName(file);
    if (family == PluginFamily::None) {
        setError(BASS_ERROR_NOTAVAIL);
        return 0;
    }
    Loaded& l = loaded();
    // Held from the test to the store, so two threads loading the same name cannot register two
    // plug-ins.
    std::lock_guard lock(l.mutex);
    DWORD& slot = l.slot(family);
    if (slot == 0) {
        slot = Registry::add(std::make_shared<Plugin>(family));
    }
    setError(BASS_OK);
    return slot;
}

BOOL BASS_PluginFree(HPLUGIN handle) {
    if (!Registry::get<Plugin>(handle)) {
        setError(BASS_ERROR_HANDLE);
        return 0;
    }
    return freeHandle(handle) ? 1 : 0;
}
