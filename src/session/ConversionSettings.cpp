/*
 * Keeps the choices of the format page consistent with each other and turns them into the request
 * that a batch converts with. The settings hold list indexes, and rateOf is the shared step from a
 * group's index to a rate in Hz. The WMA rate, channels and bit-rate list depend on each other, so
 * changes to them go through setRate and setStereo, which refit the group. toRequest then writes
 * the choices as texts, has captureTarget read them, and copies the remaining values over.
 */
#include "session/ConversionSettings.h"

#include <algorithm>
#include <iterator>

#include "util/Errors.h"

namespace quillon::session {

using convert::ConversionRequest;
using convert::OutputFormat;

namespace {

// N comes from the array itself, so the range check follows the list when it grows or shrinks. An
// index of -1 or one past the end gives an empty text, not a read outside the array.
template <std::size_t N>
QString itemAt(const int (&values)[N], int index, const char* unit) {
    if (index < 0 || index >= static_cast<int>(N)) {
        return {};
    }
    return QStringLiteral("%1 %2").arg(values[index]).arg(QLatin1String(unit));
}

}  // namespace

FormatGroup& ConversionSettings::group(OutputFormat f) {
    switch (f) {
        case OutputFormat::Mp3:
            return mp3;
        case OutputFormat::Wma:
            return wma;
        case OutputFormat::Ogg:
            return ogg;
        case OutputFormat::Flac:
            return flac;
        case OutputFormat::Opus:
            return opus;
        case OutputFormat::M4a:
            return m4a;
        // Wav leaves the switch for the return below it, so that every path returns a group.
        case OutputFormat::Wav:
            break;
    }
    return wav;
}

const FormatGroup& ConversionSettings::group(OutputFormat f) const {
    // The cast holds only as long as the other overload merely picks a member; it must not write,
    // since the object may be const.
    return const_cast<ConversionSettings*>(this)->group(f);
}

convert::OutputPlace ConversionSettings::place() const {
    convert::OutputPlace p;
    // The folder is copied for either destination, so this flag alone tells which one was chosen.
    p.otherFolder = destination == Destination::OtherFolder;
    p.folder = folder;
    return p;
}

std::optional<int> ConversionSettings::rateOf(const FormatGroup& g) {
    // Tested before the range, so that "Same as source" gives 0 whatever its index is. Callers
    // must tell this 0, a valid choice, from nullopt, where no rate is chosen.
    if (g.rateIndex == settings::kSameAsSourceRateIndex) {
        return 0;
    }
    if (g.rateIndex < 0 || g.rateIndex >= static_cast<int>(std::size(settings::kSampleRates))) {
        return std::nullopt;
    }
    return settings::kSampleRates[g.rateIndex];
}

int& ConversionSettings::mp3BitrateIndex() {
    const std::optional<int> rate = rateOf(mp3);
    // `rate` asks here whether there is a value, not whether it is nonzero: 0 for "Same as source"
    // is passed to usesHighMp3List as well. With no rate chosen the high list is used, and
    // toRequest must choose the same way.
    return rate && !settings::usesHighMp3List(*rate) ? mp3LowBitrateIndex : mp3HighBitrateIndex;
}

int ConversionSettings::mp3BitrateIndex() const {
    return const_cast<ConversionSettings*>(this)->mp3BitrateIndex();
}

QList<int> ConversionSettings::mp3Bitrates() const {
    const std::optional<int> rate = rateOf(mp3);
    // Only a missing rate is replaced by the first of kSampleRates, so that the list can still be
    // filled; 0 goes through unchanged.
    const auto offered = settings::mp3Bitrates(rate.value_or(settings::kSampleRates[0]));
    return QList<int>(offered.begin(), offered.end());
}

QList<int> ConversionSettings::wmaBitrates() const {
    // With no rate chosen the list is empty, which fitWmaToRate turns into the index -1.
    const std::optional<int> rate = rateOf(wma);
    // "Same as source" offers the bit rates of 44100 Hz, the rate most sources have.
    return rate ? settings::wmaBitrates(*rate == 0 ? 44100 : *rate, wma.stereo ? 2 : 1)
                : QList<int>();
}

void ConversionSettings::fitWmaToRate() {
    // The channels are settled before the list is asked for, because wmaBitrates reads wma.stereo.
    // At a rate that allows only one channel, `only` is 1, stereo becomes false, and index 0 is
    // then the first mono bit rate.
    if (const std::optional<int> rate = rateOf(wma)) {
        if (const std::optional<int> only = settings::wmaOnlyChannels(*rate)) {
            wma.stereo = *only == 2;
        }
    }
    wmaBitrateIndex = wmaBitrates().isEmpty() ? -1 : 0;
}

bool ConversionSettings::allowsChannels(OutputFormat f, int channels) const {
    if (f != OutputFormat::Wma) {
        return true;
    }
    const std::optional<int> rate = rateOf(wma);
    const std::optional<int> only = rate ? settings::wmaOnlyChannels(*rate) : std::nullopt;
    // Without a chosen rate there is no restriction to apply, so either count is accepted.
    return !only || *only == channels;
}

void ConversionSettings::setRate(OutputFormat f, int rateIndex) {
    // Stored unchecked: an index outside the list is kept and makes rateOf return nothing.
    group(f).rateIndex = rateIndex;
    if (f == OutputFormat::Wma) {
        fitWmaToRate();
    }
}

void ConversionSettings::setStereo(OutputFormat f, bool stereo) {
    group(f).stereo = stereo;
    // This may undo the choice just stored: stereo at a rate that allows only mono is set back to
    // mono.
    if (f == OutputFormat::Wma) {
        fitWmaToRate();
    }
}

void ConversionSettings::setOggQuality(int quality) {
    oggQuality = std::clamp(quality, -1, 10);
}

void ConversionSettings::resetFormats() {
    // Read before the groups are overwritten, as the WMA entry chosen at the end depends on it.
    const bool wmaWasStereo = wma.stereo;
    wav = mp3 = wma = ogg = opus = m4a = FormatGroup{};
    flac = FormatGroup{settings::kDefaultFlacRateIndex};
    mp3HighBitrateIndex = settings::kDefaultMp3HighIndex;
    mp3LowBitrateIndex = settings::kDefaultMp3LowIndex;
    oggQuality = settings::kDefaultOggQuality;
    wavBitsIndex = settings::kDefaultWavBitsIndex;
    flacBitsIndex = settings::kDefaultFlacBitsIndex;
    flacLevel = settings::kDefaultFlacLevel;
    opusBitrateIndex = settings::kDefaultOpusBitrateIndex;
    m4aBitrateIndex = settings::kDefaultM4aBitrateIndex;
    // Asked for after the groups were reset, so this is the list for the default rate in stereo.
    const int offered = static_cast<int>(wmaBitrates().size());
    constexpr int kResetWmaIndex = 4;
    // Index 4 needs at least five entries. With five offered the last is chosen; with four, or
    // when WMA was mono, the first; with none, -1.
    if (wmaWasStereo && offered > kResetWmaIndex) {
        wmaBitrateIndex = kResetWmaIndex;
    } else {
        wmaBitrateIndex = offered > 0 ? 0 : -1;
    }
}

// Writes `failure` only when it returns nothing; on success the caller's text is left untouched.
std::optional<ConversionRequest> toRequest(const ConversionSettings& s, QString& failure) {
    if (!s.format) {
        failure = QStringLiteral("unknown output format \"\"");
        return std::nullopt;
    }
    const OutputFormat format = *s.format;
    const FormatGroup& g = s.group(format);
    settings::FormatGroupTexts texts;
    texts.sampleRateText = format == OutputFormat::Opus ? QStringLiteral("48000 Hz")
                           : g.rateIndex == settings::kSameAsSourceRateIndex
                               ? settings::sameAsSourceItem()
                               : itemAt(settings::kSampleRates, g.rateIndex, "Hz");
    texts.stereo = g.stereo;
    if (format == OutputFormat::Mp3) {
        const std::optional<int> rate = ConversionSettings::rateOf(g);
        texts.bitrateText = rate && !settings::usesHighMp3List(*rate)
                                ? itemAt(settings::kMp3LowBitrates, s.mp3LowBitrateIndex, "Kbps")
                                : itemAt(settings::kMp3HighBitrates, s.mp3HighBitrateIndex, "Kbps");
    } else if (format == OutputFormat::Wma) {
        // The index is checked against the list as it is for the present rate and channels, and an
        // index outside it leaves the text empty.
        const QList<int> offered = s.wmaBitrates();
        if (s.wmaBitrateIndex >= 0 && s.wmaBitrateIndex < offered.size()) {
            texts.bitrateText = QStringLiteral("%1 Kbps").arg(offered[s.wmaBitrateIndex]);
        }
    } else if (format == OutputFormat::Opus) {
        texts.bitrateText = itemAt(settings::kOpusBitrates, s.opusBitrateIndex, "Kbps");
    } else if (format == OutputFormat::M4a) {
        texts.bitrateText = itemAt(settings::kM4aBitrates, s.m4aBitrateIndex, "Kbps");
    }
    settings::TargetParameters target;
    try {
        settings::captureTarget(convert::formatName(format), texts, target);
    } catch (const std::exception& e) {
        // For WMA the message names the rate and channels, which the user can change, instead of
        // the exception's text.
        if (format == OutputFormat::Wma) {
            const std::optional<int> rate = ConversionSettings::rateOf(g);
            failure = rate ? QStringLiteral("no WMA bit rate is available at %1 Hz, %2 channel(s)")
                                 .arg(*rate)
                                 .arg(g.stereo ? 2 : 1)
                           : QStringLiteral(
                                 "no WMA bit rate is available for the chosen sample "
                                 "rate and channels");
        } else {
            failure = QStringLiteral("the format settings could not be read (%1)")
                          .arg(QString::fromLocal8Bit(e.what()));
        }
        return std::nullopt;
    }
    ConversionRequest request;
    request.format = format;
    request.rate = target.rate;
    request.channels = target.channels;
    if (settings::formatHasBitrate(convert::formatName(format))) {
        request.bitrate = target.bitrate;
    }
    request.oggQuality = s.oggQuality;
    const int bitsIndex = format == OutputFormat::Flac ? s.flacBitsIndex : s.wavBitsIndex;
    // Checked for these two formats only, so that an empty sample-size choice does not stop an MP3
    // conversion.
    if (format == OutputFormat::Wav || format == OutputFormat::Flac) {
        if (bitsIndex < 0 || bitsIndex >= static_cast<int>(std::size(settings::kSampleBits))) {
            failure =
                QStringLiteral("no sample size is chosen for %1").arg(convert::formatName(format));
            return std::nullopt;
        }
        request.bits = settings::kSampleBits[bitsIndex];
    }
    request.flacLevel = std::clamp(s.flacLevel, 0, settings::kFlacLevelCount - 1);
    request.tempoPercent = s.tempoPercent;
    request.keyShift = s.keyShift;
    request.cents = s.cents;
    request.start = s.start;
    request.end = s.end;
    request.copyTags = s.copyTags;
    if (s.normalize) {
        request.normalizeLufs = s.normalizeLufs;
    }
    // Normalising sets the peak limit even when limitTruePeak is off. With only the limit ticked,
    // normalizeLufs stays out of the request.
    if (s.normalize || s.limitTruePeak) {
        request.truePeakDbtp = s.truePeakDbtp;
    }
    request.replayGain = s.replayGain;
    if (s.applyPartFilter) {
        request.partChannels = static_cast<DWORD>(s.partChannels);
        request.bass = static_cast<float>(s.bass);
        request.middle = static_cast<float>(s.middle);
        request.treble = static_cast<float>(s.treble);
    }
    request.highQualityStretch = s.highQualityStretch;
    return request;
}

QString encoderCommand(const ConversionRequest& request) {
    // The command contains the output's name, which toRequest leaves empty, so the job's output
    // must be filled in first. Formats other than MP3 and Ogg give an empty text.
    if (request.format == OutputFormat::Mp3) {
        return convert::BuildLameCommand(request.rate, request.bitrate, request.channels,
                                         request.output);
    }
    if (request.format == OutputFormat::Ogg) {
        return convert::BuildOggencCommand(request.rate, request.oggQuality, request.channels,
                                           request.output);
    }
    return {};
}

}  // namespace quillon::session
