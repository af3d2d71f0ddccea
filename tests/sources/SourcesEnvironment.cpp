// What start-up provides before the Files page is used besides the application object: the audio
// library and its decoding plug-ins.
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "audio/audio.h"

namespace {

class SourcesEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        BASS_Init(-1, 44100, 0, nullptr, nullptr);
        BASS_PluginLoad("basswma.dll", 0);
        BASS_PluginLoad("bassaac.dll", 0);
        // The windows made here find the library started already; under a real X server the
        // box saying so would wait for a click.
        TForm1::AudioErrorBox = [](QWidget*, const QString&) {};
    }
    void TearDown() override { BASS_Free(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new SourcesEnvironment);

}  // namespace
