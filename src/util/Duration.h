#pragma once

#include <QLocale>
#include <QString>

// The time separator of a locale's short time format (":" in most locales).
QString TimeSeparator(const QLocale& locale = QLocale());

// Milliseconds as "nn:ss" below one hour, else "hh:nn:ss"; negative values count as their
// magnitude, a day or more wraps around, milliseconds are dropped.
QString FormatDuration(int milliseconds);
QString FormatDuration(int milliseconds, const QString& separator);
