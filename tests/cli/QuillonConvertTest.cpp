// The quillon-convert program, run as a user or a script would run it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/Fixtures.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

fs::path program() {
    const char* build = std::getenv("QUILLON_BUILD_DIR");
    return fs::path(build ? build : ".") / "quillon-convert";
}

// Starts quillon-convert with these arguments in `workDir`, both outputs going to files there;
// standard input from `input` (none: /dev/null).
pid_t startConvert(const std::vector<std::string>& args, const fs::path& workDir,
                   const fs::path& input = "/dev/null") {
    std::vector<std::string> argv = {program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    const fs::path outFile = workDir / ".stdout";
    const fs::path errFile = workDir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    const fs::path cwd = fs::current_path();
    fs::current_path(workDir);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a program started by startConvert and collects its status and outputs.
Outcome finishConvert(pid_t pid, const fs::path& workDir) {
    Outcome o;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        o.status = WEXITSTATUS(status);
    }
    const fs::path outFile = workDir / ".stdout";
    const fs::path errFile = workDir / ".stderr";
    const int outFd = open(outFile.c_str(), O_RDONLY);
    const int errFd = open(errFile.c_str(), O_RDONLY);
    o.out = readAll(outFd);
    o.err = readAll(errFd);
    close(outFd);
    close(errFd);
    fs::remove(outFile);
    fs::remove(errFile);
    return o;
}

Outcome runConvert(const std::vector<std::string>& args, const fs::path& workDir,
                   const fs::path& input = "/dev/null") {
    return finishConvert(startConvert(args, workDir, input), workDir);
}

// Processes whose command line mentions `text` (encoders writing into a test's folder).
int processesMentioning(const std::string& text) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        count += s.str().find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

using fixtures::bytesOf;

}  // namespace

