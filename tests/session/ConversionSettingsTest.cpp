// The format rules the format page applies through ConversionSettings, and the request a batch
// converts with.
#include <gtest/gtest.h>

#include "session/ConversionSettings.h"
#include "settings/core/FormatRules.h"

using namespace quillon::session;
using quillon::convert::OutputFormat;
using quillon::settings::kSampleRates;

namespace {

int rateIndex(int hz) {
    for (int i = 0; i < static_cast<int>(std::size(kSampleRates)); ++i) {
        if (kSampleRates[i] == hz) {
            return i;
        }
    }
    ADD_FAILURE() << hz;
    return -1;
}

}  // namespace

// The MP3 rate picks the list; each list keeps its own pick through rate changes.
TEST(ConversionSettings, Mp3RateChoosesTheBitrateListAndEachListKeepsItsPick) {
    ConversionSettings s;
    s.mp3BitrateIndex() = 2;  // 44100 Hz: the high list, "192 Kbps"
    s.setRate(OutputFormat::Mp3, rateIndex(22050));
    EXPECT_EQ(s.mp3Bitrates().first(), 160);
    EXPECT_EQ(s.mp3BitrateIndex(), quillon::settings::kDefaultMp3LowIndex);
    s.mp3BitrateIndex() = 5;  // "64 Kbps"
    s.setRate(OutputFormat::Mp3, rateIndex(32000));
    EXPECT_EQ(s.mp3Bitrates().first(), 320);
    EXPECT_EQ(s.mp3BitrateIndex(), 2);
    EXPECT_EQ(s.mp3HighBitrateIndex, 2);
    EXPECT_EQ(s.mp3LowBitrateIndex, 5);
}

