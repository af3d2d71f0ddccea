/*
 * Builds the item texts of the format lists from number tables and turns chosen texts back into
 * numbers. Rates and bit rates are written as number, blank, unit, and itemNumber relies on that
 * shape when captureTarget reads them. "Same as source" holds no number, so captureTarget compares
 * with sameAsSourceItem() before it parses; the list and the comparison must use the same text.
 */
#include "FormatRules.h"

#include "audio/audio.h"
#include "util/Errors.h"
#include "util/StrMan.h"

namespace quillon::settings {

namespace {

QStringList itemsOf(std::span<const int> numbers, const char* unit) {
    QStringList items;
    for (int n : numbers) {
        // The number is written without group separators, 44100 as "44100 Hz", so that itemNumber
        // can read it back.
        items << QStringLiteral("%1 %2").arg(n).arg(QLatin1String(unit));
    }
    return items;
}

}  // namespace

QString sameAsSourceItem() {
    return QStringLiteral("Same as source");
}

QStringList sampleRateItems() {
    return itemsOf(kSampleRates, "Hz") << sameAsSourceItem();
}

QStringList opusBitrateItems() {
    return itemsOf(kOpusBitrates, "Kbps");
}

QStringList m4aBitrateItems() {
    return itemsOf(kM4aBitrates, "Kbps");
}

QStringList sampleBitsItems() {
    return {QStringLiteral("16 bits"), QStringLiteral("24 bits"), sameAsSourceItem()};
}

QStringList flacLevelItems() {
    QStringList items;
    for (int level = 0; level < kFlacLevelCount; ++level) {
        QString item = QString::number(level);
        if (level == 0) {
            item += QStringLiteral(" (fastest)");
        } else if (level == kDefaultFlacLevel) {
            item += QStringLiteral(" (default)");
        } else if (level == kFlacLevelCount - 1) {
            item += QStringLiteral(" (smallest)");
        }
        items << item;
    }
    return items;
}

QStringList mp3HighBitrateItems() {
    return itemsOf(kMp3HighBitrates, "Kbps");
}

QStringList mp3LowBitrateItems() {
    return itemsOf(kMp3LowBitrates, "Kbps");
}

std::span<const int> mp3Bitrates(int sampleRate) {
    // 22050 gives the list from 160 down, 44100 and 0 the one from 320 down. The span views a
    // static array, so it stays valid after the call.
    if (usesHighMp3List(sampleRate)) {
        return kMp3HighBitrates;
    }
    return kMp3LowBitrates;
}

std::optional<int> wmaOnlyChannels(int sampleRate) {
    if (sampleRate == 11025) {
        return 1;
    }
    if (sampleRate == 48000) {
        return 2;
    }
    return std::nullopt;
}

QList<int> wmaBitrates(int sampleRate, int channels) {
    QList<int> kbps;
    const DWORD* list =
        BASS_WMA_EncodeGetRates(static_cast<DWORD>(sampleRate), static_cast<DWORD>(channels), 0);
    // The rates come in bit/s and the closing 0 also fails the > 1000 test. A failed query returns
    // null, which gives an empty list. The division drops the remainder: 128016 becomes 128.
    for (const DWORD* p = list; p != nullptr && *p > 1000; ++p) {
        kbps << static_cast<int>(*p / 1000);
    }
    return kbps;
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
    return format == QLatin1String("Mp3") || format == QLatin1String("Wma") ||
           format == QLatin1String("Opus") || format == QLatin1String("M4a");
}

bool captureTarget(const QString& format, const FormatGroupTexts& group, TargetParameters& target) {
    static const QStringList kFormats = {QStringLiteral("Wav"),  QStringLiteral("Mp3"),
                                         QStringLiteral("Wma"),  QStringLiteral("Ogg"),
                                         QStringLiteral("Flac"), QStringLiteral("Opus"),
                                         QStringLiteral("M4a")};
    if (!kFormats.contains(format)) {
        return false;
    }
    target.channels = 1;
    target.rate = group.sampleRateText == sameAsSourceItem() ? 0 : itemNumber(group.sampleRateText);
    // For Wav, Ogg and Flac, target.bitrate keeps whatever the caller had in it. For the others
    // "128 Kbps" becomes 128000.
    if (formatHasBitrate(format)) {
        target.bitrate = RoundToInt32(itemNumber(group.bitrateText) * 1000.0);
    }
    if (group.stereo) {
        target.channels = 2;
    }
    return true;
}

}  // namespace quillon::settings
