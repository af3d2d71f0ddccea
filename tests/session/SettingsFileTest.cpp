// settings.dat through the session's key table: the bytes of a save, how old and damaged files
// load, and that a load followed by a save keeps a file as it was.
#include <gtest/gtest.h>

#include <QCollator>
#include <QFile>
#include <set>
#include <string>

#include "session/SettingsFile.h"
#include "settings/core/FormatRules.h"
#include "settings/core/SettingsText.h"
#include "support/Fixtures.h"

using namespace quillon::session;
using quillon::convert::OutputFormat;
using quillon::settings::decodeSettingsFile;
using quillon::settings::encodeSettingsFile;

namespace {

QString q(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

StoredSettings loaded(const QStringList& lines) {
    StoredSettings s;
    applySettingsLines(lines, s);
    return s;
}

}  // namespace

// The lines the controls added with FLAC, Opus and M4a output save at their defaults.
const char* const kNewDefaultLines[] = {
    "ComboBoxFlacBits=2",       "ComboBoxFlacLevel=5",     "ComboBoxFlacRate=7",
    "ComboBoxM4aBitrate=3",     "ComboBoxM4aRate=1",       "ComboBoxOpusBitrate=4",
    "ComboBoxWavBits=0",        "RadioButtonFlacMono=0",   "RadioButtonFlacStereo=-1",
    "RadioButtonM4aMono=0",     "RadioButtonM4aStereo=-1", "RadioButtonOpusMono=0",
    "RadioButtonOpusStereo=-1",
};

TEST(SettingsFile, DefaultsSaveTheTwentyFiveKeysAsTheWindowAlwaysHasThenTheNewOnes) {
    StoredSettings defaults;
    defaults.conversion.fitWmaToRate();
    const QString wmaIndex = defaults.conversion.wmaBitrates().isEmpty() ? "-1" : "0";
    std::set<std::string> expected = {
        "CheckBox1=-1",
        "CheckBox2=-1",
        "CheckBox3=0",
        "ComboBox1=0",
        "ComboBox10=1",
        "ComboBox2=1",
        "ComboBox5=1",
        "ComboBox6=4",
        "ComboBox7=1",
        "ComboBox8=4",
        "ComboBox9=1",
        "Edit1=",
        "Edit3=Edit3",
        "Edit4=3",
        "RadioButton1=-1",
        "RadioButton10=0",
        "RadioButton11=-1",
        "RadioButton12=0",
        "RadioButton2=0",
        "RadioButton3=-1",
        "RadioButton4=0",
        "RadioButton5=-1",
        "RadioButton6=0",
        "RadioButton9=-1",
        "ComboBox3=" + wmaIndex.toStdString(),
        "KeepFolders=-1",
    };
    expected.insert(std::begin(kNewDefaultLines), std::end(kNewDefaultLines));
    const QStringList lines = settingsLines(defaults);
    std::set<std::string> got;
    for (const QString& line : lines) {
        got.insert(line.toStdString());
    }
    EXPECT_EQ(got, expected);
    ASSERT_EQ(lines.size(), 26 + static_cast<int>(std::size(kNewDefaultLines)));
    // Sorted by key without regard to case, as the file has always been written; the keys added
    // later come after them, in the order they came, where older versions pass over them.
    EXPECT_EQ(lines[25], "KeepFolders=-1");
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < 25; ++i) {
        EXPECT_LT(collator.compare(lines[i - 1], lines[i]), 0) << lines[i - 1].toStdString();
    }
}

