#include <gtest/gtest.h>

#include "util/Errors.h"
#include "util/SortedStringList.h"

TEST(SortedStringList, OrdersCaseInsensitivelyAndIgnoresEqualTexts) {
    SortedStringList list(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(list.Add("D:/b.mp3"));
    EXPECT_TRUE(list.Add("C:/z.mp3"));
    EXPECT_TRUE(list.Add("c:/a.mp3"));
    EXPECT_EQ(list.Items(), QStringList({"c:/a.mp3", "C:/z.mp3", "D:/b.mp3"}));

    EXPECT_FALSE(list.Add("C:/A.MP3"));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf("d:/B.mp3"), 2);
    EXPECT_TRUE(list.Remove("c:/z.MP3"));
    EXPECT_EQ(list.Items(), QStringList({"c:/a.mp3", "D:/b.mp3"}));
    EXPECT_FALSE(list.Remove("nothing"));
}

TEST(Conversions, StrToIntAndRounding) {
    EXPECT_EQ(StrToInt("44100"), 44100);
    EXPECT_EQ(StrToInt("-12"), -12);
    EXPECT_THROW(StrToInt("12a"), EConvertError);
    EXPECT_THROW(StrToInt(""), EConvertError);
    EXPECT_THROW(StrToInt(" 1"), EConvertError);
    EXPECT_EQ(RoundToInt32(2.5), 2);
    EXPECT_EQ(RoundToInt32(3.5), 4);
    EXPECT_EQ(RoundToInt32(-2.5), -2);
    EXPECT_THROW(RoundToInt32(3e9), ERangeError);
}
