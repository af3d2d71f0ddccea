/*
 * Checks the byte shift of the settings file, its line format and the lookup of a name in its
 * lines. encodeSettingsFile joins the lines, shifts the bytes and adds a plain line break;
 * decodeSettingsFile undoes that and returns the lines, which findSetting can search. The shift
 * covers the inner line breaks too, so a body must be shifted back before it is split.
 */
#include <gtest/gtest.h>

#include "settings/core/SettingsText.h"

using namespace quillon::settings;

namespace {

// Adding 256 minus the shift completes a full turn of the byte and so undoes kSettingsShift: "="
// goes 61 + 195 = 256, stored as 0, and 0 + 61 gives "=" again.
QByteArray unshift(const QByteArray& bytes) {
    return ShiftText(bytes, static_cast<unsigned char>(256 - kSettingsShift));
}

}  // namespace

TEST(ShiftText, EveryByteWrapsAroundAndComesBack) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const QByteArray shifted = ShiftText(all, 0x10);
    ASSERT_EQ(shifted.size(), 256);
    EXPECT_EQ(static_cast<unsigned char>(shifted[0]), 0x10);
    EXPECT_EQ(static_cast<unsigned char>(shifted[0xF0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(shifted[0xFF]), 0x0F);
    EXPECT_EQ(ShiftText(shifted, 0xF0), all);
    EXPECT_EQ(ShiftText(QByteArray(), 7), QByteArray());
}

TEST(SettingsFileText, BodyIsScrambledAndEndsWithAPlainLineBreak) {
    // Neither line holds a "J" or "G", which would shift to break bytes and upset the two checks
    // for a raw break below.
    const QStringList lines{"CheckBox1=-1", "Edit1=/music/a=b"};
    const QByteArray file = encodeSettingsFile(lines);
    ASSERT_TRUE(file.endsWith("\r\n"));
    const QByteArray body = file.left(file.size() - 2);
    // The body's own line breaks are scrambled too.
    EXPECT_FALSE(body.contains('\r'));
    EXPECT_FALSE(body.contains('\n'));
    EXPECT_EQ(unshift(body), QByteArray("CheckBox1=-1\r\nEdit1=/music/a=b\r\n"));
}

TEST(SettingsFileText, LinesSurviveTheRoundTrip) {
    // "=", "J" and "G" scramble to 0x00, 0x0D and 0x0A; the body must not be split before it is
    // unscrambled.
    const QStringList lines{"ComboBox1=3", "Edit1=/data/=J=G/GJ= é ü", "Edit3=", "Edit4=-1"};
    const QByteArray file = encodeSettingsFile(lines);
    const QByteArray body = file.left(file.size() - 2);
    EXPECT_TRUE(body.contains('\0'));
    EXPECT_TRUE(body.contains('\r'));
    EXPECT_TRUE(body.contains('\n'));
    EXPECT_EQ(decodeSettingsFile(file),
              QStringList({"ComboBox1=3", "Edit1=/data/=J=G/GJ= é ü", "Edit3=", "Edit4=-1"}));
}

TEST(SettingsFileText, ReadsAnyLineBreakAndAFileWithoutItsFinalBreak) {
    const QByteArray body = ShiftText("a=1\nb=2\rc=3\r\n\r\nd=4\r\n", kSettingsShift);
    const QStringList expected{"a=1", "b=2", "c=3", "d=4"};
    EXPECT_EQ(decodeSettingsFile(body + "\r\n"), expected);
    EXPECT_EQ(decodeSettingsFile(body), expected);
    EXPECT_TRUE(decodeSettingsFile(QByteArray()).isEmpty());
    EXPECT_TRUE(decodeSettingsFile("\r\n").isEmpty());
}

TEST(SettingsFileText, FindsTheFirstMatchingNameWithoutRegardToCase) {
    // Edit10 comes before edit1 to catch a match on a mere prefix. Only the first "=" splits name
    // from value, and "Edit3=" gives an empty text, not nullopt, which is kept for a name without
    // an entry.
    const QStringList lines{"Edit10=ten", "edit1=first", "EDIT1=second", "no equals sign",
                            "Edit2=a=b",  "Edit3=",      "=orphan"};
    struct Case {
        const char* name;
        std::optional<QString> value;
    };
    const Case cases[] = {
        {"Edit1", QString("first")}, {"EDIT10", QString("ten")}, {"Edit2", QString("a=b")},
        {"Edit3", QString("")},      {"Edit4", std::nullopt},    {"no equals sign", std::nullopt},
        {"Edit", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findSetting(lines, c.name), c.value);
    }
}
