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

TEST(SettingsFile, DefaultsSaveTheTwentyFiveKeysAsTheWindowAlwaysHasThenTheNewOne) {
    StoredSettings defaults;
    defaults.conversion.fitWmaToRate();
    const QString wmaIndex = defaults.conversion.wmaBitrates().isEmpty() ? "-1" : "0";
    const std::set<std::string> expected = {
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
    const QStringList lines = settingsLines(defaults);
    std::set<std::string> got;
    for (const QString& line : lines) {
        got.insert(line.toStdString());
    }
    EXPECT_EQ(got, expected);
    ASSERT_EQ(lines.size(), 26);
    // Sorted by key without regard to case, as the file has always been written; the key added
    // later comes after them, where older versions pass over it.
    EXPECT_EQ(lines.last(), "KeepFolders=-1");
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < lines.size() - 1; ++i) {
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
        {"comboBOX1=4\r\nRadioButton10=2", std::nullopt, false},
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
    EXPECT_EQ(settingsLines(s).size(), 26);
    // A file from before "Keep the folders" keeps them.
    EXPECT_TRUE(c.keepFolders);
    EXPECT_FALSE(loaded({"KeepFolders=0"}).conversion.keepFolders);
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