TEST(QuillonConvert, BadOptionsExitWithStatusTwoAndSayWhy) {
    fixtures::TempDir dir;
    std::ofstream(dir / "a.wav") << "x";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "no input file"},
        {{"--frobnicate", "a.wav"}, "quillon-convert: unrecognized option '--frobnicate'\n"},
        {{"a.wav", "--jobs"}, "quillon-convert: option '--jobs' requires an argument\n"},
        {{"--format", "aiff", "a.wav"}, "--format"},
        {{"--format"}, "format"},
        {{"--rate", "12345", "a.wav"}, "--rate"},
        {{"--rate", "fast", "a.wav"}, "not a whole number"},
        {{"--channels", "3", "a.wav"}, "--channels"},
        {{"--format", "mp3", "--bitrate", "999", "a.wav"}, "--bitrate"},
        {{"--format", "mp3", "--rate", "22050", "--bitrate", "320", "a.wav"}, "--bitrate"},
        {{"--bitrate", "128", "a.wav"}, "--bitrate applies to mp3, wma, opus and m4a only"},
        {{"--format", "opus", "--bitrate", "320", "a.wav"},
         "--bitrate for opus must be one of 256"},
        {{"--format", "m4a", "--bitrate", "32", "a.wav"}, "--bitrate for m4a must be one of 320"},
        {{"--format", "opus", "--rate", "44100", "a.wav"}, "opus is always 48000 Hz"},
        {{"--format", "mp3", "--bits", "24", "a.wav"}, "--bits applies to wav and flac only"},
        {{"--format", "flac", "--bits", "32", "a.wav"}, "--bits must be 16, 24 or source"},
        {{"--format", "wav", "--compression", "5", "a.wav"}, "--compression applies to flac"},
        {{"--format", "flac", "--compression", "9", "a.wav"}, "--compression"},
        {{"--rate", "sauce", "a.wav"}, "not a whole number"},
        {{"--format", "mp3", "--quality", "3", "a.wav"}, "ogg only"},
        {{"--format", "ogg", "--quality", "11", "a.wav"}, "--quality"},
        {{"--tempo", "24", "a.wav"}, "--tempo"},
        {{"--tempo", "201", "a.wav"}, "--tempo"},
        {{"--key", "13", "a.wav"}, "--key"},
        {{"--key", "-13", "a.wav"}, "--key"},
        {{"--format", "wma", "--rate", "11025", "--channels", "2", "a.wav"}, "mono only"},
        // WMA bit rates are the format page's list for that rate and channel count.
        {{"--format", "wma", "--rate", "8000", "--channels", "1", "--bitrate", "320", "a.wav"},
         "--bitrate for wma at 8000 Hz, 1 channel(s) must be one of 64, 48, 40, 32, 24"},
        {{"--format", "wma", "--bitrate", "16", "a.wav"}, "must be one of 320, 256, 192"},
        {{"--out-dir", "a.wav", "a.wav"}, "--out-dir"},
        {{"--flat", "a.wav"}, "--flat applies to --out-dir only"},
        {{"--base", ".", "a.wav"}, "--base applies to --out-dir only"},
        {{"--out-dir", "o", "--base", "no-such-folder", "a.wav"}, "--base"},
        {{"--out-dir", "o", "--flat", "--base", ".", "a.wav"}, "cannot be given together"},
        {{"--tempo", "80", "--tempo", "90", "a.wav"}, "more than once"},
        {{"--jobs", "0", "a.wav"}, "--jobs"},
        {{"-j", "many", "a.wav"}, "not a whole number"},
        {{"--files-from", "no-such-list"}, "--files-from"},
        {{"--null", "a.wav"}, "--null"},
        {{"--overwrite=yes", "a.wav"}, "'--overwrite' doesn't allow an argument"},
        {{"-j0", "a.wav"}, "--jobs"},
        {{"--cents", "51", "a.wav"}, "--cents must be between -50 and 50"},
        {{"--key", "0.5", "a.wav"}, "not a whole number"},
        {{"--start", "1:75", "a.wav"}, "--start: \"1:75\" is not a time"},
        {{"--end", "-3", "a.wav"}, "--end"},
        {{"--start", "2", "--end", "1.5", "a.wav"}, "--end must lie after --start"},
        // Loudness
        {{"--normalize", "loud", "a.wav"}, "--normalize: \"loud\" is not a number"},
        {{"--normalize", "-60", "a.wav"}, "--normalize must be between -50 and 0, not -60"},
        {{"--normalize", "3", "a.wav"}, "--normalize must be between -50 and 0"},
        {{"--true-peak", "+1", "a.wav"}, "--true-peak must be between -20 and 0, not +1"},
        {{"--true-peak", "", "a.wav"}, "--true-peak: \"\" is not a number"},
        {{"--replaygain", "both", "a.wav"},
         "--replaygain must be track, album, auto or off, not \"both\""},
        {{"--channels-of", "middle", "a.wav"}, "--channels-of must be left, right, centre-out"},
        {{"--tone", "6,-12", "a.wav"}, "--tone takes three whole numbers of dB"},
        {{"--tone", "6,-12,13", "a.wav"}, "each -24..12, not \"6,-12,13\""},
        {{"--tone", "-25,0,0", "a.wav"}, "--tone"},
        {{"--tone", "1.5,0,0", "a.wav"}, "--tone"},
        {{"--quality-stretch", "best", "a.wav"}, "--quality-stretch must be fast or high"},
    };
    // getopt's messages in their own words.
    setenv("LC_ALL", "C", 1);
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const Outcome o = runConvert(c.args, dir.path());
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty());
        EXPECT_NE(o.err.find("Try 'quillon-convert --help' for more information.\n"),
                  std::string::npos)
            << o.err;
    }
    unsetenv("LC_ALL");
    EXPECT_EQ(bytesOf(dir / "a.wav"), "x");
    EXPECT_FALSE(fs::exists(dir / "o"));  // bad options make nothing
    const Outcome help = runConvert({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quillon-convert"), std::string::npos);
}

// Options as GNU programs take them: the value glued on or apart, with "=" for long names, one
// dash for a long name, a shortened name, before or after the files; "--" ends the options.
TEST(QuillonConvert, OptionsAreReadAsGetoptReadsThem) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "a.wav", 440.0, 0.3);
    fixtures::makeTone(dir / "-j2.wav", 440.0, 0.3);
    const std::vector<std::vector<std::string>> spellings = {
        {"-j4", "a.wav"},         {"-j", "4", "a.wav"},
        {"--jobs=4", "a.wav"},    {"--jobs", "4", "a.wav"},
        {"a.wav", "--jobs", "4"}, {"-jobs", "4", "a.wav"},
        {"--jo", "4", "a.wav"},   {"--jobs", "4", "--", "-j2.wav"},
    };
    for (const auto& args : spellings) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        std::vector<std::string> all = {"--format", "ogg", "--overwrite"};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome o = runConvert(all, dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find("1 converted"), std::string::npos) << o.err;
        const std::string stem = args.back() == "-j2.wav" ? "-j2" : "a";
        EXPECT_EQ(o.out, (dir / (stem + ".ogg")).string() + "\n");
    }
}

// --help fits a terminal of 80 columns and names every option.
TEST(QuillonConvert, HelpFitsEightyColumns) {
    fixtures::TempDir dir;
    const Outcome o = runConvert({"--help"}, dir.path());
    ASSERT_EQ(o.status, 0);
    std::istringstream lines(o.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        ++count;
    }
    EXPECT_GT(count, 20);
    for (const char* option : {"--jobs", "--files-from", "--null", "--no-tags", "-j, --jobs N",
                               "--flat", "--base BASE", "FILE|FOLDER"}) {
        EXPECT_NE(o.out.find(option), std::string::npos) << option;
    }
}

