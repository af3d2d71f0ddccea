#include "FormatRules.h"

#include "util/Errors.h"
#include "util/StrMan.h"

namespace quillon::settings {

QStringList sampleRateItems() {
    return {"48000 Hz", "44100 Hz", "32000 Hz", "22050 Hz", "16000 Hz", "11025 Hz", "8000 Hz"};
}

QStringList mp3HighBitrateItems() {
    return {"320 Kbps", "256 Kbps", "192 Kbps", "160 Kbps", "128 Kbps", "112 Kbps",
            "96 Kbps",  "80 Kbps",  "64 Kbps",  "48 Kbps",  "32 Kbps"};
}

QStringList mp3LowBitrateItems() {
    return {"160 Kbps", "128 Kbps", "112 Kbps", "96 Kbps", "80 Kbps", "64 Kbps",
            "48 Kbps",  "32 Kbps",  "24 Kbps",  "16 Kbps", "8 Kbps"};
}

int itemNumber(const QString& itemText) {
    return StrToInt(StringManager.BeforeFirst(QStringLiteral(" "), itemText, 1));
}

QStringList wmaBitrateItems(const std::uint32_t* rates) {
    QStringList items;
    for (const std::uint32_t* r = rates; r && *r > 1000; ++r) {
        items << QStringLiteral("%1 Kbps").arg(*r / 1000);
    }
    return items;
}

bool formatHasBitrate(const QString& format) {
    return format == QLatin1String("Mp3") || format == QLatin1String("Wma");
}

bool captureTarget(const QString& format, const FormatGroupTexts& group, TargetParameters& target) {
    if (format != QLatin1String("Wav") && format != QLatin1String("Mp3") &&
        format != QLatin1String("Wma") && format != QLatin1String("Ogg")) {
        return false;
    }
    target.channels = 1;
    target.rate = itemNumber(group.sampleRateText);
    if (formatHasBitrate(format)) {
        target.bitrate = RoundToInt32(itemNumber(group.bitrateText) * 1000.0);
    }
    if (group.stereo) {
        target.channels = 2;
    }
    return true;
}

}  // namespace quillon::settings
