/*
 * Encodes half a second of a generated 440 Hz tone as WAV, MP3, Ogg and WMA, each in its own
 * temporary folder. For WMA the test pulls the samples and writes them itself; for the others an
 * encoder is attached to the stream, which is then drained. The encoder has to be closed before
 * the file is decoded and the folder and child processes are checked.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/SignalChannel.h"

namespace {

using fixtures::SignalChannel;

// Every output writes a hostile file name literally, and nothing else happens: no shell runs
// what the name holds, and the folder holds that one file.
TEST(OutputPaths, HostileNamesAreWrittenLiterallyByEveryOutput) {
    // Each touch sits behind a different piece of shell syntax, so a leftover marker tells which
    // one was run.
    const std::string name = "it's \"live\" $(touch pwned1) ; touch pwned2 `touch pwned3` & -x ü";
    struct Case {
        const char* extension;
        int kind;  // 0 WAV, 1 external encoder, 2 WMA
        const char* commandStart;
        const char* commandEnd;
    };
    const Case cases[] = {
        {".wav", 0, "", ""},
        {".mp3", 1, "lame -b 128 - \"", "\""},
        {".ogg", 1, "oggenc -q 3 - -o \"", "\""},
        {".wma", 2, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        fixtures::TempDir dir;
        const auto path = dir / (name + c.extension);
        const DWORD stream =
            SignalChannel::make(44100, 2, false, 0.5, SignalChannel::sine(440, 44100));
        if (c.kind == 2) {
            const HWMENCODE wma = BASS_WMA_EncodeOpenFile(44100, 2, 0, 128000, path.c_str());
            ASSERT_NE(wma, 0u);
            char buffer[10000];
            DWORD n;
            while ((n = BASS_ChannelGetData(stream, buffer, sizeof buffer)) !=
                   static_cast<DWORD>(-1)) {
                ASSERT_TRUE(BASS_WMA_EncodeWrite(wma, buffer, n));
            }
            ASSERT_TRUE(BASS_WMA_EncodeClose(wma));
        } else {
            // The path goes in unescaped, so the name's own double quotes land inside the pair
            // that the encoder commands put around it.
            const std::string command =
                c.kind == 0 ? path.string() : c.commandStart + path.string() + c.commandEnd;
            ASSERT_NE(BASS_Encode_Start(stream, command.c_str(), c.kind == 0 ? BASS_ENCODE_PCM : 0,
                                        nullptr, nullptr),
                      0u);
            fixtures::pump(stream);
            ASSERT_TRUE(BASS_Encode_Stop(stream));
        }
        BASS_StreamFree(stream);

        std::vector<std::string> files;
        for (const auto& entry : fixtures::fs::directory_iterator(dir.path())) {
            files.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(files, std::vector<std::string>{name + c.extension});
        for (const char* marker : {"pwned1", "pwned2", "pwned3"}) {
            EXPECT_FALSE(fixtures::fs::exists(marker));
        }
        const auto pcm = fixtures::decode(path);
        EXPECT_NEAR(pcm.seconds(), 0.5, 0.05);
        // waitpid returns 0 for a running child and a pid for an unreaped one, so only -1 with
        // ECHILD means none is left; clearing errno rules out a stale value.
        errno = 0;
        EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
    }
}

}  // namespace