TEST(QuillonConvert, ConvertsWithTheChosenSettingsIntoTheOutputFolder) {
    fixtures::TempDir dir;
    fs::create_directory(dir / "out");
    fixtures::makeTone(dir / "one.wav", 440.0, 2.0);
    fixtures::makeTone(dir / "two.mp3", 440.0, 2.0, 44100, 2, {"-c:a", "libmp3lame"});
    const std::string one = bytesOf(dir / "one.wav");
    const Outcome o =
        runConvert({"--format", "ogg", "--quality", "-1", "--rate", "22050", "--channels", "1",
                    "--tempo", "80", "--key", "-3", "--out-dir", "out", "one.wav", "two.mp3"},
                   dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("2 converted, 0 skipped, 0 failed"), std::string::npos) << o.err;
    const double expectedHz = 440.0 * std::pow(2.0, -3.0 / 12.0);
    for (const char* name : {"one.ogg", "two.ogg"}) {
        SCOPED_TRACE(name);
        const fs::path output = dir / "out" / name;
        EXPECT_NE(o.out.find(output.string()), std::string::npos) << o.out;
        const fixtures::Pcm pcm = fixtures::decode(output);
        EXPECT_EQ(pcm.rate, 22050);
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_NEAR(pcm.seconds(), 2.5, 0.04);
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), expectedHz,
                    expectedHz * 0.01);
    }
    EXPECT_EQ(bytesOf(dir / "one.wav"), one);
}

// The later formats with their own options: FLAC keeps a 24-bit 96 kHz source as it is, Opus is
// at 48000 Hz, M4a at the rate asked for.
TEST(QuillonConvert, FlacOpusAndM4aTakeTheirOptions) {
    fixtures::TempDir dir;
    ASSERT_EQ(
        fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=1000:r=96000:d=2",
                       "-ac", "2", "-c:a", "pcm_s24le", (dir / "hi.wav").string()}),
        0);
    struct Case {
        std::vector<std::string> args;
        const char* output;
        const char* codec;
        int rate;
        const char* bits;  // as ffprobe names them
    };
    const Case cases[] = {
        {{"--format", "flac", "--compression", "8", "hi.wav"}, "hi.flac", "flac", 96000, "24"},
        {{"--format", "flac", "--bits", "16", "--rate", "48000", "--overwrite", "hi.wav"},
         "hi.flac",
         "flac",
         48000,
         "16"},
        {{"--format", "wav", "--rate", "source", "--bits", "source", "hi.wav"},
         "hi-CONVERTED.wav",
         "pcm_s24le",
         96000,
         nullptr},
        {{"--format", "opus", "--bitrate", "64", "hi.wav"}, "hi.opus", "opus", 48000, nullptr},
        {{"--format", "m4a", "--bitrate", "128", "--rate", "44100", "hi.wav"},
         "hi.m4a",
         "aac",
         44100,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const Outcome o = runConvert(c.args, dir.path());
        ASSERT_EQ(o.status, 0) << o.err;
        std::string facts;
        fixtures::run({"ffprobe", "-v", "error", "-show_entries",
                       "stream=codec_name,sample_rate,bits_per_raw_sample", "-of", "default=nw=1",
                       (dir / c.output).string()},
                      &facts);
        EXPECT_NE(facts.find(std::string("codec_name=") + c.codec), std::string::npos) << facts;
        EXPECT_NE(facts.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << facts;
        if (c.bits != nullptr) {
            EXPECT_NE(facts.find(std::string("bits_per_raw_sample=") + c.bits), std::string::npos)
                << facts;
        }
        const fixtures::Pcm pcm = fixtures::decode(dir / c.output);
        EXPECT_NEAR(pcm.seconds(), 2.0, 0.07);
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 1000.0, 5.0);
    }
}

// Each converted line ends with the output's loudness; --report lists every output's figures.
TEST(QuillonConvert, LoudnessOfEveryOutputIsReported) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "one.wav", 440.0, 2.0);
    fixtures::makeTone(dir / "two.wav", 440.0, 0.2);  // too short to gate: no figures
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "--report" : "plain");
        std::vector<std::string> args = {"--overwrite", "--format",  "wav", "--key",
                                         "2",           "--out-dir", "out"};
        if (table) {
            args.push_back("--report");
        }
        args.insert(args.end(), {"one.wav", "two.wav"});
        fs::create_directories(dir / "out");
        const Outcome o = runConvert(args, dir.path());
        ASSERT_EQ(o.status, 0) << o.err;
        const std::regex line(R"(one\.wav \([^)]*\), \S+ LUFS, peak \S+ dBTP\n)");
        EXPECT_TRUE(std::regex_search(o.err, line)) << o.err;
        const bool listed =
            o.err.find("   LUFS    LU   dBTP   clipped  output\n") != std::string::npos;
        EXPECT_EQ(listed, table) << o.err;
        if (table) {
            // Both outputs have a row; the short one shows dashes.
            EXPECT_TRUE(
                std::regex_search(o.err, std::regex(R"(\S+ +[0-9.]+ +\S+ +0  \S*out/one\.wav\n)")))
                << o.err;
            EXPECT_TRUE(std::regex_search(o.err, std::regex(R"(- +- +- +0  \S*out/two\.wav\n)")))
                << o.err;
        }
    }
}