// Rates that the WMA encoder takes with one channel count only force it; the bit-rate list is
// the encoder's for the new rate and channels, its first (highest) entry chosen.
TEST(ConversionSettings, WmaRateAndChannelsFitTheEncoder) {
    struct Case {
        int rate;
        bool stereoBefore;
        bool stereoAfter;
        bool monoAllowed;
        bool stereoAllowed;
    };
    const Case cases[] = {
        {11025, true, false, true, false},
        {48000, false, true, false, true},
        {22050, false, false, true, true},
        {44100, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ConversionSettings s;
        s.wma.stereo = c.stereoBefore;
        s.wmaBitrateIndex = 3;
        s.setRate(OutputFormat::Wma, rateIndex(c.rate));
        EXPECT_EQ(s.wma.stereo, c.stereoAfter);
        EXPECT_EQ(s.allowsChannels(OutputFormat::Wma, 1), c.monoAllowed);
        EXPECT_EQ(s.allowsChannels(OutputFormat::Wma, 2), c.stereoAllowed);
        EXPECT_EQ(s.wmaBitrateIndex, s.wmaBitrates().isEmpty() ? -1 : 0);
        // The other formats take both at any rate.
        s.setRate(OutputFormat::Ogg, rateIndex(c.rate));
        EXPECT_TRUE(s.allowsChannels(OutputFormat::Ogg, 1));
        EXPECT_TRUE(s.allowsChannels(OutputFormat::Ogg, 2));
    }

    ConversionSettings s;
    s.setRate(OutputFormat::Wma, rateIndex(22050));
    s.wmaBitrateIndex = 2;
    s.setStereo(OutputFormat::Wma, false);
    EXPECT_EQ(s.wmaBitrates(), quillon::settings::wmaBitrates(22050, 1));
    EXPECT_EQ(s.wmaBitrateIndex, 0);
    // A list with nothing chosen allows both channel counts.
    s.wma.rateIndex = -1;
    EXPECT_TRUE(s.allowsChannels(OutputFormat::Wma, 1));
    EXPECT_TRUE(s.allowsChannels(OutputFormat::Wma, 2));
}

TEST(ConversionSettings, ResetFormatsRestoresTheGroupsAndLeavesTheRest) {
    const int stereoList = static_cast<int>(ConversionSettings().wmaBitrates().size());
    ASSERT_GT(stereoList, 4) << "the encoder lists at least five rates at 44100 Hz stereo";
    struct Case {
        int wmaRate;
        bool wmaStereo;
        int wmaIndex;  // after the reset
    };
    const Case cases[] = {
        {44100, true, 4}, {48000, true, 4}, {22050, true, 4}, {22050, false, 0}, {11025, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wmaRate);
        ConversionSettings s;
        for (OutputFormat f : {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Ogg}) {
            s.setRate(f, rateIndex(8000));
            s.setStereo(f, false);
        }
        s.setRate(OutputFormat::Wma, rateIndex(c.wmaRate));
        s.setStereo(OutputFormat::Wma, c.wmaStereo);
        s.wmaBitrateIndex = static_cast<int>(s.wmaBitrates().size()) - 1;
        s.mp3HighBitrateIndex = 0;
        s.mp3LowBitrateIndex = 10;
        s.oggQuality = 9;
        s.tempoPercent = 150;
        s.keyShift = -2;
        s.destination = Destination::OtherFolder;
        s.folder = QStringLiteral("/out");
        s.overwrite = false;

        s.resetFormats();
        ConversionSettings expected;
        expected.wmaBitrateIndex = c.wmaIndex;
        expected.tempoPercent = 150;
        expected.keyShift = -2;
        expected.destination = Destination::OtherFolder;
        expected.folder = QStringLiteral("/out");
        expected.overwrite = false;
        EXPECT_EQ(s, expected);
    }
}

TEST(ConversionSettings, TheRequestTakesTheGroupOfItsFormat) {
    ConversionSettings s;
    s.setRate(OutputFormat::Wav, rateIndex(8000));
    s.setStereo(OutputFormat::Wav, false);
    s.setRate(OutputFormat::Mp3, rateIndex(32000));
    s.mp3BitrateIndex() = 1;  // "256 Kbps"
    s.setRate(OutputFormat::Ogg, rateIndex(22050));
    s.setStereo(OutputFormat::Ogg, false);
    s.setRate(OutputFormat::Wma, rateIndex(48000));
    s.setOggQuality(12);
    s.tempoPercent = 80;
    s.keyShift = 3;
    s.copyTags = false;
    struct Case {
        OutputFormat format;
        int rate;
        int bitrate;  // bit/s; 0 where the format has none
        int channels;
    };
    const int wmaFirst = s.wmaBitrates().value(0) * 1000;
    const Case cases[] = {
        {OutputFormat::Ogg, 22050, 0, 1},
        {OutputFormat::Wav, 8000, 0, 1},
        {OutputFormat::Mp3, 32000, 256000, 2},
        {OutputFormat::Wma, 48000, wmaFirst, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(quillon::convert::formatName(c.format).toStdString());
        s.format = c.format;
        QString failure;
        const auto request = toRequest(s, failure);
        ASSERT_TRUE(request) << failure.toStdString();
        EXPECT_EQ(request->format, c.format);
        EXPECT_EQ(request->rate, c.rate);
        if (c.bitrate != 0) {
            EXPECT_EQ(request->bitrate, c.bitrate);
        }
        EXPECT_EQ(request->channels, c.channels);
        EXPECT_EQ(request->oggQuality, 10);
        EXPECT_EQ(request->tempoPercent, 80);
        EXPECT_EQ(request->keyShift, 3);
        EXPECT_FALSE(request->copyTags);
    }

    // Nothing chosen in a list the format needs: no request, and the reason.
    s.format = OutputFormat::Wma;
    s.wmaBitrateIndex = -1;
    QString failure;
    EXPECT_FALSE(toRequest(s, failure));
    EXPECT_TRUE(failure.startsWith("no WMA bit rate is available at 48000 Hz"))
        << failure.toStdString();
    s.format = std::nullopt;
    EXPECT_FALSE(toRequest(s, failure));
    EXPECT_EQ(failure, "unknown output format \"\"");
}

// The later formats' defaults reach the request: FLAC at the source's rate and sample size,
// level 5; Opus 128 Kbps at 48000 Hz; M4a 192 Kbps; WAV 16 bits. "Same as source" is rate 0.
TEST(ConversionSettings, TheLaterFormatsAndSameAsSourceReachTheRequest) {
    using quillon::settings::kSameAsSourceRateIndex;
    ConversionSettings s;
    struct Case {
        OutputFormat format;
        int rate;
        int bitrate;  // 0 where the format has none
        int bits;     // 0: as the source
    };
    const Case defaults[] = {
        {OutputFormat::Flac, 0, 0, 0},
        {OutputFormat::Opus, 48000, 128000, 16},
        {OutputFormat::M4a, 44100, 192000, 16},
        {OutputFormat::Wav, 44100, 0, 16},
    };
    for (const Case& c : defaults) {
        SCOPED_TRACE(quillon::convert::formatName(c.format).toStdString());
        s.format = c.format;
        QString failure;
        const auto request = toRequest(s, failure);
        ASSERT_TRUE(request) << failure.toStdString();
        EXPECT_EQ(request->rate, c.rate);
        if (c.bitrate != 0) {
            EXPECT_EQ(request->bitrate, c.bitrate);
        }
        if (c.format == OutputFormat::Wav || c.format == OutputFormat::Flac) {
            EXPECT_EQ(request->bits, c.bits);
        }
        EXPECT_EQ(request->flacLevel, 5);
        // Written by the program itself, as WAV and WMA are: the developer page's command line
        // keeps the last encoder program's.
        EXPECT_TRUE(encoderCommand(*request).isEmpty());
    }

    s.format = OutputFormat::Flac;
    s.flacLevel = 8;
    s.flacBitsIndex = 1;
    s.setRate(OutputFormat::Flac, rateIndex(44100));
    QString failure;
    auto request = toRequest(s, failure);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->flacLevel, 8);
    EXPECT_EQ(request->bits, 24);
    EXPECT_EQ(request->rate, 44100);

    // MP3 at the source's rate offers the high list; WMA that of 44100 Hz.
    s.format = OutputFormat::Mp3;
    s.setRate(OutputFormat::Mp3, kSameAsSourceRateIndex);
    s.mp3BitrateIndex() = 0;
    request = toRequest(s, failure);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->rate, 0);
    EXPECT_EQ(request->bitrate, 320000);
    s.format = OutputFormat::Wma;
    s.setRate(OutputFormat::Wma, kSameAsSourceRateIndex);
    ASSERT_FALSE(s.wmaBitrates().isEmpty());
    request = toRequest(s, failure);
    ASSERT_TRUE(request) << failure.toStdString();
    EXPECT_EQ(request->rate, 0);

    // Reset puts FLAC back at "Same as source" and the new lists at their defaults.
    s.opusBitrateIndex = 0;
    s.wavBitsIndex = 1;
    s.resetFormats();
    EXPECT_EQ(s.flac.rateIndex, kSameAsSourceRateIndex);
    EXPECT_EQ(s.flacLevel, 5);
    EXPECT_EQ(s.opusBitrateIndex, ConversionSettings{}.opusBitrateIndex);
    EXPECT_EQ(s.wavBitsIndex, 0);
}
