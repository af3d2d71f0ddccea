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
