#include <gtest/gtest.h>

#include <QCollator>
#include <QDir>
#include <QGroupBox>

#include "FormHarness.h"
#include "session/SettingsFile.h"
#include "settings/core/SettingsText.h"

using harness::choose;
using harness::items;
using harness::Window;
using namespace quillon::settings;

namespace {

// Key and value after a fresh start, in the walk's order.
const std::pair<const char*, const char*> kFreshStart[] = {
    {"CheckBox3", "0"},
    {"ComboBox1", "0"},
    {"ComboBox2", "1"},
    {"RadioButton9", "-1"},
    {"RadioButton10", "0"},
    {"RadioButton3", "-1"},
    {"RadioButton4", "0"},
    {"ComboBox5", "1"},
    {"ComboBox6", "4"},
    {"ComboBox3", "-1"},
    {"ComboBox7", "1"},
    {"RadioButton5", "-1"},
    {"RadioButton6", "0"},
    {"ComboBox10", "1"},
    {"RadioButton11", "-1"},
    {"RadioButton12", "0"},
    {"RadioButton1", "-1"},
    {"RadioButton2", "0"},
    {"Edit1", ""},
    {"CheckBox1", "-1"},
    {"CheckBox2", "-1"},
    {"ComboBox8", "4"},
    {"ComboBox9", "1"},
    {"Edit4", "3"},
    {"Edit3", "Edit3"},
    // The controls of the later formats, at their defaults.
    {"ComboBoxWavBits", "0"},
    {"ComboBoxFlacRate", "7"},
    {"ComboBoxFlacBits", "2"},
    {"ComboBoxFlacLevel", "5"},
    {"RadioButtonFlacStereo", "-1"},
    {"RadioButtonFlacMono", "0"},
    {"ComboBoxOpusBitrate", "4"},
    {"RadioButtonOpusStereo", "-1"},
    {"RadioButtonOpusMono", "0"},
    {"ComboBoxM4aRate", "1"},
    {"ComboBoxM4aBitrate", "3"},
    {"RadioButtonM4aStereo", "-1"},
    {"RadioButtonM4aMono", "0"},
};
// Lines the file has had from the start, and one for each control the later formats added.
constexpr int kLines = static_cast<int>(std::size(kFreshStart));
constexpr int kOriginalLines = 25;

}  // namespace

TEST(SettingsFile, FreshStartWritesTheTwentyFiveKeysSortedAndScrambledThenTheNewOnes) {
    Window w;
    w.startUp();  // no file yet: every control keeps its initial value
    // The WMA list comes from the encoder; its first entry is selected when there is one.
    const QString wmaIndex = w.combo("ComboBox3")->count() > 0 ? "0" : "-1";
    w.save();

    const QByteArray file = w.fileBytes();
    ASSERT_TRUE(file.endsWith("\r\n"));
    const QByteArray body = file.left(file.size() - 2);
    const QByteArray plain = ShiftText(body, static_cast<unsigned char>(256 - kSettingsShift));
    ASSERT_TRUE(plain.endsWith("\r\n")) << "every byte before the final CR LF is scrambled";

    const QStringList lines = QString::fromUtf8(plain).split("\r\n", Qt::SkipEmptyParts);
    QStringList expected;
    for (const auto& [key, value] : kFreshStart) {
        expected << QString("%1=%2").arg(key, QString(key) == "ComboBox3" ? wmaIndex : value);
    }
    expected << "KeepFolders=-1";
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()),
              QSet<QString>(expected.begin(), expected.end()));
    ASSERT_EQ(lines.size(), kLines + 1);
    // The lines added later go after the sorted ones, in the order they came.
    QStringList later = {"KeepFolders=-1"};
    later << expected.mid(kOriginalLines, kLines - kOriginalLines);
    EXPECT_EQ(lines.mid(kOriginalLines), later);

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < kOriginalLines; ++i) {
        EXPECT_LT(collator.compare(lines[i - 1], lines[i]), 0) << lines[i - 1].toStdString();
    }
    EXPECT_LT(lines.indexOf("CheckBox1=-1"), lines.indexOf("CheckBox3=0"));
}