TEST(SettingsFile, EveryFieldRoundTripsThroughTheFileBytes) {
    fixtures::TempDir dir;
    StoredSettings s;
    ConversionSettings& c = s.conversion;
    c.format = OutputFormat::Wma;
    c.wav = {6, false};
    c.mp3 = {3, false};  // 22050 Hz: the low list
    c.mp3LowBitrateIndex = 5;
    c.mp3HighBitrateIndex = 2;
    c.wma = {3, true};
    c.fitWmaToRate();
    c.ogg = {2, false};
    c.oggQuality = -1;
    c.wavBitsIndex = 1;
    c.flac = {quillon::settings::kSameAsSourceRateIndex - 1, false};
    c.flacBitsIndex = 0;
    c.flacLevel = 8;
    c.opus = {quillon::settings::kDefaultSampleRateIndex, false};
    c.opusBitrateIndex = 16;
    c.m4a = {quillon::settings::kSameAsSourceRateIndex, false};
    c.m4aBitrateIndex = 0;
    c.destination = Destination::OtherFolder;
    c.folder = "/home/u/Music=out";  // an "=" in a value
    c.overwrite = false;
    c.copyTags = false;
    c.keepFolders = false;
    s.showPath = true;
    s.encoderCommand = "lame -";
    const QString path = q(dir / "settings.dat");
    ASSERT_TRUE(saveSettingsFile(path, s));

    StoredSettings back;
    ASSERT_TRUE(loadSettingsFile(path, back));
    EXPECT_EQ(back, s);
    EXPECT_EQ(settingsLines(back), settingsLines(s));
    // The MP3 bit rate shown is that of the low list's choice.
    EXPECT_TRUE(settingsLines(s).contains("ComboBox6=5"));
}

