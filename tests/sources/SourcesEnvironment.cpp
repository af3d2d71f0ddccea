// What start-up provides before the Files page is used: the application object, the audio
// library and its decoding plug-ins.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "audio/audio.h"

namespace {

class SourcesEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_sources";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        BASS_Init(-1, 44100, 0, nullptr, nullptr);
        BASS_PluginLoad("basswma.dll", 0);
        BASS_PluginLoad("bassaac.dll", 0);
    }
    void TearDown() override {
        BASS_Free();
        app_.reset();
    }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new SourcesEnvironment);

}  // namespace