TEST(SettingsFile, ASaveAfterARestartWithoutChangesIsIdentical) {
    Window w;
    w.startUp();
    choose(w.combo("ComboBox5"), "22050 Hz");
    choose(w.combo("ComboBox6"), "64 Kbps");
    w.edit("Edit1")->setText("/home/u/Music=out");
    w.save();
    const QByteArray first = w.fileBytes();
    w.save();
    EXPECT_EQ(w.fileBytes(), first);
    w.restart();
    w.save();
    EXPECT_EQ(w.fileBytes(), first);
    // Nothing but the settings file is left in the folder (no temporary file).
    EXPECT_EQ(QDir(w.dataFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"settings.dat"}));
}

TEST(SettingsFile, EveryKindOfSettingSurvivesARestart) {
    Window w;
    w.startUp();
    // "=", "J" and "G" scramble to 0x00, 0x0D and 0x0A.
    const QString destination = QString::fromUtf8("/media/=J=G/GJ/Müsik=1");
    w.edit("Edit1")->setText(destination);
    w.radio("RadioButton2")->setChecked(true);
    w.check("CheckBox1")->setChecked(false);
    w.check("CheckBox2")->setChecked(false);
    w.check("CheckBox3")->setChecked(true);
    w.combo("ComboBox1")->setCurrentIndex(2);
    choose(w.combo("ComboBox2"), "8000 Hz");
    w.radio("RadioButton10")->setChecked(true);
    // MP3: one pick in each range; the low-rate range is showing at close.
    choose(w.combo("ComboBox6"), "192 Kbps");
    choose(w.combo("ComboBox5"), "22050 Hz");
    choose(w.combo("ComboBox6"), "64 Kbps");
    w.radio("RadioButton4")->setChecked(true);
    choose(w.combo("ComboBox7"), "22050 Hz");
    w.radio("RadioButton6")->setChecked(true);
    choose(w.combo("ComboBox3"),
           w.combo("ComboBox3")->itemText(3));  // not kept: the list is rebuilt
    choose(w.combo("ComboBox10"), "32000 Hz");
    w.radio("RadioButton12")->setChecked(true);
    w.edit("Edit4")->setText("7");
    ASSERT_EQ(w.slider("ThinTrackBar3")->value(), 7);

    w.save();
    const QByteArray body = w.fileBytes().chopped(2);
    EXPECT_TRUE(body.contains('\0'));
    EXPECT_TRUE(body.contains('\r'));
    EXPECT_TRUE(body.contains('\n'));

    w.restart();
    EXPECT_EQ(w.edit("Edit1")->text(), destination);
    EXPECT_TRUE(w.radio("RadioButton2")->isChecked());
    EXPECT_FALSE(w.radio("RadioButton1")->isChecked());
    EXPECT_FALSE(w.check("CheckBox1")->isChecked());
    EXPECT_FALSE(w.check("CheckBox2")->isChecked());
    EXPECT_TRUE(w.check("CheckBox3")->isChecked());
    EXPECT_EQ(w.combo("ComboBox1")->currentText(), "Wma");
    EXPECT_EQ(w.combo("ComboBox2")->currentText(), "8000 Hz");
    EXPECT_TRUE(w.radio("RadioButton10")->isChecked());
    EXPECT_FALSE(w.radio("RadioButton9")->isChecked());
    EXPECT_EQ(w.combo("ComboBox5")->currentText(), "22050 Hz");
    EXPECT_EQ(items(w.combo("ComboBox6")), items(w.combo("ComboBox9")));
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "64 Kbps");
    EXPECT_TRUE(w.radio("RadioButton4")->isChecked());
    EXPECT_EQ(w.combo("ComboBox7")->currentText(), "22050 Hz");
    EXPECT_TRUE(w.radio("RadioButton6")->isChecked());
    EXPECT_FALSE(w.radio("RadioButton5")->isChecked());
    EXPECT_GT(w.combo("ComboBox3")->count(), 3);
    EXPECT_EQ(w.combo("ComboBox3")->currentIndex(), 0);
    EXPECT_EQ(w.combo("ComboBox10")->currentText(), "32000 Hz");
    EXPECT_TRUE(w.radio("RadioButton12")->isChecked());
    EXPECT_EQ(w.slider("ThinTrackBar3")->value(), 7);
    EXPECT_EQ(w.label("Label23")->text(), "7");
    EXPECT_EQ(w.edit("Edit4")->text(), "7");
    EXPECT_EQ(w.edit("Edit3")->text(), "Edit3");

    // The high-rate range remembered its own pick.
    choose(w.combo("ComboBox5"), "44100 Hz");
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "192 Kbps");
}

