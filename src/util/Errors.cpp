/*
 * Strict conversions to int that throw instead of returning a substitute value.
 */
#include "Errors.h"

#include <cmath>
#include <limits>

int StrToInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt() tolerates white space around the number, so the trimmed comparison is what refuses "
    // 5".
    if (!ok || text.trimmed() != text) {
        throw EConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    }
    return value;
}

int RoundToInt32(double value) {
    const double r = std::nearbyint(value);  // default rounding mode: ties to even
    // Written as a negated range test so that NaN, which fails every comparison, throws too.
    if (!(r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max())) {
        throw ERangeError("Range check error");
    }
    return static_cast<int>(r);
}