// --normalize brings a quiet tone to the target as ffmpeg measures it, --true-peak keeps a square
// wave raised three semitones from clipping, and --replaygain track tags what was written.
TEST(QuillonConvert, NormalizeTruePeakAndReplayGain) {
    fixtures::TempDir dir;
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=4,volume=0.02",
                   "-ac", "2", (dir / "quiet.wav").string()});
    const std::string edge = "if(lt(mod(t*220\\,1)\\,0.5)\\,1\\,-1)";
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=" + edge + "|" + edge + ":d=3", (dir / "square.wav").string()});
    const Outcome normalised =
        runConvert({"--normalize", "-16", "--format", "flac", "--replaygain", "track", "quiet.wav"},
                   dir.path());
    ASSERT_EQ(normalised.status, 0) << normalised.err;
    std::string out;
    fixtures::run({"sh", "-c",
                   "ffmpeg -nostdin -hide_banner -nostats -i '" + (dir / "quiet.flac").string() +
                       "' -af ebur128 -f null - 2>&1 | grep 'I:' | tail -1"},
                  &out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((-?[0-9.]+) LUFS)"))) << out;
    EXPECT_NEAR(std::stod(m[1]), -16.0, 0.5);
    std::string gain;
    fixtures::run({"ffprobe", "-v", "error", "-show_entries", "format_tags=REPLAYGAIN_TRACK_GAIN",
                   "-of", "default=nw=1:nk=1", (dir / "quiet.flac").string()},
                  &gain);
    ASSERT_FALSE(gain.empty());
    EXPECT_NEAR(std::stod(gain), -2.0, 0.2);  // -18 LUFS is 2 dB below -16

    for (const bool limited : {false, true}) {
        std::vector<std::string> args = {"--key", "3", "--overwrite", "square.wav"};
        if (limited) {
            args.insert(args.begin(), {"--true-peak", "-1"});
        }
        const Outcome o = runConvert(args, dir.path());
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("clipped ") != std::string::npos, !limited) << o.err;
    }
}

// A part of each file, at a quarter of the tempo and tuned a quarter tone up: the output holds
// the part's length at that tempo, to the frame, and the tone the cents make.
TEST(QuillonConvert, StartEndTempoAndCents) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "a.wav", 440.0, 3.0);
    const Outcome o = runConvert({"--tempo", "25", "--cents", "+25", "--start", "0:00.5", "--end",
                                  "1.75", "--rate", "22050", "a.wav"},
                                 dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    const fixtures::Pcm pcm = fixtures::decode(dir / "a-CONVERTED.wav");
    EXPECT_EQ(pcm.rate, 22050);
    EXPECT_EQ(pcm.frames(), 110250u);  // 1.25 s x 4 at 22050 Hz
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 446.4, 0.5);

    // Without --end the part runs to the file's end.
    const Outcome rest =
        runConvert({"--overwrite", "--tempo", "50", "--start", "2", "a.wav"}, dir.path());
    ASSERT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(fixtures::decode(dir / "a-CONVERTED.wav").frames(), 88200u);

    // A start past the end fails that job, with the reason.
    const Outcome beyond = runConvert({"--overwrite", "--start", "5", "a.wav"}, dir.path());
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("beyond the source's end"), std::string::npos) << beyond.err;
}

// The part filter and the high-quality engine: a tone panned left survives --channels-of
// centre-out, one in the centre does not, and --quality-stretch high keeps length and pitch.
TEST(QuillonConvert, PartFilterAndStretchQuality) {
    fixtures::TempDir dir;
    // 440 Hz in the centre, 660 Hz on the left only.
    ASSERT_EQ(fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "aevalsrc=0.2*sin(2*PI*440*t)+0.2*sin(2*PI*660*t)|0.2*sin(2*PI*440*t)"
                             ":s=44100:d=3",
                             "-c:a", "pcm_s16le", (dir / "mix.wav").string()}),
              0);
    const Outcome o = runConvert({"--channels-of", "centre-out", "--tone", "0,0,0",
                                  "--quality-stretch", "high", "--tempo", "80", "mix.wav"},
                                 dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    const fixtures::Pcm pcm = fixtures::decode(dir / "mix-CONVERTED.wav");
    EXPECT_NEAR(double(pcm.frames()), 3.0 / 0.8 * 44100, 3.0 / 0.8 + 1.0);
    // What is left is the side's tone.
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 660.0, 1.0);
}