TEST(SettingsFile, LineOrderAndLetterCaseOfKeysDoNotMatter) {
    Window saved;
    saved.startUp();
    choose(saved.combo("ComboBox2"), "16000 Hz");
    saved.radio("RadioButton12")->setChecked(true);
    saved.edit("Edit1")->setText("/x");
    saved.save();
    QStringList lines = decodeSettingsFile(saved.fileBytes());
    std::reverse(lines.begin(), lines.end());
    for (QString& line : lines) {
        const qsizetype eq = line.indexOf('=');
        line = line.left(eq).toUpper() + line.mid(eq);
    }

    Window w;
    w.writeFile(encodeSettingsFile(lines));
    w.startUp();
    EXPECT_EQ(w.combo("ComboBox2")->currentText(), "16000 Hz");
    EXPECT_TRUE(w.radio("RadioButton12")->isChecked());
    EXPECT_FALSE(w.radio("RadioButton11")->isChecked());
    EXPECT_EQ(w.edit("Edit1")->text(), "/x");
    w.save();
    EXPECT_EQ(w.fileBytes(), saved.fileBytes());
}

TEST(SettingsFile, ValuesAreReadAsNumbers) {
    struct Case {
        const char* lines;
        const char* format;  // ComboBox1's text afterwards
        bool wavMono;        // RadioButton10 afterwards
    };
    const Case cases[] = {
        {"ComboBox1=3\r\nRadioButton9=0\r\nRadioButton10=1", "Ogg", true},
        {"ComboBox1=1\r\nRadioButton10=-1", "Mp3", true},
        {"ComboBox1=7\r\nRadioButton10=0", "", false},
        {"ComboBox1=-1\r\nRadioButton9=1\r\nRadioButton10=0", "", false},
        {"ComboBox1=9\r\nRadioButton10=2", "", true},
        // The later formats, after the first four.
        {"ComboBox1=4\r\nRadioButton10=2", "Flac", true},
        {"ComboBox1=6", "M4a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Window w;
        w.writeFile(encodeSettingsFile(QString(c.lines).split("\r\n")));
        w.startUp();
        auto* format = w.combo("ComboBox1");
        EXPECT_EQ(format->currentText(), c.format);
        EXPECT_EQ(format->currentIndex() == -1, QString(c.format).isEmpty());
        EXPECT_EQ(w.radio("RadioButton10")->isChecked(), c.wavMono);
        EXPECT_NE(w.radio("RadioButton9")->isChecked(), c.wavMono);
    }
}

TEST(SettingsFile, ABadOrMissingValueCostsOnlyItsOwnControl) {
    Window saved;
    saved.startUp();
    saved.edit("Edit1")->setText("/kept");
    saved.radio("RadioButton2")->setChecked(true);
    choose(saved.combo("ComboBox5"), "22050 Hz");
    choose(saved.combo("ComboBox6"), "48 Kbps");
    choose(saved.combo("ComboBox7"), "11025 Hz");
    choose(saved.combo("ComboBox10"), "8000 Hz");
    saved.edit("Edit4")->setText("9");
    saved.edit("Edit3")->setText("lame -");
    saved.check("CheckBox1")->setChecked(false);
    saved.save();

    QStringList lines;
    for (const QString& line : decodeSettingsFile(saved.fileBytes())) {
        if (line.startsWith("CheckBox1=")) {
            continue;  // missing: "Overwrite existing files" keeps its initial tick
        }
        if (line.startsWith("ComboBox2=")) {
            lines << "ComboBox2=abc";
        } else if (line.startsWith("RadioButton12=")) {
            lines << "RadioButton12=";
        } else if (line.startsWith("ComboBox10=")) {
            lines << "ComboBox10=99999999999";
        } else {
            lines << line;
        }
    }
    lines << "garbage without an equals sign"
          << "NoSuchControl=1";

    Window w;
    w.writeFile(encodeSettingsFile(lines));
    w.startUp();
    EXPECT_TRUE(w.check("CheckBox1")->isChecked());
    EXPECT_EQ(w.combo("ComboBox2")->currentText(), "44100 Hz");
    EXPECT_TRUE(w.radio("RadioButton11")->isChecked());
    EXPECT_EQ(w.combo("ComboBox10")->currentText(), "44100 Hz");
    // Everything after the bad values loaded, and the list refresh after loading ran.
    EXPECT_EQ(w.edit("Edit1")->text(), "/kept");
    EXPECT_TRUE(w.radio("RadioButton2")->isChecked());
    EXPECT_EQ(w.combo("ComboBox9")->currentText(), "48 Kbps");
    EXPECT_EQ(w.combo("ComboBox6")->currentText(), "48 Kbps");
    EXPECT_EQ(w.combo("ComboBox7")->currentText(), "11025 Hz");
    EXPECT_FALSE(w.radio("RadioButton5")->isEnabled());
    EXPECT_TRUE(w.radio("RadioButton6")->isChecked());
    EXPECT_EQ(w.slider("ThinTrackBar3")->value(), 9);
    EXPECT_EQ(w.edit("Edit3")->text(), "lame -");

    // The next close writes a complete file again.
    w.save();
    EXPECT_EQ(decodeSettingsFile(w.fileBytes()).size(), kLines + 1);
}

// "Copy tags and cover art" and "Keep the folders of added folders" came later than the other
// lines: a file written before them loads whole and leaves the box ticked; once saved, its
// state round-trips like any other.
TEST(SettingsFile, AFileWithoutALaterLineLoadsWithItsBoxTicked) {
    for (const char* box : {"CheckBox2", "KeepFolders"}) {
        SCOPED_TRACE(box);
        const QString unticked = QString(box) + "=0";
        Window saved;
        saved.startUp();
        saved.check(box)->setChecked(false);
        saved.edit("Edit3")->setText("oggenc -");
        saved.save();
        const QStringList lines = decodeSettingsFile(saved.fileBytes());
        ASSERT_TRUE(lines.contains(unticked));

        saved.restart();
        EXPECT_FALSE(saved.check(box)->isChecked());

        QStringList older = lines;
        older.removeAll(unticked);
        Window w;
        w.writeFile(encodeSettingsFile(older));
        w.startUp();
        EXPECT_TRUE(w.check(box)->isChecked());
        EXPECT_EQ(w.edit("Edit3")->text(), "oggenc -");  // the lines after it still load
        w.save();
        EXPECT_TRUE(decodeSettingsFile(w.fileBytes()).contains(QString(box) + "=-1"));
    }
}

TEST(SettingsFile, AMissingEmptyOrUnreadableFileChangesNothing) {
    for (const char* situation : {"missing", "empty", "folder"}) {
        SCOPED_TRACE(situation);
        Window w;
        if (QString(situation) == "empty") {
            w.writeFile({});
        } else if (QString(situation) == "folder") {
            ASSERT_TRUE(QDir().mkpath(w.settingsPath()));
        }
        w.startUp();
        EXPECT_EQ(w.combo("ComboBox5")->currentText(), "44100 Hz");
        EXPECT_EQ(w.combo("ComboBox6")->currentText(), "128 Kbps");
        EXPECT_EQ(w.slider("ThinTrackBar3")->value(), 3);
        EXPECT_TRUE(w.check("CheckBox1")->isChecked());
    }
}

// A file over 1 MB is damaged: not read (start-up does not wait on it), defaults kept, and the
// next save replaces it; one just under the limit is read as usual.
TEST(SettingsFile, AFileOverOneMegabyteIsNotReadAndIsReplacedOnSave) {
    for (const qint64 size : {kMaxSettingsFileBytes - 64, kMaxSettingsFileBytes + 1}) {
        SCOPED_TRACE(size);
        QStringList lines = {"ComboBox5=0", "Edit4=7"};
        qint64 total = 2;  // the plain CR LF at the end
        for (const QString& line : lines) {
            total += line.size() + 2;
        }
        for (int i = 0; total < size; ++i) {
            lines << QString("Padding%1=%2").arg(i).arg(QString(80, 'x'));
            total += lines.last().size() + 2;
        }
        lines.last().chop(total - size);  // exactly the size wanted
        const QByteArray bytes = encodeSettingsFile(lines);
        ASSERT_EQ(bytes.size(), size);
        Window w;
        w.writeFile(bytes);
        w.startUp();
        const bool read = size <= kMaxSettingsFileBytes;
        EXPECT_EQ(w.combo("ComboBox5")->currentText(), read ? "48000 Hz" : "44100 Hz");
        EXPECT_EQ(w.slider("ThinTrackBar3")->value(), read ? 7 : 3);
        w.save();
        EXPECT_LT(w.fileBytes().size(), 4096);
    }
}

TEST(SettingsFile, AFileThatCannotBeWrittenIsSkippedQuietly) {
    Window w;
    w.startUp();
    // A configuration home under a plain file: the program's folder cannot be made there.
    const QString blocked = w.home() + "/plain-file";
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_CONFIG_HOME", blocked.toUtf8());
    w.save();
    qputenv("XDG_CONFIG_HOME", w.home().toUtf8());
    EXPECT_FALSE(QFile::exists(blocked + "/QuillonZuvivIdovuzevu/settings.dat"));

    // A read-only file is left as it is.
    w.writeFile("old");
    QFile::setPermissions(w.settingsPath(), QFile::ReadOwner | QFile::ReadUser);
    if (QFile(w.settingsPath()).open(QIODevice::WriteOnly | QIODevice::Append)) {
        GTEST_SKIP() << "running with rights that ignore file permissions";
    }
    w.save();
    EXPECT_EQ(w.fileBytes(), QByteArray("old"));
}

// What is saved is the session's key table, whatever widgets the pages hold: controls added to
// any page are not saved, nor is a control under another name, and every key of the table is.
TEST(SettingsFile, TheWindowSavesExactlyTheKeysOfTheTable) {
    Window w;
    for (QWidget* page : {w->TabSheet2, w->TabSheet3, w->TabSheet4, w->TabSheet1}) {
        (new QLineEdit("x", page))->setObjectName("PlainEdit");
        (new QCheckBox(page))->setObjectName("LooseCheck");
        (new QComboBox(new QGroupBox(page)))->setObjectName("ListInGroup");
    }
    w.combo("ComboBox2")->setObjectName("Renamed");
    w.save();

    QStringList keys;
    for (const QString& line : decodeSettingsFile(w.fileBytes())) {
        keys << line.section('=', 0, 0);
    }
    QStringList expected;
    for (const quillon::session::SettingsKey& key : quillon::session::settingsKeys()) {
        expected << QString::fromLatin1(key.name);
    }
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.size(), kLines + 1);
}
