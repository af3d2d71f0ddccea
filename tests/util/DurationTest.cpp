/*
 * Checks the conversions between times and text both ways: milliseconds to a clock reading, and
 * typed text to seconds, or to no value when it is malformed.
 */
#include <gtest/gtest.h>

#include "util/Duration.h"

TEST(FormatDuration, Boundaries) {
    const struct {
        int ms;
        const char* text;
    } cases[] = {
        {0, "00:00"},          {59999, "00:59"},         {61000, "01:01"},       {3599999, "59:59"},
        {3600000, "01:00:00"}, {86400000, "00:00:00"},   {90061000, "01:01:01"}, {-1000, "00:01"},
        {-3600000, "00:00"},   {2147483647, "20:31:23"},
    };
    // Part seconds are cut, so 59999 ms stays at 00:59. Hours wrap at a day: 2147483647 ms is 596
    // h 31 min 23 s, and 596 mod 24 gives 20. A negative time loses its sign and gets no hours
    // field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(FormatDuration(c.ms, ":"), QString(c.text));
    }
}

TEST(FormatDuration, UsesTheLocaleTimeSeparator) {
    EXPECT_EQ(FormatDuration(61000, "."), "01.01");
    EXPECT_EQ(TimeSeparator(QLocale(QLocale::English, QLocale::UnitedStates)), ":");
    // Finnish writes times with a full stop.
    EXPECT_EQ(TimeSeparator(QLocale(QLocale::Finnish, QLocale::Finland)), ".");
}

TEST(ParseTimeSeconds, SecondsMinutesAndHours) {
    const struct {
        const char* text;
        double seconds;
    } good[] = {
        {"0", 0.0},         {"95", 95.0},          {"95.5", 95.5},      {"1:35", 95.0},
        {"1:35.25", 95.25}, {"0:00.5", 0.5},       {"1:02:03", 3723.0}, {" 12 ", 12.0},
        {"90:00", 5400.0},  {"00:59.999", 59.999},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        const std::optional<double> parsed = ParseTimeSeconds(QString::fromUtf8(c.text));
        // Ends the test here on an empty result, before the next line dereferences it.
        ASSERT_TRUE(parsed);
        EXPECT_DOUBLE_EQ(*parsed, c.seconds);
    }
    // A number after a colon must stay below 60, though a leading one may exceed it, as in 90:00.
    for (const char* bad :
         {"", "-1", "1:60", "1:2:3:4", "1.5:00", "abc", "1e3", "+5", "1:", ":5", "1:-5", "0x10"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseTimeSeconds(QString::fromUtf8(bad)));
    }
}