TEST(QuillonConvert, ExistingOutputsAreSkippedUnlessOverwriteIsGiven) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "song.ogg", 440.0, 1.0, 44100, 2, {"-c:a", "libvorbis"});
    std::ofstream(dir / "song.wav") << "old";
    const Outcome skipped = runConvert({"song.ogg"}, dir.path());
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("skipped"), std::string::npos) << skipped.err;
    EXPECT_NE(skipped.err.find("0 converted, 1 skipped"), std::string::npos) << skipped.err;
    EXPECT_EQ(bytesOf(dir / "song.wav"), "old");

    const Outcome replaced = runConvert({"--overwrite", "song.ogg"}, dir.path());
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NEAR(fixtures::decode(dir / "song.wav").seconds(), 1.0, 0.02);
}

// Outputs that would name a given file get "-CONVERTED"; no source is touched.
TEST(QuillonConvert, SourcesAreNeverOverwritten) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "a.wav", 440.0, 1.0);
    fixtures::makeTone(dir / "a.mp3", 660.0, 1.0, 44100, 2, {"-c:a", "libmp3lame"});
    const std::string wav = bytesOf(dir / "a.wav");
    const std::string mp3 = bytesOf(dir / "a.mp3");
    const Outcome o = runConvert({"--format", "mp3", "--overwrite", "a.mp3", "a.wav"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(bytesOf(dir / "a.wav"), wav);
    EXPECT_EQ(bytesOf(dir / "a.mp3"), mp3);
    EXPECT_TRUE(fs::exists(dir / "a-CONVERTED.mp3"));
}

TEST(QuillonConvert, AFailedJobSetsStatusOneWhileTheOthersSucceed) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "good.wav", 440.0, 1.0);
    std::ofstream(dir / "bad.mp3") << "this is not audio";
    const Outcome o = runConvert({"--format", "wma", "bad.mp3", "good.wav"}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("1 converted, 0 skipped, 1 failed"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("bad.mp3: cannot open the source"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "bad.wma"));
    EXPECT_NEAR(fixtures::decode(dir / "good.wma").seconds(), 1.0, 0.03);
}

// A source the system cannot open fails its job in the system's words.
TEST(QuillonConvert, ASourceThatCannotBeOpenedSaysWhyInTheSystemsWords) {
    fixtures::TempDir dir;
    setenv("LC_ALL", "C", 1);
    const Outcome o = runConvert({"missing.wav"}, dir.path());
    unsetenv("LC_ALL");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(
        o.err.find("missing.wav: failed: cannot open the source: No such file or directory\n"),
        std::string::npos)
        << o.err;
}

// Without --bitrate, WMA takes the first bit rate of the list, which never makes a file larger
// than its audio as 16-bit PCM; a listed rate is taken as given.
TEST(QuillonConvert, WmaAtLowRatesTakesABitRateBelowPcm) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "low.wav", 440.0, 2.0, 8000, 1);
    const Outcome o =
        runConvert({"--format", "wma", "--rate", "8000", "--channels", "1", "low.wav"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    const uintmax_t pcmBytes = 2 * 8000 * 2;
    const uintmax_t size = fs::file_size(dir / "low.wma");
    EXPECT_LT(size, pcmBytes * 3 / 4) << size;  // 64 kbps and its container
    EXPECT_GT(size, pcmBytes / 4) << size;      // and not the lowest rate either
    const fixtures::Pcm pcm = fixtures::decode(dir / "low.wma");
    EXPECT_EQ(pcm.rate, 8000);
    EXPECT_NEAR(pcm.seconds(), 2.0, 0.3);
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 440.0, 5.0);

    const Outcome lowest = runConvert({"--format", "wma", "--rate", "8000", "--channels", "1",
                                       "--bitrate", "24", "--overwrite", "low.wav"},
                                      dir.path());
    ASSERT_EQ(lowest.status, 0) << lowest.err;
    EXPECT_LT(fs::file_size(dir / "low.wma"), size);
}

