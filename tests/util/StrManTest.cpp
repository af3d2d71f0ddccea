/*
 * Checks the searching and cutting of text around a separator. Positions count from 1, which
 * leaves 0 free to mean that nothing was found.
 */
#include <gtest/gtest.h>

#include "util/StrMan.h"

TEST(StringManager, SeparatorSearchesOnPaths) {
    struct Case {
        const char* text;
        const char* afterLastDot;
        const char* beforeLastDot;
    };
    const Case cases[] = {
        {"/music/Song.mp3", "mp3", "/music/Song"},
        {"/music/Song", "", "/music/Song"},
        {"/my.dir/Song", "dir/Song", "/my"},
        {"/music/Song.", "", "/music/Song"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without a separator AfterLast gives an empty text and BeforeLast the whole one. Slashes
        // have no special meaning, so a dot in a folder name is cut at too: /my.dir/Song gives
        // dir/Song and /my.
        EXPECT_EQ(StringManager.AfterLast(".", c.text), QString(c.afterLastDot));
        EXPECT_EQ(StringManager.BeforeLast(".", c.text), QString(c.beforeLastDot));
    }
}

TEST(StringManager, BeforeFirstReadsTheNumberOfAListItem) {
    EXPECT_EQ(StringManager.BeforeFirst(" ", "44100 Hz", 1), "44100");
    EXPECT_EQ(StringManager.BeforeFirst(" ", "128 Kbps", 1), "128");
    // A text with no separator comes back whole, so a bare number reads the same as one with a
    // unit.
    EXPECT_EQ(StringManager.BeforeFirst(" ", "44100", 1), "44100");
}

TEST(StringManager, FindFromStartPositions) {
    EXPECT_EQ(StringManager.FindFrom(".", "a.b.c", 1), 2);
    EXPECT_EQ(StringManager.FindFrom(".", "a.b.c", 3), 4);
    // A start below 1 searches from the beginning, and one past the end finds nothing.
    EXPECT_EQ(StringManager.FindFrom(".", "a.b.c", 0), 2);
    EXPECT_EQ(StringManager.FindFrom(".", "a.b.c", -7), 2);
    EXPECT_EQ(StringManager.FindFrom(".", "a.b.c", 6), 0);
    // The match at 2 begins before the start position 3, so the next one, at 4, is returned.
    EXPECT_EQ(StringManager.FindFrom("bc", "abcbc", 3), 4);
    EXPECT_EQ(StringManager.FindFrom("abc", "ab", 1), 0);
}

TEST(StringManager, FindLastIsCaseSensitiveAndRightmost) {
    EXPECT_EQ(StringManager.FindLast(".", "a.b.c"), 4);
    EXPECT_EQ(StringManager.FindLast("x", "aXa"), 0);
    // An empty search text counts as not found.
    EXPECT_EQ(StringManager.FindLast("", "abc"), 0);
    EXPECT_EQ(StringManager.FindLast("abcd", "abc"), 0);
    EXPECT_EQ(StringManager.FindLast("ab", "abab"), 3);
}

TEST(StringManager, NonAsciiNamesSurviveCutting) {
    EXPECT_EQ(StringManager.BeforeLast(".", "/Müsik/Grüße.ogg"), "/Müsik/Grüße");
    EXPECT_EQ(StringManager.AfterLast(".", "/Müsik/Grüße.ogg"), "ogg");
}
