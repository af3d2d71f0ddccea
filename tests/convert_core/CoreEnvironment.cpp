// The decoding plug-ins every conversion-core test needs, loaded once for the executable.
#include <gtest/gtest.h>

#include "audio/audio.h"

namespace {

class AudioLibrary : public testing::Environment {
public:
    void SetUp() override {
        BASS_PluginLoad("basswma.dll", 0);
        BASS_PluginLoad("bassaac.dll", 0);
    }
};
const auto* const audioLibrary = testing::AddGlobalTestEnvironment(new AudioLibrary);

}  // namespace