TEST(QuillonConvert, HostileNamesAfterDoubleDashAreFiles) {
    fixtures::TempDir dir;
    const std::string name = "--rate \"x\" $(touch pwned); `touch pwned`";
    fixtures::makeTone(dir / (name + ".wav"), 440.0, 0.5);
    const Outcome o = runConvert({"--format", "mp3", "--", name + ".wav"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NEAR(fixtures::decode(dir / (name + ".mp3")).seconds(), 0.5, 0.05);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

// An interrupt ends the batch within a block: status 130, the partial output removed, no later
// job started, the sources unchanged.
// Hidden temporary outputs in a folder.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".quillon-", 0) == 0) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// However the run ends, nothing stands under an output's name until it is complete: an
// interrupt (Ctrl-C, SIGTERM, SIGHUP from a closed terminal) removes the output in progress, a
// kill leaves at most the hidden temporary file, and the next run converts the file again
// instead of skipping a cut one.
TEST(QuillonConvert, InterruptedOrKilledRunsLeaveNoOutputUnderItsName) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "long.wav", 440.0, 40.0);
    fixtures::makeTone(dir / "short.wav", 440.0, 0.5);
    const std::string before = bytesOf(dir / "long.wav");
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t pid =
            startConvert({"--format", "ogg", "--jobs", "1", "long.wav", "short.wav"}, dir.path());
        ASSERT_GT(pid, 0);
        // The first job's temporary output appears once its conversion runs.
        for (int i = 0; i < 2000 && temporaryFiles(dir.path()).empty(); ++i) {
            usleep(5000);
        }
        ASSERT_EQ(temporaryFiles(dir.path()).size(), 1u);
        EXPECT_FALSE(fs::exists(dir / "long.ogg"));
        kill(pid, signal);
        const Outcome o = finishConvert(pid, dir.path());
        if (signal != SIGKILL) {
            EXPECT_EQ(o.status, 130) << o.err;
            EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
            EXPECT_TRUE(o.out.empty()) << o.out;
            EXPECT_TRUE(temporaryFiles(dir.path()).empty());
        }
        EXPECT_FALSE(fs::exists(dir / "long.ogg"));
        EXPECT_FALSE(fs::exists(dir / "short.ogg"));
        EXPECT_EQ(bytesOf(dir / "long.wav"), before);
        for (const auto& left : temporaryFiles(dir.path())) {
            fs::remove(dir / left);
        }
    }
    // The run after an interrupted one converts what the interrupted one did not finish.
    const Outcome again = runConvert({"--format", "ogg", "long.wav", "short.wav"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find(": skipped"), std::string::npos) << again.err;
    EXPECT_NEAR(fixtures::decode(dir / "long.ogg").seconds(), 40.0, 0.1);
}

// Help says how outputs are named and what an interruption leaves.
TEST(QuillonConvert, HelpExplainsNamingAndInterruption) {
    fixtures::TempDir dir;
    const Outcome o = runConvert({"--help"}, dir.path());
    EXPECT_EQ(o.status, 0);
    for (const char* said : {"-CONVERTED", "temporary file", "SIGHUP", "killed",
                             "SIGKILL 2 s later", "locked", "removes it", "the disk is full"}) {
        EXPECT_NE(o.out.find(said), std::string::npos) << said;
    }
}

// Tags and cover art are copied unless --no-tags is given.
TEST(QuillonConvert, TagsAreCopiedUnlessNoTagsIsGiven) {
    fixtures::TempDir dir;
    fs::copy_file(fixtures::corpusDir() / "mp3/picard2015-musicbee.mp3", dir / "tagged.mp3");
    for (const bool noTags : {false, true}) {
        SCOPED_TRACE(noTags ? "--no-tags" : "default");
        std::vector<std::string> args = {"--format", "ogg", "--overwrite", "tagged.mp3"};
        if (noTags) {
            args.insert(args.begin(), "--no-tags");
        }
        const Outcome o = runConvert(args, dir.path());
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string output = (dir / "tagged.ogg").string();
        const TagLib::FileRef ref(output.c_str(), false);
        ASSERT_FALSE(ref.isNull());
        const TagLib::PropertyMap properties = ref.file()->properties();
        EXPECT_EQ(properties.contains("TITLE"), !noTags);
        EXPECT_EQ(properties.contains("ALBUM"), !noTags);
        std::string streams;
        fixtures::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                       "csv=p=0", output},
                      &streams);
        EXPECT_EQ(streams.find("video") != std::string::npos, !noTags) << streams;
    }
}

// Outputs of one batch never replace or skip each other: the later job takes the next free
// name, whatever the number of jobs at once; files from before the batch keep --overwrite's
// meaning.
TEST(QuillonConvert, OutputsOfOneBatchNeverCollide) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "a.mp3", 440.0, 0.5, 44100, 2, {"-c:a", "libmp3lame"});
    fixtures::makeTone(dir / "a.ogg", 660.0, 0.5, 44100, 2, {"-c:a", "libvorbis"});
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        for (bool overwrite : {false, true}) {
            fs::remove_all(dir / "o");
            fs::create_directory(dir / "o");
            std::vector<std::string> args = {"--jobs", jobs, "--out-dir", "o", "a.mp3", "a.ogg"};
            if (overwrite) {
                args.insert(args.begin(), "--overwrite");
            }
            const Outcome o = runConvert(args, dir.path());
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_NE(o.err.find("2 converted, 0 skipped"), std::string::npos) << o.err;
            EXPECT_NE(o.out.find((dir / "o/a.wav").string() + "\n"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find((dir / "o/a-CONVERTED.wav").string() + "\n"), std::string::npos)
                << o.out;
            const fixtures::Pcm first = fixtures::decode(dir / "o/a.wav");
            const fixtures::Pcm second = fixtures::decode(dir / "o/a-CONVERTED.wav");
            EXPECT_NEAR(fixtures::dominantFrequency(first.mono(), first.rate), 440.0, 3.0);
            EXPECT_NEAR(fixtures::dominantFrequency(second.mono(), second.rate), 660.0, 3.0);
        }
        // o/a.wav from the run before: skipped without --overwrite, and a.ogg still gets its
        // own name.
        std::ofstream(dir / "o/a.wav") << "old";
        fs::remove(dir / "o/a-CONVERTED.wav");
        const Outcome o =
            runConvert({"--jobs", jobs, "--out-dir", "o", "a.mp3", "a.ogg"}, dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find("1 converted, 1 skipped"), std::string::npos) << o.err;
        EXPECT_EQ(bytesOf(dir / "o/a.wav"), "old");
        EXPECT_TRUE(fs::exists(dir / "o/a-CONVERTED.wav"));
    }
}

