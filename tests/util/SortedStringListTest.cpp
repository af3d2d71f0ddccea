/*
 * Checks a string list that keeps itself sorted and refuses duplicates, in its two notions of
 * sameness, and then the strict conversions of text and floating-point values to integers. In the
 * default mode texts that differ only in case are one entry; in Exact mode they are separate
 * entries whose order must not depend on how they were added.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "util/Errors.h"
#include "util/SortedStringList.h"

TEST(SortedStringList, OrdersCaseInsensitivelyAndIgnoresEqualTexts) {
    SortedStringList list(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(list.Add("D:/b.mp3"));
    EXPECT_TRUE(list.Add("C:/z.mp3"));
    EXPECT_TRUE(list.Add("c:/a.mp3"));
    EXPECT_EQ(list.Items(), QStringList({"c:/a.mp3", "C:/z.mp3", "D:/b.mp3"}));

    // Refused because c:/a.mp3 is already held; the stored spelling stays as first added.
    EXPECT_FALSE(list.Add("C:/A.MP3"));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf("d:/B.mp3"), 2);
    EXPECT_TRUE(list.Remove("c:/z.MP3"));
    EXPECT_EQ(list.Items(), QStringList({"c:/a.mp3", "D:/b.mp3"}));
    EXPECT_FALSE(list.Remove("nothing"));
}

// Paths: only the identical text is the same; texts equal but for case sort case-insensitively
// among the others and by code points among themselves, whatever order they came in.
TEST(SortedStringList, ExactListKeepsCaseVariantsInOneOrder) {
    const QStringList texts = {"/m/song.wav",
                               "/m/b.wav",
                               "/m/Song.wav",
                               "/m/SONG.wav",
                               "/m/A.wav",
                               QString::fromUtf8("/m/caf\xc3\xa9.wav"),
                               QString::fromUtf8("/m/cafe\xcc\x81.wav")};  // é composed, decomposed
    // Ties are settled by code points: S (0x53) comes before s (0x73), and the decomposed e (0x65)
    // before the composed é (0xE9).
    const QStringList sorted = {"/m/A.wav",
                                "/m/b.wav",
                                QString::fromUtf8("/m/cafe\xcc\x81.wav"),
                                QString::fromUtf8("/m/caf\xc3\xa9.wav"),
                                "/m/SONG.wav",
                                "/m/Song.wav",
                                "/m/song.wav"};
    QStringList order = texts;
    // next_permutation stops after the last arrangement in ascending order, so it must start from
    // the sorted one to visit all 7! = 5040 of them.
    std::sort(order.begin(), order.end());
    do {
        SortedStringList list(SortedStringList::Sameness::Exact,
                              QLocale(QLocale::English, QLocale::UnitedStates));
        for (const QString& t : order) {
            ASSERT_TRUE(list.Add(t));
        }
        // Stops at the first order that fails and prints it.
        ASSERT_EQ(list.Items(), sorted) << order.join(' ').toStdString();
    } while (std::next_permutation(order.begin(), order.end()));

    SortedStringList list(SortedStringList::Sameness::Exact);
    for (const QString& t : texts) {
        list.Add(t);
    }
    EXPECT_FALSE(list.Add("/m/Song.wav"));
    EXPECT_EQ(list.Count(), 7);
    EXPECT_EQ(list.IndexOf("/m/SONG.wav"), 4);
    // An exact search finds no entry for a spelling that was not added, even with three case
    // variants of it in the list.
    EXPECT_EQ(list.IndexOf("/m/sONG.wav"), -1);
    EXPECT_FALSE(list.Remove("/m/a.wav"));
    EXPECT_TRUE(list.Remove("/m/Song.wav"));
    EXPECT_TRUE(list.Contains("/m/song.wav"));
    EXPECT_TRUE(list.Contains("/m/SONG.wav"));
    EXPECT_EQ(list.Count(), 6);
}

TEST(Conversions, StrToIntAndRounding) {
    EXPECT_EQ(StrToInt("44100"), 44100);
    EXPECT_EQ(StrToInt("-12"), -12);
    EXPECT_THROW(StrToInt("12a"), EConvertError);
    EXPECT_THROW(StrToInt(""), EConvertError);
    EXPECT_THROW(StrToInt(" 1"), EConvertError);
    // Halves go to the even neighbour: 2.5 gives 2, but 3.5 gives 4.
    EXPECT_EQ(RoundToInt32(2.5), 2);
    EXPECT_EQ(RoundToInt32(3.5), 4);
    EXPECT_EQ(RoundToInt32(-2.5), -2);
    // 3e9 is beyond the largest 32-bit value, 2147483647, and throws instead of wrapping.
    EXPECT_THROW(RoundToInt32(3e9), ERangeError);
}
