#include <gtest/gtest.h>

#include "audio/CommandLine.h"

using quillon::audio::splitCommandLine;

TEST(CommandLine, SplitsTheWayTheProgramBuildsIt) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {R"(lame -b 128 - "/music/Song.mp3")", {"lame", "-b", "128", "-", "/music/Song.mp3"}},
        {R"(oggenc -q -1 - -o "/music/a  b.ogg")",
         {"oggenc", "-q", "-1", "-", "-o", "/music/a  b.ogg"}},
        // Quotes inside the path, even one followed by a blank, stay in it.
        {R"(lame - "/m/say "hi" now.mp3")", {"lame", "-", R"(/m/say "hi" now.mp3)"}},
        {R"(lame - "/m/"quoted".mp3")", {"lame", "-", R"(/m/"quoted".mp3)"}},
        // Shell syntax is plain text here.
        {"lame - \"/m/$(rm -rf ~); `id` & |x| 'y' ü.mp3\"",
         {"lame", "-", "/m/$(rm -rf ~); `id` & |x| 'y' ü.mp3"}},
        // A path that would read as an option is made a file name.
        {R"(lame -b 128 - "-x.mp3")", {"lame", "-b", "128", "-", "./-x.mp3"}},
        {R"(lame - "-")", {"lame", "-", "./-"}},
        {"  lame\t-b   128  ", {"lame", "-b", "128"}},
        {R"(lame "/m/unterminated b)", {"lame", "/m/unterminated b"}},
        {R"(lame - "")", {"lame", "-", ""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
    }
}