// Names from a list file or standard input, one a line or NUL-ended, with the names given on
// the command line; each file converted once.
TEST(QuillonConvert, FilesFromAListOrStandardInput) {
    fixtures::TempDir dir;
    fs::create_directory(dir / "in");
    const std::vector<std::string> names = {"one.wav", "two words.wav", "line\nbreak.wav"};
    for (const auto& name : names) {
        fixtures::makeTone(dir / "in" / name, 440.0, 0.3);
    }
    std::ofstream(dir / "list.txt") << "in/one.wav\r\n\nin/two words.wav\n";
    {
        std::ofstream nul(dir / "list.nul", std::ios::binary);
        nul << "in/two words.wav" << '\0' << "in/line\nbreak.wav" << '\0';
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path input;
        std::vector<std::string> converted;
    };
    const Case cases[] = {
        {"lines from a file", {"--files-from", "list.txt"}, "/dev/null", {"one", "two words"}},
        {"NUL-ended from standard input, and a name given",
         {"--null", "--files-from", "-", "in/one.wav"},
         dir / "list.nul",
         {"one", "two words", "line\nbreak"}},
        {"the same file twice",
         {"--files-from", "list.txt", "in/one.wav"},
         "/dev/null",
         {"one", "two words"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--format", "ogg", "--out-dir", "out"});
        const Outcome o = runConvert(args, dir.path(), c.input);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find(std::to_string(c.converted.size()) + " converted"), std::string::npos)
            << o.err;
        // The names written, in the same form as the names read: with --null a name holding a
        // line end can be read back.
        const bool nul = std::find(c.args.begin(), c.args.end(), "--null") != c.args.end();
        for (const auto& stem : c.converted) {
            EXPECT_NEAR(fixtures::decode(dir / "out" / (stem + ".ogg")).seconds(), 0.3, 0.03)
                << stem;
            const std::string written =
                (dir / "out" / (stem + ".ogg")).string() + (nul ? '\0' : '\n');
            EXPECT_NE(o.out.find(written), std::string::npos) << stem;
        }
        EXPECT_EQ(static_cast<size_t>(std::count(o.out.begin(), o.out.end(), nul ? '\0' : '\n')),
                  c.converted.size())
            << o.out;
    }
}

// Two names of one file, a hard link or a symbolic link, are one job; the report names the
// second as the same file.
TEST(QuillonConvert, TwoNamesOfOneFileAreOneJob) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "a.wav", 440.0, 0.3);
    fs::create_hard_link(dir / "a.wav", dir / "hard.wav");
    fs::create_symlink("a.wav", dir / "soft.wav");
    fs::create_directory(dir / "out");
    const Outcome o = runConvert(
        {"--format", "ogg", "--out-dir", "out", "a.wav", "hard.wav", "soft.wav"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("1 converted"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, (dir / "out/a.ogg").string() + "\n");
    for (const char* second : {"hard.wav", "soft.wav"}) {
        EXPECT_NE(
            o.err.find((dir / second).string() + ": the same file as " + (dir / "a.wav").string()),
            std::string::npos)
            << o.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out/hard.ogg"));
    EXPECT_FALSE(fs::exists(dir / "out/soft.ogg"));
}

// An interrupt while several jobs run stops all of them: status 130, no partial output, no
// encoder left running.
TEST(QuillonConvert, InterruptStopsEveryRunningJob) {
    fixtures::TempDir dir;
    for (const char* name : {"1.wav", "2.wav", "3.wav"}) {
        fixtures::makeTone(dir / name, 440.0, 60.0);
    }
    const pid_t pid =
        startConvert({"--format", "mp3", "--jobs", "3", "1.wav", "2.wav", "3.wav"}, dir.path());
    ASSERT_GT(pid, 0);
    // Waits for the encoders however slowly the machine starts them (a minute at most).
    for (int i = 0; i < 12000 && processesMentioning(dir.path().string()) < 3; ++i) {
        usleep(5000);
    }
    EXPECT_EQ(processesMentioning(dir.path().string()), 3);  // one encoder per job
    kill(pid, SIGINT);
    const Outcome o = finishConvert(pid, dir.path());
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    EXPECT_EQ(processesMentioning(dir.path().string()), 0);
}

// Ctrl-C and SIGTERM do not wait for an encoder that takes no data (the watchdog would wait a
// minute): its process group is ended, the run exits with 130 and leaves no temporary file.
TEST(QuillonConvert, AnInterruptDoesNotWaitForAStuckEncoder) {
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "long.wav", 440.0, 20.0);
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    const fs::path started = dir / "started";
    std::ofstream(bin / "lame") << "#!/bin/sh\ntouch '" << started.string() << "'\nsleep 60\n";
    fs::permissions(bin / "lame", fs::perms::owner_all);
    const std::string normalPath = std::getenv("PATH");
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(started);
        setenv("PATH", (bin.string() + ":" + normalPath).c_str(), 1);
        const pid_t pid = startConvert({"--format", "mp3", "long.wav"}, dir.path());
        setenv("PATH", normalPath.c_str(), 1);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 2000 && !fs::exists(started); ++i) {
            usleep(5000);
        }
        ASSERT_TRUE(fs::exists(started));
        usleep(300000);  // the encoder's pipe and the queue fill up meanwhile
        kill(pid, signal);
        const auto sent = std::chrono::steady_clock::now();
        // A ceiling well under the watchdog's minute; the time taken is only reported.
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {
            usleep(10000);
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        RecordProperty(std::string("exit_after_") + strsignal(signal), std::to_string(seconds));
        const Outcome o = finishConvert(ended == pid ? -1 : pid, dir.path());
        ASSERT_EQ(ended, pid) << "still running 20 s after the signal";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130) << o.err;
        EXPECT_FALSE(fs::exists(dir / "long.mp3"));
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
        EXPECT_EQ(processesMentioning(bin.string()), 0);
    }
}

