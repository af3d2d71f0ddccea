/*
 * Writes durations as clock texts and reads typed times back as seconds. The writer takes its
 * separator from the locale or the caller, while the reader accepts only colons between fields and
 * a point for decimals.
 */
#include "Duration.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstdlib>

QString TimeSeparator(const QLocale& locale) {
    // The separator is whatever stands between the hour and the minute fields.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    // "HH:mm" gives ":" and "HH 'h' mm" gives " h " once the quotes are removed. A format without
    // an hour field runs to the end and falls back to a colon.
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
    // Widened before taking the magnitude, since that of the lowest int does not fit an int.
    // 86405000 wraps to 5000.
    const long long t = std::llabs(static_cast<long long>(milliseconds)) % kDay;
    const auto two = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')); };
    const QString minutes = two((t / 60000) % 60);
    const QString seconds = two((t / 1000) % 60);
    if (milliseconds < kHour) {
        return minutes + separator + seconds;
    }
    // 3725000 gives hour 1, minute 2 and second 5.
    return two(t / kHour) + separator + minutes + separator + seconds;
}

std::optional<double> ParseTimeSeconds(const QString& text) {
    const QStringList fields = text.trimmed().split(QLatin1Char(':'));
    if (fields.size() > 3) {
        return std::nullopt;
    }
    double total = 0.0;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString& field = fields[i];
        const bool last = i == fields.size() - 1;
        // Only digits and, in the last field, one decimal point: no signs, exponents or spaces.
        static const QRegularExpression whole(QStringLiteral("^[0-9]+$"));
        static const QRegularExpression decimal(QStringLiteral("^[0-9]+(\\.[0-9]*)?$"));
        // An empty field fails too, so empty text, "1::2" and ".5" are refused, while "95."
        // passes.
        if (!(last ? decimal : whole).match(field).hasMatch()) {
            return std::nullopt;
        }
        const double value = field.toDouble();
        // The first field has no upper limit: "90:00" is 5400 seconds.
        if (i > 0 && value >= 60.0) {
            return std::nullopt;
        }
        // "1:02:03" goes through 1 and 62 to 3723.
        total = total * 60.0 + value;
    }
    return total;
}
