// The rules of the format page that need no widgets: the item lists, reading the number of an
// item ("44100 Hz", "128 Kbps"), which MP3 bit-rate list a sample rate uses, the WMA bit-rate
// items, and turning a format group's texts into target parameters.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

namespace quillon::settings {

// The numbers behind the lists, in list order; the format page and quillon-convert both offer
// exactly these.
inline constexpr int kSampleRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
inline constexpr int kMp3HighBitrates[] = {320, 256, 192, 160, 128, 112, 96, 80, 64, 48, 32};
inline constexpr int kMp3LowBitrates[] = {160, 128, 112, 96, 80, 64, 48, 32, 24, 16, 8};
// Opus: per channel pair, 6..256 Kbps; M4a (FFmpeg's AAC encoder).
inline constexpr int kOpusBitrates[] = {256, 224, 192, 160, 128, 112, 96, 80, 64,
                                        48,  40,  32,  24,  16,  12,  8,  6};
inline constexpr int kM4aBitrates[] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64};

// Every sample-rate list ends with "Same as source" after the rates of kSampleRates: the
// output keeps the source's rate (as far as the format takes it).
inline constexpr int kSameAsSourceRateIndex = static_cast<int>(std::size(kSampleRates));
inline constexpr int kSampleRateItemCount = kSameAsSourceRateIndex + 1;
// The bits of a WAV or FLAC output: "16 bits", "24 bits", "Same as source" (24 when the
// source holds more than 16 bits).
inline constexpr int kSampleBits[] = {16, 24, 0};
inline constexpr int kFlacLevelCount = 9;  // 0 (fastest) .. 8 (smallest)

// The MP3 bit rates (Kbps) offered at a sample rate.
std::span<const int> mp3Bitrates(int sampleRate);

// The WMA encoder takes one channel count only at some rates: mono at 11025 Hz, stereo at
// 48000 Hz. Nothing when both are allowed.
std::optional<int> wmaOnlyChannels(int sampleRate);

// The WMA bit rates (Kbps) the encoder offers for this rate and channel count, highest first.
QList<int> wmaBitrates(int sampleRate, int channels);

QStringList sampleRateItems();      // "48000 Hz" .. "8000 Hz", "Same as source"
QStringList mp3HighBitrateItems();  // "320 Kbps" .. "32 Kbps", for 32000 Hz and above
QStringList mp3LowBitrateItems();   // "160 Kbps" .. "8 Kbps", below 32000 Hz
QStringList opusBitrateItems();     // "256 Kbps" .. "6 Kbps"
QStringList m4aBitrateItems();      // "320 Kbps" .. "64 Kbps"
QStringList sampleBitsItems();      // "16 bits", "24 bits", "Same as source"
QStringList flacLevelItems();       // "0 (fastest)", "1", .. "5 (default)", .. "8 (smallest)"
QString sameAsSourceItem();         // "Same as source"

inline constexpr int kDefaultSampleRateIndex = 1;  // "44100 Hz"
inline constexpr int kDefaultMp3HighIndex = 4;     // "128 Kbps"
inline constexpr int kDefaultMp3LowIndex = 1;      // "128 Kbps"
inline constexpr int kDefaultOggQuality = 3;
inline constexpr int kDefaultFlacRateIndex = kSameAsSourceRateIndex;
inline constexpr int kDefaultWavBitsIndex = 0;   // "16 bits"
inline constexpr int kDefaultFlacBitsIndex = 2;  // "Same as source"
inline constexpr int kDefaultFlacLevel = 5;
inline constexpr int kDefaultOpusBitrateIndex = 4;  // "128 Kbps"
inline constexpr int kDefaultM4aBitrateIndex = 3;   // "192 Kbps"

// The decimal number before the first blank; throws EConvertError when it is not one.
int itemNumber(const QString& itemText);

// "32000 Hz" and above take the high-rate list, and so does "Same as source" (0): most sources
// run at 44100 or 48000 Hz; the job lowers the bit rate for a source below 32000 Hz.
inline bool usesHighMp3List(int sampleRate) {
    return sampleRate >= 32000 || sampleRate == 0;
}

// "N Kbps" for each rate (bit/s) of a 0-ended list, up to the first entry of 1000 or less.
// A null list gives no items.
QStringList wmaBitrateItems(const std::uint32_t* rates);

// The texts and the Stereo button of one format group. `bitrateText` is read for the formats
// with a bit rate (formatHasBitrate). A rate text "Same as source" gives rate 0.
struct FormatGroupTexts {
    QString sampleRateText;
    QString bitrateText;
    bool stereo = false;
};

struct TargetParameters {
    int rate = 0;
    int bitrate = 0;
    int channels = 0;
};

// Writes the parameters of `format` ("Wav", "Mp3", "Wma", "Ogg", "Flac", "Opus", "M4a", exact
// case) into `target`, in this order: channels 1, rate, bit rate (Kbps x 1000), channels 2 when
// stereo. A text that does not convert throws EConvertError and leaves the steps before it
// done. Any other format changes nothing. Returns whether the format matched.
bool captureTarget(const QString& format, const FormatGroupTexts& group, TargetParameters& target);

// Whether `format` is one of the names with a bit-rate list: Mp3, Wma, Opus, M4a.
bool formatHasBitrate(const QString& format);

}  // namespace quillon::settings
