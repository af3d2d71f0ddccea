#include "Duration.h"

#include <cstdlib>

QString TimeSeparator(const QLocale& locale) {
    // The separator is whatever stands between the hour and the minute fields.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    int i = 0;
    while (i < format.size() && format[i] != u'h' && format[i] != u'H') {
        ++i;
    }
    while (i < format.size() && (format[i] == u'h' || format[i] == u'H')) {
        ++i;
    }
    QString separator;
    while (i < format.size() && format[i] != u'm') {
        separator += format[i++];
    }
    separator.remove(u'\'');
    return separator.isEmpty() ? QStringLiteral(":") : separator;
}

QString FormatDuration(int milliseconds) {
    return FormatDuration(milliseconds, TimeSeparator());
}

QString FormatDuration(int milliseconds, const QString& separator) {
    constexpr long long kHour = 3600000;
    constexpr long long kDay = 24 * kHour;
    const long long t = std::llabs(static_cast<long long>(milliseconds)) % kDay;
    const auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')); };
    const QString minutes = two((t / 60000) % 60);
    const QString seconds = two((t / 1000) % 60);
    if (milliseconds < kHour) {
        return minutes + separator + seconds;
    }
    return two(t / kHour) + separator + minutes + separator + seconds;
}
