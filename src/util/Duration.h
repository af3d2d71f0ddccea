#pragma once

#include <QLocale>
#include <QString>
#include <optional>

// The time separator of a locale's short time format (":" in most locales).
QString TimeSeparator(const QLocale& locale = QLocale());

// Milliseconds as "nn:ss" below one hour, else "hh:nn:ss"; negative values count as their
// magnitude, a day or more wraps around, milliseconds are dropped.
QString FormatDuration(int milliseconds);
QString FormatDuration(int milliseconds, const QString& separator);

// A time as a user types it: seconds ("95", "95.5") or minutes and seconds ("1:35", "1:35.5"),
// or with hours ("1:02:03"); nothing for anything else (a negative time, a minute or second
// field of 60 or more after a colon).
std::optional<double> ParseTimeSeconds(const QString& text);
