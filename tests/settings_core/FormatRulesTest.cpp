/*
 * Checks the rules that turn the texts of the format lists into numbers. The first tests cover
 * reading one text, the contents and defaults of the lists, and the building of WMA entries from
 * rates in bits per second. The last two pass such texts to captureTarget, which fills a caller's
 * TargetParameters and returns whether the format name matched. A text that is no number throws
 * EConvertError and can leave that target partly filled, so the fields are compared even then.
 */
#include <gtest/gtest.h>

#include "settings/core/FormatRules.h"
#include "util/Errors.h"

using namespace quillon::settings;

TEST(FormatRules, ItemNumberIsTheTextBeforeTheFirstBlank) {
    EXPECT_EQ(itemNumber("44100 Hz"), 44100);
    EXPECT_EQ(itemNumber("8 Kbps"), 8);
    EXPECT_EQ(itemNumber("-1"), -1);
    // The number must be a whole one that fits: an empty text, a leading blank, leading letters, a
    // decimal point and a value beyond 32 bits each throw instead of giving a partial result.
    for (const char* bad : {"", " Hz", "Hz 44100", "44.1 kHz", "99999999999 Hz"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(itemNumber(bad), EConvertError);
    }
}

TEST(FormatRules, ListsAndTheirDefaults) {
    // The seven rates, then "Same as source" at the end, so stored indexes keep their meaning.
    EXPECT_EQ(sampleRateItems().size(), 8);
    EXPECT_EQ(sampleRateItems()[kDefaultSampleRateIndex], "44100 Hz");
    EXPECT_EQ(sampleRateItems()[6], "8000 Hz");
    EXPECT_EQ(sampleRateItems()[kSameAsSourceRateIndex], "Same as source");
    EXPECT_EQ(sampleRateItems()[kDefaultFlacRateIndex], "Same as source");
    EXPECT_EQ(opusBitrateItems().first(), "256 Kbps");
    EXPECT_EQ(opusBitrateItems().last(), "6 Kbps");
    EXPECT_EQ(opusBitrateItems()[kDefaultOpusBitrateIndex], "128 Kbps");
    EXPECT_EQ(m4aBitrateItems().first(), "320 Kbps");
    EXPECT_EQ(m4aBitrateItems().last(), "64 Kbps");
    EXPECT_EQ(m4aBitrateItems()[kDefaultM4aBitrateIndex], "192 Kbps");
    EXPECT_EQ(sampleBitsItems(), QStringList({"16 bits", "24 bits", "Same as source"}));
    EXPECT_EQ(sampleBitsItems()[kDefaultWavBitsIndex], "16 bits");
    EXPECT_EQ(sampleBitsItems()[kDefaultFlacBitsIndex], "Same as source");
    EXPECT_EQ(flacLevelItems().size(), 9);
    EXPECT_EQ(flacLevelItems()[kDefaultFlacLevel], "5 (default)");
    EXPECT_EQ(mp3HighBitrateItems().size(), 11);
    EXPECT_EQ(mp3HighBitrateItems().first(), "320 Kbps");
    EXPECT_EQ(mp3HighBitrateItems().last(), "32 Kbps");
    EXPECT_EQ(mp3HighBitrateItems()[kDefaultMp3HighIndex], "128 Kbps");
    EXPECT_EQ(mp3LowBitrateItems().size(), 11);
    EXPECT_EQ(mp3LowBitrateItems().first(), "160 Kbps");
    EXPECT_EQ(mp3LowBitrateItems().last(), "8 Kbps");
    EXPECT_EQ(mp3LowBitrateItems()[kDefaultMp3LowIndex], "128 Kbps");
    // 32000 Hz belongs to the high-rate list.
    for (const QString& item : sampleRateItems().mid(0, 7)) {
        // The loop leaves out "Same as source", which has no leading number for itemNumber to
        // read.
        const int rate = itemNumber(item);
        EXPECT_EQ(usesHighMp3List(rate), rate >= 32000) << rate;
    }
    EXPECT_TRUE(usesHighMp3List(32000));
    EXPECT_FALSE(usesHighMp3List(22050));
    // Zero lies below the 32000 limit yet takes the high list, so a plain comparison is not
    // enough.
    EXPECT_TRUE(usesHighMp3List(0));  // "Same as source"
}

TEST(FormatRules, WmaItemsStopAtTheFirstRateOfOneKbpsOrLess) {
    // Rates are divided by 1000 and the rest is cut off, so 64999 repeats "64 Kbps" and 1001 gives
    // "1 Kbps"; 1000 then ends the list and 128000 is not reached.
    const std::uint32_t rates[] = {192000, 64000, 64999, 1001, 1000, 128000, 0};
    EXPECT_EQ(wmaBitrateItems(rates), QStringList({"192 Kbps", "64 Kbps", "64 Kbps", "1 Kbps"}));
    const std::uint32_t huge[] = {0xFFFFFFFFu, 0};
    EXPECT_EQ(wmaBitrateItems(huge), QStringList({"4294967 Kbps"}));
    const std::uint32_t empty[] = {0};
    EXPECT_TRUE(wmaBitrateItems(empty).isEmpty());
    EXPECT_TRUE(wmaBitrateItems(nullptr).isEmpty());
}

TEST(FormatRules, CaptureTargetReadsTheGroupOfTheFormat) {
    struct Case {
        const char* format;
        FormatGroupTexts group;
        bool matches;
        TargetParameters expected;
    };
    // Distinct start values show which fields stay untouched: Ogg, Wav and Flac have no bit rate
    // text and keep 22, and a name in the wrong letter case keeps all three.
    const TargetParameters before{11, 22, 33};
    const Case cases[] = {
        {"Ogg", {"22050 Hz", "", false}, true, {22050, 22, 1}},
        {"Wav", {"8000 Hz", "", true}, true, {8000, 22, 2}},
        {"Mp3", {"32000 Hz", "256 Kbps", true}, true, {32000, 256000, 2}},
        {"Wma", {"44100 Hz", "64 Kbps", false}, true, {44100, 64000, 1}},
        {"Flac", {"Same as source", "", true}, true, {0, 22, 2}},
        {"Opus", {"48000 Hz", "96 Kbps", false}, true, {48000, 96000, 1}},
        {"M4a", {"Same as source", "192 Kbps", true}, true, {0, 192000, 2}},
        {"wav", {"8000 Hz", "", true}, false, before},
        {"MP3", {"8000 Hz", "8 Kbps", true}, false, before},
        {"", {"8000 Hz", "", true}, false, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TargetParameters target = before;
        EXPECT_EQ(captureTarget(c.format, c.group, target), c.matches);
        EXPECT_EQ(target.rate, c.expected.rate);
        EXPECT_EQ(target.bitrate, c.expected.bitrate);
        EXPECT_EQ(target.channels, c.expected.channels);
    }
}

TEST(FormatRules, CaptureTargetStopsAtATextThatIsNoNumber) {
    // An empty WMA list: channels and rate are already written when the bit rate fails.
    TargetParameters target{11, 22, 33};
    // Channels ends at 1 although the flag is true, which gives 2 in a call that succeeds: 1 is
    // stored before the texts are read, and the throw comes before 2 is.
    EXPECT_THROW(captureTarget("Wma", {"48000 Hz", "", true}, target), EConvertError);
    EXPECT_EQ(target.channels, 1);
    EXPECT_EQ(target.rate, 48000);
    EXPECT_EQ(target.bitrate, 22);

    target = {11, 22, 33};
    EXPECT_THROW(captureTarget("Ogg", {"", "", true}, target), EConvertError);
    EXPECT_EQ(target.channels, 1);
    EXPECT_EQ(target.rate, 11);
}
