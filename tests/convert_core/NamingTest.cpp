/*
 * Checks the pure decisions a conversion makes before any audio is read: where an output file goes
 * and what it is called, which command text is displayed, and which rate, sample size and progress
 * figure result. Most tests walk a table of cases through one function and compare the result with
 * a literal. The naming tests build on OutputPlace, which carries the destination folder and the
 * base folder of each source. Some use invented paths that need not exist, while those that depend
 * on file identity create real files and a link in a temporary folder.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>

#include "convert/core/Conversion.h"
#include "convert/core/OutputNaming.h"
#include "support/Fixtures.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

// Goes through the path's bytes and Qt's own file name decoding, so the QString is spelled as
// QFile expects it.
QString q(const fs::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

// Creates missing parent folders first, because QFile does not create them. A failed ASSERT leaves
// only this helper: the calling test records the failure and carries on without the file. The
// handle is closed when f goes out of scope.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    QFile f(q(p));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

}  // namespace

// A file added through a folder keeps its path below that folder in another destination folder;
// one outside its folder, or added by itself, goes into the destination folder itself.
TEST(OutputNaming, FilesOfAnAddedFolderKeepTheirPathBelowIt) {
    const QString lib = "/m/lib";
    const QString out = "/o/out";
    struct Case {
        const char* what;
        QString source;
        QString base;  // empty: added by itself
        QString expected;
    };
    // The rows separate real containment from text matching. "/m/library/06.flac" begins with the
    // characters "/m/lib" but is not inside that folder, so it lands flat as /o/out/06.wav.
    // "/m/x/../lib/." must count as /m/lib, so lib/A/04.flac keeps its A folder.
    const Case cases[] = {
        {"two folders down", lib + "/A/Album/01 Intro.flac", lib, out + "/A/Album/01 Intro.wav"},
        {"right in the folder", lib + "/02.flac", lib, out + "/02.wav"},
        {"base given with its separator", lib + "/A/03.flac", lib + "/", out + "/A/03.wav"},
        {"base spelled with dots", lib + "/A/04.flac", "/m/x/../lib/.", out + "/A/04.wav"},
        {"not below its base", "/m/other/05.flac", lib, out + "/05.wav"},
        {"a folder of a similar name", "/m/library/06.flac", lib, out + "/06.wav"},
        {"added by itself", lib + "/A/07.flac", "", out + "/07.wav"},
        {"the root as base", "/m/lib/08.flac", "/", out + "/m/lib/08.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputPlace place{true, out, {}};
        // A source added by itself has no entry in the map at all, instead of an entry with an
        // empty base.
        if (!c.base.isEmpty()) {
            place.bases.insert(c.source, c.base);
        }
        EXPECT_EQ(MakeOutputPath(c.source, "wav", place).toStdString(), c.expected.toStdString());
        // Beside the source, the base plays no part.
        place.otherFolder = false;
        // The expected path is the source cut at its last dot plus ".wav", which works because
        // every source in the table has an extension.
        EXPECT_EQ(MakeOutputPath(c.source, "wav", place).toStdString(),
                  c.source.left(c.source.lastIndexOf('.')).toStdString() + ".wav");
    }
}

// Tracks of the same name in two albums keep apart below the destination; flat, the second takes
// the suffix, decided per folder.
TEST(OutputNaming, CollisionsAreDecidedPerOutputFolder) {
    const QStringList sources = {"/m/lib/A/01.flac", "/m/lib/B/01.flac", "/m/lib/B/01.ogg"};
    OutputPlace place{true, "/o/out", {}};
    for (const QString& s : sources) {
        place.bases.insert(s, "/m/lib");
    }
    QStringList outputs;
    // The sources are passed a second time as the listed files, whose names an output must not
    // take. Outputs planned earlier in the same call count as taken too.
    for (const PlannedOutput& p : planOutputs(sources, "wav", place, sources)) {
        outputs << p.output;
    }
    // With the base /m/lib, the first two land in A and B and both stay 01.wav. The ogg shares B
    // with the second, so it is the one that moves to 01-CONVERTED.wav.
    EXPECT_EQ(outputs,
              QStringList({"/o/out/A/01.wav", "/o/out/B/01.wav", "/o/out/B/01-CONVERTED.wav"}));
    // Without bases all three aim at /o/out/01.wav, so the second gets the suffix and the third
    // needs the number 2 after it.
    place.bases.clear();
    outputs.clear();
    for (const PlannedOutput& p : planOutputs(sources, "wav", place, sources)) {
        outputs << p.output;
    }
    EXPECT_EQ(outputs, QStringList({"/o/out/01.wav", "/o/out/01-CONVERTED.wav",
                                    "/o/out/01-CONVERTED-2.wav"}));
}

TEST(OutputNaming, NamesFollowTheDestinationAndNeverTheSource) {
    fixtures::TempDir dir;
    const fs::path music = dir / "music";
    const fs::path out = dir / "out";
    // song.mp3 and Song.MP3 must be able to exist side by side, so this test needs a file system
    // that distinguishes letter case.
    for (const char* name : {"song.mp3", "Song.MP3", "a.b.mp3", "a.wav", "a.mp3", "track",
                             "dup.mp3", "dup-CONVERTED.mp3"}) {
        touch(music / name);
    }
    touch(dir / "my.music" / "track");
    fs::create_directories(out);
    // Gives the music folder a second path. Comparing folder names as text would miss that
    // alias/song.mp3 is the source itself, and the conversion would write over its own input.
    fs::create_directory_symlink(music, dir / "alias");

    const QString m = q(music);
    // These names are off limits even when they are not the source being converted. For dup.mp3 to
    // mp3, dup.mp3 is the source and dup-CONVERTED.mp3 is listed, so the result is
    // dup-CONVERTED-2.mp3.
    const QStringList listed = {m + "/a.wav", m + "/a.mp3", m + "/dup.mp3",
                                m + "/dup-CONVERTED.mp3"};
    struct Case {
        const char* what;
        QString source;
        const char* extension;
        OutputPlace place;
        QString expected;
    };
    // An empty place puts the output beside the source. The dotted folder rows guard the search
    // for the extension: in my.music/track the last dot belongs to the folder, so cutting there
    // would damage the path.
    const Case cases[] = {
        {"same folder, new format", m + "/song.mp3", "wav", {}, m + "/song.wav"},
        {"same folder, same format", m + "/song.mp3", "mp3", {}, m + "/song-CONVERTED.mp3"},
        // Letter case counts on this file system: Song.mp3 is another file than Song.MP3.
        {"upper-case extension", m + "/Song.MP3", "mp3", {}, m + "/Song.mp3"},
        {"only the last extension", m + "/a.b.mp3", "ogg", {}, m + "/a.b.ogg"},
        {"dotted folder, no extension",
         q(dir / "my.music" / "track"),
         "ogg",
         {},
         q(dir / "my.music" / "track.ogg")},
        {"other folder", m + "/song.mp3", "wma", {true, q(out)}, q(out) + "/song.wma"},
        {"other folder, dotted source folder",
         q(dir / "my.music" / "track"),
         "wav",
         {true, q(out)},
         q(out) + "/track.wav"},
        {"other folder that is the source's own",
         m + "/song.mp3",
         "mp3",
         {true, m},
         m + "/song-CONVERTED.mp3"},
        {"other folder reaching the source's own through a link",
         m + "/song.mp3",
         "mp3",
         {true, q(dir / "alias")},
         q(dir / "alias") + "/song-CONVERTED.mp3"},
        {"root folder", m + "/song.mp3", "wav", {true, "/"}, "/song.wav"},
        {"output names another listed source", m + "/a.wav", "mp3", {}, m + "/a-CONVERTED.mp3"},
        {"-CONVERTED name is listed too", m + "/dup.mp3", "mp3", {}, m + "/dup-CONVERTED-2.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MakeOutputPath(c.source, c.extension, c.place, listed), c.expected);
    }
}

TEST(OutputNaming, SameFileComparesFilesNotSpellings) {
    fixtures::TempDir dir;
    touch(dir / "x" / "song.mp3");
    const QString x = q(dir / "x");
    EXPECT_TRUE(namesSameFile(x + "/song.mp3", x + "//song.mp3"));
    EXPECT_TRUE(namesSameFile(x + "/song.mp3", x + "/../x/./song.mp3"));
    // Neither spelling exists on disk, yet they still match, so the comparison cannot rely on
    // looking up the files alone.
    EXPECT_TRUE(namesSameFile(x + "/none.mp3", x + "//none.mp3"));
    EXPECT_FALSE(namesSameFile(x + "/song.mp3", x + "/Song.mp3"));
    EXPECT_FALSE(namesSameFile(x + "/song.mp3", x + "/none.mp3"));
    EXPECT_FALSE(namesSameFile(QString(), QString()));
}

TEST(OutputNaming, MinimizeNameDropsLeadingFoldersThenTheRoot) {
    // Measures one unit per character, so the widths below can be counted by hand instead of
    // depending on a font.
    const auto chars = [](const QString& s) { return static_cast<int>(s.size()); };
    const QString path = "/home/user/music/song.mp3";  // 25 characters
    struct Case {
        int width;
        const char* expected;
    };
    // Each width is tried against the longest form that fits. At 24, "/.../user/music/song.mp3"
    // fits exactly; at 20 it no longer does, and the 19 characters of "/.../music/song.mp3" are
    // used. The bare file name is the last resort and is returned even when it is too long, as
    // with 8 characters at width 3.
    const Case cases[] = {
        {25, "/home/user/music/song.mp3"},
        {24, "/.../user/music/song.mp3"},
        {20, "/.../music/song.mp3"},
        {13, "/.../song.mp3"},
        {12, ".../song.mp3"},
        {3, "song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(MinimizeName(path, c.width, chars), QString(c.expected));
    }
}

// Sample rate and channel count are passed in but do not appear in the texts. The bit rate is cut
// down to whole thousands, not rounded: 32999 gives 32. Paths are put in double quotes as they
// are, so the $ stays unescaped.
TEST(EncoderCommands, TextsAsShownToTheUser) {
    EXPECT_EQ(BuildLameCommand(44100, 128000, 2, "/music/Song.mp3"),
              R"(lame -b 128 - "/music/Song.mp3")");
    EXPECT_EQ(BuildLameCommand(44100, 320000, 1, "/my music/a b.mp3"),
              R"(lame -b 320 - "/my music/a b.mp3")");
    EXPECT_EQ(BuildLameCommand(8000, 32999, 1, "/m/x.mp3"), R"(lame -b 32 - "/m/x.mp3")");
    EXPECT_EQ(BuildOggencCommand(44100, -1, 2, "/music/Song.ogg"),
              R"(oggenc -q -1 - -o "/music/Song.ogg")");
    EXPECT_EQ(BuildOggencCommand(22050, 10, 1, "/a/$x.ogg"), R"(oggenc -q 10 - -o "/a/$x.ogg")");
}

TEST(ConversionRules, ProgressRoundsTiesToEvenAndStaysInRange) {
    struct Case {
        QWORD position;
        QWORD length;
        int percent;
    };
    // 125 of 1000 is 12.5 and goes to 12, while 135 of 1000 is 13.5 and goes to 14. A position
    // past the end is held at 100. A length of 0, or the all-ones value on either side, gives 0,
    // and the last row needs more than 32 bits.
    const Case cases[] = {
        {125, 1000, 12},   {135, 1000, 14},      {0, 1000, 0},
        {1000, 1000, 100}, {1500, 1000, 100},    {5, 0, 0},
        {5, QWORD(-1), 0}, {QWORD(-1), 1000, 0}, {1ull << 40, 1ull << 41, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "/" << c.length);
        EXPECT_EQ(progressPercent(c.position, c.length), c.percent);
    }
}

// Matching rates and channel counts are not enough to go without the mixer: 22050 Hz stereo on
// both sides still needs it.
TEST(ConversionRules, MixerOnlyWhenTargetOrSourceAskForIt) {
    EXPECT_FALSE(needsMixer(44100, 2, 44100, 2));
    EXPECT_TRUE(needsMixer(44100, 1, 44100, 1));  // mono targets always mix down
    EXPECT_TRUE(needsMixer(22050, 2, 22050, 2));
    EXPECT_TRUE(needsMixer(44100, 2, 48000, 2));
    EXPECT_TRUE(needsMixer(44100, 2, 44100, 1));
    EXPECT_TRUE(needsMixer(44100, 2, 44100, 6));
}

// Format names match by exact letter case and differ from the extensions: "M4a" is a name, "m4a"
// its extension, and "M4A" is neither.
TEST(ConversionRules, FormatNamesAreExact) {
    EXPECT_EQ(parseFormatName("Ogg"), OutputFormat::Ogg);
    EXPECT_EQ(parseFormatName("Wma"), OutputFormat::Wma);
    EXPECT_FALSE(parseFormatName("ogg").has_value());
    EXPECT_FALSE(parseFormatName("").has_value());
    EXPECT_EQ(formatExtension(OutputFormat::Mp3), "mp3");
    EXPECT_EQ(parseFormatName("Flac"), OutputFormat::Flac);
    EXPECT_EQ(parseFormatName("Opus"), OutputFormat::Opus);
    EXPECT_EQ(parseFormatName("M4a"), OutputFormat::M4a);
    EXPECT_FALSE(parseFormatName("M4A").has_value());
    EXPECT_EQ(formatExtension(OutputFormat::Flac), "flac");
    EXPECT_EQ(formatExtension(OutputFormat::Opus), "opus");
    EXPECT_EQ(formatExtension(OutputFormat::M4a), "m4a");
}

// "Same as source" (0) keeps the source's rate as far as the format takes it; a chosen rate
// stays, except for Opus, which is 48000 Hz always.
TEST(ConversionRules, OutputRateFollowsTheSourceWithinTheFormat) {
    struct Case {
        OutputFormat format;
        int requested;
        int source;
        int rate;
    };
    // A source rate the format lacks moves to one it has: for 12000 Hz, Mp3 keeps 12000 but Wma
    // goes to 11025. Opus gives 48000 even when 22050 is requested.
    const Case cases[] = {
        {OutputFormat::Wav, 0, 96000, 96000},      {OutputFormat::Flac, 0, 88200, 88200},
        {OutputFormat::Flac, 0, 192000, 192000},   {OutputFormat::Ogg, 0, 37800, 37800},
        {OutputFormat::Mp3, 0, 96000, 48000},      {OutputFormat::Mp3, 0, 23000, 22050},
        {OutputFormat::Mp3, 0, 12000, 12000},      {OutputFormat::Wma, 0, 96000, 48000},
        {OutputFormat::Wma, 0, 12000, 11025},      {OutputFormat::M4a, 0, 192000, 96000},
        {OutputFormat::M4a, 0, 88200, 88200},      {OutputFormat::Opus, 0, 44100, 48000},
        {OutputFormat::Opus, 22050, 44100, 48000}, {OutputFormat::Wav, 22050, 96000, 22050},
        {OutputFormat::Flac, 44100, 48000, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << formatName(c.format).toStdString() << " " << c.requested
                                        << " from " << c.source);
        EXPECT_EQ(outputRate(c.format, c.requested, c.source), c.rate);
    }
}

// The arguments are format, requested bits and source bits, with a request of 0 meaning the
// source's own. A 32-bit source is capped at 24, an unknown size of 0 falls back to 16, and Mp3
// stays at 16 even when 24 is requested.
TEST(ConversionRules, OutputBitsKeepMoreThan16OnlyWhenAskedOrTheSourceHasThem) {
    EXPECT_EQ(outputBits(OutputFormat::Flac, 0, 24), 24);
    EXPECT_EQ(outputBits(OutputFormat::Flac, 0, 32), 24);  // float WAV
    EXPECT_EQ(outputBits(OutputFormat::Flac, 0, 16), 16);
    EXPECT_EQ(outputBits(OutputFormat::Flac, 0, 0), 16);  // lossy source
    EXPECT_EQ(outputBits(OutputFormat::Wav, 24, 16), 24);
    EXPECT_EQ(outputBits(OutputFormat::Wav, 16, 24), 16);
    EXPECT_EQ(outputBits(OutputFormat::Mp3, 24, 24), 16);
}
