// The rules of the format page that need no widgets: the item lists, reading the number of an
// item ("44100 Hz", "128 Kbps"), which MP3 bit-rate list a sample rate uses, the WMA bit-rate
// items, and turning a format group's texts into target parameters.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace quillon::settings {

QStringList sampleRateItems();      // "48000 Hz" .. "8000 Hz"
QStringList mp3HighBitrateItems();  // "320 Kbps" .. "32 Kbps", for 32000 Hz and above
QStringList mp3LowBitrateItems();   // "160 Kbps" .. "8 Kbps", below 32000 Hz

inline constexpr int kDefaultSampleRateIndex = 1;  // "44100 Hz"
inline constexpr int kDefaultMp3HighIndex = 4;     // "128 Kbps"
inline constexpr int kDefaultMp3LowIndex = 1;      // "128 Kbps"
inline constexpr int kDefaultOggQuality = 3;

// The decimal number before the first blank; throws EConvertError when it is not one.
int itemNumber(const QString& itemText);

// "32000 Hz" and above take the high-rate list.
inline bool usesHighMp3List(int sampleRate) {
    return sampleRate >= 32000;
}

// "N Kbps" for each rate (bit/s) of a 0-ended list, up to the first entry of 1000 or less.
// A null list gives no items.
QStringList wmaBitrateItems(const std::uint32_t* rates);

// The texts and the Stereo button of one format group. `bitrateText` is read for Mp3 and Wma
// only.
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

// Writes the parameters of `format` ("Wav", "Mp3", "Wma", "Ogg", exact case) into `target`,
// in this order: channels 1, rate, bit rate (Mp3 and Wma only, Kbps x 1000), channels 2 when
// stereo. A text that does not convert throws EConvertError and leaves the steps before it
// done. Any other format changes nothing. Returns whether the format matched.
bool captureTarget(const QString& format, const FormatGroupTexts& group, TargetParameters& target);

// Whether `format` is one of the four names with a bit-rate list.
bool formatHasBitrate(const QString& format);

}  // namespace quillon::settings
