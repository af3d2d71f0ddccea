// What a conversion is asked to do, as one value: the format page's groups, the tempo and
// key of the player bar, the destination page. The window and quillon-convert both fill one and
// hand it to the session, which turns it into the request every job of a batch converts with.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "convert/core/Conversion.h"
#include "convert/core/OutputNaming.h"
#include "settings/core/FormatRules.h"

namespace quillon::session {

// One format's group of the format page. Indexes are into the lists of FormatRules; -1 is a list
// with nothing chosen (a settings file may leave one so), which no conversion can use.
struct FormatGroup {
    // Into kSampleRates, or kSameAsSourceRateIndex.
    int rateIndex = settings::kDefaultSampleRateIndex;
    bool stereo = true;

    bool operator==(const FormatGroup&) const = default;
};

enum class Destination {
    BesideSource,
    OtherFolder,
};

struct ConversionSettings {
    // Nothing: the format list has nothing chosen.
    std::optional<convert::OutputFormat> format = convert::OutputFormat::Wav;
    FormatGroup wav;
    FormatGroup mp3;
    FormatGroup wma;
    FormatGroup ogg;
    FormatGroup flac{settings::kDefaultFlacRateIndex};
    FormatGroup opus;  // its rate is 48000 Hz always; rateIndex is not used
    FormatGroup m4a;
    // Each MP3 bit-rate list keeps its own choice; the rate decides which one is used.
    int mp3HighBitrateIndex = settings::kDefaultMp3HighIndex;  // into kMp3HighBitrates
    int mp3LowBitrateIndex = settings::kDefaultMp3LowIndex;    // into kMp3LowBitrates
    // Into the WMA encoder's list for the WMA rate and channels (wmaBitrates), highest first.
    int wmaBitrateIndex = 0;
    int oggQuality = settings::kDefaultOggQuality;              // -1..10
    int wavBitsIndex = settings::kDefaultWavBitsIndex;          // into kSampleBits
    int flacBitsIndex = settings::kDefaultFlacBitsIndex;        // into kSampleBits
    int flacLevel = settings::kDefaultFlacLevel;                // 0..8
    int opusBitrateIndex = settings::kDefaultOpusBitrateIndex;  // into kOpusBitrates
    int m4aBitrateIndex = settings::kDefaultM4aBitrateIndex;    // into kM4aBitrates
    int tempoPercent = 100;                                     // 25..200
    int keyShift = 0;                                           // semitones, -12..12
    int cents = 0;                                              // -50..50, on top of the key
    // Only this part of each source, in file seconds (none: from the start, to the end).
    std::optional<double> start;
    std::optional<double> end;
    Destination destination = Destination::BesideSource;
    QString folder;  // with Destination::OtherFolder
    // With Destination::OtherFolder: a file added through a folder keeps its path below that
    // folder in the destination ("Keep the folders of added folders").
    bool keepFolders = true;
    bool overwrite = true;
    bool copyTags = true;
    // Loudness: normalise to `normalizeLufs` when `normalize` (which limits the true peak too),
    // limit the true peak at `truePeakDbtp` when `limitTruePeak`, and which ReplayGain tags to
    // write. The values stay when their box is off, for the next time it is ticked.
    bool normalize = false;
    double normalizeLufs = -16.0;
    bool limitTruePeak = false;
    double truePeakDbtp = convert::kDefaultTruePeakDbtp;
    convert::ReplayGainMode replayGain = convert::ReplayGainMode::Auto;
    // The part filter: the preview always plays through it, conversions only with
    // applyPartFilter. Channels are BASS_FX_PART_*; the tone in dB, -24..12.
    int partChannels = 0;
    int bass = 0;
    int middle = 0;
    int treble = 0;
    bool applyPartFilter = false;
    // Rubber Band's R3 engine for the preview and conversions ("Stretch quality: High").
    bool highQualityStretch = false;

    FormatGroup& group(convert::OutputFormat format);
    const FormatGroup& group(convert::OutputFormat format) const;
    convert::OutputPlace place() const;
    // The sample rate of a group in Hz, 0 for "Same as source"; nothing when its list has
    // nothing chosen.
    static std::optional<int> rateOf(const FormatGroup& group);
    // The bit-rate index of the MP3 list that the MP3 rate uses.
    int& mp3BitrateIndex();
    int mp3BitrateIndex() const;
    // The MP3 bit rates (Kbps) offered at the MP3 group's rate, and the WMA ones at the WMA
    // group's rate and channels.
    QList<int> mp3Bitrates() const;
    QList<int> wmaBitrates() const;
    // After the WMA rate or channels changed: the channels the encoder allows at that rate, and
    // the list's first (highest) bit rate.
    void fitWmaToRate();
    // Whether a group may take this channel count: the WMA encoder allows only one at some rates.
    bool allowsChannels(convert::OutputFormat format, int channels) const;
    // A group's rate (an index into kSampleRates) or channels, as the format page sets them; the
    // WMA group is then fitted to its rate.
    void setRate(convert::OutputFormat format, int rateIndex);
    void setStereo(convert::OutputFormat format, bool stereo);
    // Clamped to -1..10, as oggenc takes it.
    void setOggQuality(int quality);
    // "Reset all" of the format page: every group at 44100 Hz stereo (FLAC at "Same as
    // source"), both MP3 lists, the Ogg quality and the lists of the later formats at their
    // defaults. The WMA list is that of 44100 Hz stereo with its fifth entry
    // chosen (a middle rate) when WMA was stereo; from mono, the switch to stereo rebuilt the
    // list, which chose its first entry. Tempo, key and the destination are left alone.
    void resetFormats();

    bool operator==(const ConversionSettings&) const = default;
};

// The request every job of a batch converts with (source and output left empty); nothing when
// the settings cannot make one, with the reason in `failure`.
std::optional<convert::ConversionRequest> toRequest(const ConversionSettings& settings,
                                                    QString& failure);

// The command line shown for a job's external encoder (empty for WAV and WMA).
QString encoderCommand(const convert::ConversionRequest& request);

}  // namespace quillon::session