TEST(SettingsFile, ValuesAreReadAsTheControlsReadThem) {
    struct Case {
        const char* lines;
        std::optional<OutputFormat> format;
        bool wavStereo;
    };
    const Case cases[] = {
        {"ComboBox1=3\r\nRadioButton9=0\r\nRadioButton10=1", OutputFormat::Ogg, false},
        {"ComboBox1=1\r\nRadioButton10=-1", OutputFormat::Mp3, false},
        // An index outside the list chooses nothing; zero on either button changes nothing.
        {"ComboBox1=7\r\nRadioButton10=0", std::nullopt, true},
        {"ComboBox1=-1\r\nRadioButton9=1\r\nRadioButton10=0", std::nullopt, true},
        {"comboBOX1=9\r\nRadioButton10=2", std::nullopt, false},
        // The formats after the first four.
        {"ComboBox1=4", OutputFormat::Flac, true},
        {"ComboBox1=5", OutputFormat::Opus, true},
        {"ComboBox1=6", OutputFormat::M4a, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const StoredSettings s = loaded(QString(c.lines).split("\r\n"));
        EXPECT_EQ(s.conversion.format, c.format);
        EXPECT_EQ(s.conversion.wav.stereo, c.wavStereo);
    }
}

TEST(SettingsFile, ABadOrMissingValueCostsOnlyItsOwnField) {
    const StoredSettings s = loaded({
        "ComboBox2=abc",
        "RadioButton12=",
        "ComboBox10=99999999999",
        "Edit4=50",  // beyond the quality slider: its end
        "Edit1=/kept",
        "RadioButton2=-1",
        "ComboBox5=3",
        "ComboBox9=6",
        "ComboBox7=5",  // 11025 Hz: WMA is mono there
        "RadioButton5=-1",
        "garbage without an equals sign",
        "NoSuchKey=1",
    });
    const ConversionSettings& c = s.conversion;
    EXPECT_TRUE(c.overwrite);  // missing: its default
    EXPECT_EQ(c.wav.rateIndex, quillon::settings::kDefaultSampleRateIndex);
    EXPECT_TRUE(c.ogg.stereo);
    EXPECT_EQ(c.ogg.rateIndex, quillon::settings::kDefaultSampleRateIndex);
    EXPECT_EQ(c.oggQuality, 10);
    EXPECT_EQ(c.folder, "/kept");
    EXPECT_EQ(c.destination, Destination::OtherFolder);
    EXPECT_EQ(c.mp3BitrateIndex(), 6);
    EXPECT_FALSE(c.wma.stereo);
    EXPECT_EQ(c.wmaBitrateIndex, c.wmaBitrates().isEmpty() ? -1 : 0);
    // Unknown lines are not kept: the next save writes the table's keys only.
    EXPECT_EQ(settingsLines(s).size(), 26 + static_cast<int>(std::size(kNewDefaultLines)));
    // A file from before "Keep the folders" keeps them.
    EXPECT_TRUE(c.keepFolders);
    EXPECT_FALSE(loaded({"KeepFolders=0"}).conversion.keepFolders);
}

// A file saved before FLAC, Opus and M4a output: every value of it loads as before, the new
// controls take their defaults, and the next save writes its lines again unchanged beside the
// new ones.
TEST(SettingsFile, AFileOfTodayLoadsUnchanged) {
    const QStringList today = {
        "CheckBox1=0",      "CheckBox2=-1",      "CheckBox3=-1",     "ComboBox1=3",
        "ComboBox10=0",     "ComboBox2=2",       "ComboBox3=0",      "ComboBox5=4",
        "ComboBox6=3",      "ComboBox7=1",       "ComboBox8=4",      "ComboBox9=3",
        "Edit1=/music/out", "Edit3=oggenc -q 5", "Edit4=5",          "RadioButton1=0",
        "RadioButton10=-1", "RadioButton11=0",   "RadioButton12=-1", "RadioButton2=-1",
        "RadioButton3=-1",  "RadioButton4=0",    "RadioButton5=-1",  "RadioButton6=0",
        "RadioButton9=0",
    };
    const StoredSettings s = loaded(today);
    const ConversionSettings& c = s.conversion;
    EXPECT_EQ(c.format, OutputFormat::Ogg);
    EXPECT_EQ(c.wav, (FormatGroup{2, false}));
    EXPECT_EQ(c.ogg, (FormatGroup{0, false}));
    EXPECT_EQ(c.mp3BitrateIndex(), 3);  // 16000 Hz: the low list
    EXPECT_EQ(c.oggQuality, 5);
    EXPECT_EQ(c.folder, "/music/out");
    const ConversionSettings defaults;
    EXPECT_EQ(c.flac, defaults.flac);
    EXPECT_EQ(c.opus, defaults.opus);
    EXPECT_EQ(c.m4a, defaults.m4a);
    EXPECT_EQ(c.wavBitsIndex, defaults.wavBitsIndex);
    EXPECT_EQ(c.flacBitsIndex, defaults.flacBitsIndex);
    EXPECT_EQ(c.flacLevel, defaults.flacLevel);
    EXPECT_EQ(c.opusBitrateIndex, defaults.opusBitrateIndex);
    EXPECT_EQ(c.m4aBitrateIndex, defaults.m4aBitrateIndex);

    QStringList expected = today;
    expected << "KeepFolders=-1";
    for (const char* line : kNewDefaultLines) {
        expected << line;
    }
    QStringList saved = settingsLines(s);
    expected.sort(Qt::CaseInsensitive);
    saved.sort(Qt::CaseInsensitive);
    EXPECT_EQ(saved, expected);
}

TEST(SettingsFile, AMissingDamagedOrOversizedFileChangesNothing) {
    fixtures::TempDir dir;
    StoredSettings s;
    s.conversion.format = OutputFormat::Ogg;
    const StoredSettings before = s;
    EXPECT_FALSE(loadSettingsFile(q(dir / "none.dat"), s));
    QFile big(q(dir / "big.dat"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(encodeSettingsFile({"ComboBox1=1", QString(1 << 20, 'x')}));
    big.close();
    EXPECT_FALSE(loadSettingsFile(big.fileName(), s));
    EXPECT_EQ(s, before);
    // A folder in the way of the file: not written, and said so.
    std::filesystem::create_directory(dir / "taken.dat");
    EXPECT_FALSE(saveSettingsFile(q(dir / "taken.dat"), s));
}

// The loudness settings: a line each after every other, only when changed; they load back, and
// values that are not theirs leave the defaults.
TEST(SettingsFile, LoudnessLinesRoundTrip) {
    using quillon::convert::ReplayGainMode;
    const StoredSettings defaults;
    const QStringList before = settingsLines(defaults);
    for (const QString& line : before) {
        EXPECT_FALSE(line.startsWith("Normalize=") || line.startsWith("TruePeakLimit=") ||
                     line.startsWith("ReplayGain="))
            << line.toStdString();
    }
    const struct {
        bool normalize;
        double lufs;
        bool limit;
        double peak;
        ReplayGainMode mode;
        QStringList lines;
    } cases[] = {
        {true, -23.0, false, -1.0, ReplayGainMode::Album, {"Normalize=on,-23", "ReplayGain=album"}},
        {false,
         -14.5,
         true,
         -2.0,
         ReplayGainMode::Off,
         {"Normalize=off,-14.5", "TruePeakLimit=on,-2", "ReplayGain=off"}},
        {false, -16.0, false, -1.0, ReplayGainMode::Track, {"ReplayGain=track"}},
    };
    for (const auto& c : cases) {
        StoredSettings s;
        s.conversion.normalize = c.normalize;
        s.conversion.normalizeLufs = c.lufs;
        s.conversion.limitTruePeak = c.limit;
        s.conversion.truePeakDbtp = c.peak;
        s.conversion.replayGain = c.mode;
        const QStringList lines = settingsLines(s);
        EXPECT_EQ(lines.mid(0, before.size()), before);
        EXPECT_EQ(lines.mid(before.size()), c.lines);
        EXPECT_EQ(loaded(lines).conversion, s.conversion);
    }
    for (const char* bad :
         {"Normalize=maybe,-16", "Normalize=on", "TruePeakLimit=on,loud", "ReplayGain=loud"}) {
        EXPECT_EQ(loaded({bad}).conversion, defaults.conversion) << bad;
    }
    // Out of range: held to the range.
    EXPECT_EQ(loaded({"Normalize=on,-90"}).conversion.normalizeLufs, -50.0);
}

// The part filter and the stretch quality: a line each after the others, only when changed;
// they load back, values out of range are held within it, and a file without them keeps the
// defaults (no filter, the fast engine).
TEST(SettingsFile, PartFilterLinesRoundTrip) {
    const StoredSettings defaults;
    const QStringList base = settingsLines(defaults);
    StoredSettings s;
    s.conversion.partChannels = 3;
    s.conversion.bass = 6;
    s.conversion.middle = -12;
    s.conversion.treble = -24;
    s.conversion.applyPartFilter = true;
    s.conversion.highQualityStretch = true;
    const QStringList lines = settingsLines(s);
    ASSERT_EQ(lines.size(), base.size() + 6);
    EXPECT_EQ(lines.mid(0, base.size()), base);
    EXPECT_EQ(lines.mid(base.size()),
              (QStringList{"PartChannels=3", "PartBass=6", "PartMiddle=-12", "PartTreble=-24",
                           "PartInConversions=-1", "StretchQuality=-1"}));
    StoredSettings back;
    applySettingsLines(lines, back);
    EXPECT_EQ(back.conversion, s.conversion);

    StoredSettings clamped;
    applySettingsLines({"PartChannels=9", "PartBass=-40", "PartTreble=30"}, clamped);
    EXPECT_EQ(clamped.conversion.partChannels, 4);
    EXPECT_EQ(clamped.conversion.bass, -24);
    EXPECT_EQ(clamped.conversion.treble, 12);

    StoredSettings old = s;
    applySettingsLines(base, old);
    EXPECT_EQ(old.conversion.partChannels, 3);  // a file without the lines changes nothing
    StoredSettings fresh;
    applySettingsLines(base, fresh);
    EXPECT_FALSE(fresh.conversion.applyPartFilter);
    EXPECT_FALSE(fresh.conversion.highQualityStretch);
}
