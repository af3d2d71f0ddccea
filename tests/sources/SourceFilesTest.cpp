/*
 * Checks the helpers that accept files by extension, round and show lengths, and order list text.
 * The text and rounding tests work on literals alone, while the ProbeDurationMs tests open real
 * audio: tones written by ffmpeg into a temporary folder, and files of the corpus. A length is
 * held as whole seconds in milliseconds, and -1000 marks one that could not be measured, which
 * LengthText shows as dashes. The probing tests also compare the registry's handle count before
 * and after, so a stream left open fails them even when the length is right.
 */
#include "sources/core/SourceFiles.h"

#include <gtest/gtest.h>

#include <QString>
#include <cmath>

#include "audio/Channel.h"
#include "support/Fixtures.h"

namespace {

QString qpath(const fixtures::fs::path& path) {
    // fromStdString reads the bytes as UTF-8, which the corpus name with "äää" depends on.
    return QString::fromStdString(path.string());
}

}  // namespace

// The match ignores case but is otherwise exact, so a trailing space or an extra digit is refused.
// In "/my.music/track" the last full stop belongs to the folder, which leaves "music/track", and
// that is no extension.
TEST(IsSupportedExtension, LooksAtTheTextAfterTheLastFullStopOnly) {
    const struct {
        const char* path;
        bool supported;
    } cases[] = {
        {"/m/a.mp3", true},      {"/m/a.wav", true},     {"/m/a.ogg", true},
        {"/m/a.wma", true},      {"/m/a.aac", true},     {"/m/a.mp4", true},
        {"/m/a.m4a", true},      {"/m/a.mp2", true},     {"/m/TRACK.MP3", true},
        {"/m/a.Mp2", true},      {"/m/a.FLAC", true},    {"/m/notes.txt", false},
        {"/m/a.mp3.txt", false}, {"/m/a.txt.mp3", true}, {"/my.music/track", false},
        {"/m/track", false},     {"/m/a.mp3 ", false},   {"/m/a.", false},
        {"/m/a.mp", false},      {"/m/a.mp33", false},   {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsSupportedExtension(QString::fromUtf8(c.path)), c.supported);
    }
}

// The largest length accepted is 2147483 s, because one second more would be 2147484000 ms and
// overflow a 32-bit int. -0.2 gives -1000 although it would round to zero, so the sign has to
// count before rounding.
TEST(WholeSecondsMs, RoundsToTheNearestSecondWithTiesToEven) {
    const struct {
        double seconds;
        int ms;
    } cases[] = {
        {0.0, 0},
        {0.4, 0},
        {0.5, 0},
        {1.5, 2000},
        {2.5, 2000},
        {3.5, 4000},
        {2.4999, 2000},
        {2.5001, 3000},
        {12000.0, 12000000},
        {2147483.0, 2147483000},
        // What the library reports for a stream it could not open, and nonsense lengths.
        {-1.0, -1000},
        {-0.2, -1000},
        {NAN, -1000},
        {2147484.0, -1000},
        {1e300, -1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(WholeSecondsMs(c.seconds), c.ms);
    }
}

// 3723000 ms is 3600 + 120 + 3 seconds, hence 01:02:03; the shorter lengths carry no hours field.
// Zero is a valid length and must not turn into dashes.
TEST(LengthText, ShowsDashesForAFileThatCouldNotBeMeasured) {
    EXPECT_EQ(LengthText(-1000), "--:--");
    EXPECT_EQ(LengthText(0), "00:00");
    EXPECT_EQ(LengthText(2000), "00:02");
    EXPECT_EQ(LengthText(3723000), "01:02:03");
}

TEST(FileNamePart, IsTheTextAfterTheLastSlash) {
    EXPECT_EQ(FileNamePart("/my.music/Song 1.mp3"), "Song 1.mp3");
    EXPECT_EQ(FileNamePart("/a/b/"), "");
    EXPECT_EQ(FileNamePart("bare.wav"), "bare.wav");
}

// Lengths are compared as text too, so "01:02:03" sorts before "59:00" although it is longer.
TEST(CompareListText, IgnoresTheCaseOfAsciiLettersOnly) {
    const struct {
        const char* left;
        const char* right;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0},
        {"a", "B", -1},  // byte order alone would put "B" first
        {"a.wav", "a.WAV", 0},
        {"ab", "a", 1},  // a prefix comes first
        {"a", "_", -1},  // letters compare as capitals: 'A' (0x41) < '_' (0x5F)
        {"01:02:03", "59:00", -1},
        {"é", "É", 1},  // only A to Z are folded; the rest is byte order
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const int result = CompareListText(QString::fromUtf8(c.left), QString::fromUtf8(c.right));
        // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1
        // first.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        // Swapping the operands must flip the sign, or a sort using this comparison would have no
        // consistent order.
        const int reverse = CompareListText(QString::fromUtf8(c.right), QString::fromUtf8(c.left));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    }
}

// Two ties are needed: rounding halves up would turn 2.5 s into 3000, and cutting off the fraction
// would turn 3.5 s into 3000.
TEST(ProbeDurationMs, MeasuresHalfSecondsToTheEvenWholeSecond) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "two-and-a-half.wav", 440, 2.5);
    fixtures::makeTone(dir / "three-and-a-half.wav", 440, 3.5);
    const size_t handles = quillon::audio::Registry::count();
    EXPECT_EQ(ProbeDurationMs(qpath(dir / "two-and-a-half.wav")), 2000);
    EXPECT_EQ(ProbeDurationMs(qpath(dir / "three-and-a-half.wav")), 4000);
    EXPECT_EQ(quillon::audio::Registry::count(), handles) << "a probe left its stream open";
}

TEST(ProbeDurationMs, MeasuresEveryInputFormatOfTheCorpus) {
    const auto corpus = fixtures::corpusDir();
    const struct {
        const char* file;
        int ms;
    } cases[] = {
        {"mp3/debian-libmp3-tag-perl-empty_10sec.mp3", 10000},  // 10.22 s
        {"mp3/tinytag-non_ascii_filename_äää.mp3", 5000},
        {"wav/format_parser-c_11k16bitpcm.wav", 14000},      // 13.81 s
        {"ogg/taglib-sharp-missing_flag.ogg", 10000},        // 9.84 s
        {"wma/taglib-sharp-sample.wma", 4000},               // 4.18 s
        {"aac/format_parser-gs-16b-1c-44100hz.aac", 16000},  // 15.86 s
        {"m4a/taglib-sharp-sample.m4a", 5000},               // 5.25 s
        {"mp4/format_parser-bmff.mp4", 30000},
        {"mp2/music-metadata-fl10.mp2", 2000},  // 1.73 s
        // Cannot be opened: empty, not audio, or missing altogether.
        {"broken/taglib-sharp-a.mp3", -1000},
        {"broken/tinytag-invalid_file.wav", -1000},
        {"no-such-folder/missing.mp3", -1000},
        {"mp3", -1000},  // a folder
    };
    const size_t handles = quillon::audio::Registry::count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ProbeDurationMs(qpath(corpus / c.file)), c.ms);
        // Checked for each row, so that the trace names the file that leaked; files that fail to
        // open must leave no handle either.
        EXPECT_EQ(quillon::audio::Registry::count(), handles) << "a probe left its stream open";
    }
}