// A music library given as a folder, as a list from find, or file by file: outputs in the right
// folders below --out-dir (made when missing), the tracks of two albums never mixed.
TEST(QuillonConvert, FoldersKeepTheirTreeBelowTheOutputFolder) {
    fixtures::TempDir dir;
    fs::create_directory(dir / "lib");
    const fixtures::Library library = fixtures::makeLibrary(dir / "lib");
    std::string list;  // as "find lib -type f -print0" lists the tracks
    for (const std::string& track : library.tracks) {
        list += "lib/" + track + '\0';
    }
    std::ofstream(dir / "list", std::ios::binary) << list;
    const std::vector<std::string> tree = {
        "ArtistA/Album1/01 Intro.wav", "ArtistA/Album1/02 Song.wav", "ArtistB/Album2/01 Intro.wav",
        "ArtistB/Album2/02 Song.wav"};
    const std::vector<std::string> flat = {"01 Intro.wav", "02 Song.wav", "01 Intro-CONVERTED.wav",
                                           "02 Song-CONVERTED.wav"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const std::vector<std::string>& outputs;  // for library.tracks, in their order
    };
    const Case cases[] = {
        {"a folder", {"lib"}, tree},
        {"a folder, flat", {"--flat", "lib"}, flat},
        {"a list below --base", {"--base", "lib", "--null", "--files-from", "list"}, tree},
        {"a list", {"--null", "--files-from", "list"}, flat},
        {"file by file below --base",
         {"--base", "lib/", "lib/" + library.tracks[3], "lib/" + library.tracks[0]},
         tree},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder that does not exist yet, two levels deep.
        const std::string out = "out" + std::to_string(++run) + "/new";
        std::vector<std::string> args = {"--out-dir", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = runConvert(args, dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find("made the folder " + (dir / out).string()), std::string::npos)
            << o.err;
        size_t converted = 0;
        for (size_t t = 0; t < library.tracks.size(); ++t) {
            const fs::path output = dir / out / c.outputs[t];
            if (!fs::exists(output)) {
                continue;  // a track not named in this case
            }
            ++converted;
            // Each output holds its own track: the albums' tracks differ in length.
            EXPECT_NEAR(fixtures::decode(output).seconds(), library.seconds[t], 0.05) << output;
        }
        EXPECT_EQ(converted, c.args.back() == "lib" || c.args.back() == "list" ? 4u : 2u);
        // Nothing else was written: no hidden file, no temporary file, no folder of the loop.
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / out)) {
            files += e.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(files, converted);
    }
    // A folder holding nothing to convert is said so.
    fs::create_directory(dir / "empty");
    const Outcome empty = runConvert({"empty"}, dir.path());
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("empty: no audio file in this folder"), std::string::npos)
        << empty.err;
}
