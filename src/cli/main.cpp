// quillon-convert: the session of the window, driven from the command line: option parsing and
// the terminal report live here, the batch itself in session/Session.
//
// Threads: the main thread parses the options and runs a Qt event loop in which the session
// reports its jobs; the jobs themselves run on the batch runner's worker threads (see
// session/Session.h). SIGINT, SIGTERM and SIGHUP (the terminal closed) only
// set a flag, which a timer on the main thread reads and turns into a cancel of the batch.
#include <getopt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "audio/audio.h"
#include "convert/core/BatchRunner.h"
#include "convert/core/Conversion.h"
#include "convert/core/OutputNaming.h"
#include "session/Session.h"
#include "settings/core/FormatRules.h"
#include "sources/core/FolderScan.h"
#include "util/Duration.h"

namespace {

using namespace quillon::convert;
using quillon::session::Session;
using quillon::session::summaryText;
namespace rules = quillon::settings;

// The statuses run() and main return. kExitFailed covers a failed job and also an output folder
// that could not be made; kExitUsage is returned before a session exists, so no job has run then.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// 128 plus 2, the number of SIGINT, which is how shells report a program ended by Ctrl-C. SIGTERM
// and SIGHUP give the same status, because the flag below does not record which signal came.
constexpr int kExitInterrupted = 130;
// Upper bound of --jobs. The lower bound is 1, so the 0 in Options::jobs can only mean that the
// option was not given.
constexpr int kMaxJobs = 256;

// The only state shared with the signal handler, hence the type the language allows a handler to
// store to. It is never set back to 0, so run() can still read it after the event loop to choose
// the summary and the exit status.
volatile std::sig_atomic_t interrupted = 0;

// Only stores the flag: Qt calls, allocation and stdio are not allowed inside a signal handler. A
// second signal stores the same 1 again and changes nothing.
extern "C" void onSignal(int) {
    interrupted = 1;
}

// Filled in three steps by parseOptions: the table's apply functions store what was typed,
// checkOptions adds the defaults that depend on the format, uniqueFiles adds the files. The
// optionals keep "not given" apart from a value equal to the default, so --quality 3 is refused
// for mp3 although 3 is also the default.
struct Options {
    OutputFormat format = OutputFormat::Wav;
    // Holds a value once checkOptions has run, as does channels; the code after it dereferences
    // both without asking.
    std::optional<int> rate;  // Hz, 0 for the source's; the default depends on the format
    std::optional<int> channels;
    std::optional<int> bitrateKbps;
    std::optional<int> quality;
    std::optional<int> bits;  // 16, 24, 0 for the source's
    std::optional<int> compression;
    int tempo = 100;
    int key = 0;
    int cents = 0;
    std::optional<double> start;
    std::optional<double> end;
    // Besides the output folder it holds `bases`, a map from a file's absolute path to the folder
    // below which its own folders are kept. uniqueFiles fills the map and run() hands each entry
    // to the session.
    OutputPlace place;
    bool flat = false;
    QString base;  // --base, clean and absolute
    bool overwrite = false;
    bool copyTags = true;
    int jobs = 0;  // 0: one per core
    // Only the names of the lists are kept while the options are scanned. The lists are read
    // afterwards, so --null works before or after --files-from.
    QStringList filesFrom;
    bool nullSeparated = false;
    bool loudnessTable = false;  // --report
    // --normalize, --true-peak, --replaygain
    std::optional<double> normalizeLufs;
    std::optional<double> truePeakDbtp;
    quillon::convert::ReplayGainMode replayGain = quillon::convert::ReplayGainMode::Auto;
    // The part filter (--channels-of, --tone) and the stretch engine (--quality-stretch).
    int partChannels = BASS_FX_PART_BOTH;
    // In the order BASS, MID, TREBLE; settingsFrom copies the elements by position.
    std::array<int, 3> tone = {0, 0, 0};
    bool highQualityStretch = false;
    bool help = false;
    QStringList files;
    // Names given for a file that another name given before already stands for: {name, first}.
    QList<QPair<QString, QString>> sameFiles;
    // Folders given that hold no file to convert.
    QStringList emptyFolders;
};

// Ends the parsing from any depth: the value parsers, the apply functions, checkOptions and the
// file lists throw it, and main catches it, prints it and returns kExitUsage.
class UsageError {
public:
    // The message carries neither the program's name nor a line end; main adds both.
    explicit UsageError(QString message) : message(std::move(message)) {}
    QString message;
};

// Adds no line end, because the progress block sends cursor sequences through here too. The flush
// puts the text out before anything written to standard output next, which may be the same
// terminal.
void printErr(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Base 10 is fixed, so "010" is 10 and "0x10" is refused. Empty text and numbers too large for an
// int fail the conversion as well and get the same message.
int parseInt(const QString& option, const QString& value) {
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    if (!ok) {
        throw UsageError(QStringLiteral("--%1: \"%2\" is not a whole number").arg(option, value));
    }
    return n;
}

// Both bounds are allowed values: --quality with -1..10 takes -1 and 10 and refuses 11. The
// message shows the value as it was typed.
int intInRange(const QString& option, const QString& value, int low, int high) {
    const int n = parseInt(option, value);
    if (n < low || n > high) {
        throw UsageError(QStringLiteral("--%1 must be between %2 and %3, not %4")
                             .arg(option)
                             .arg(low)
                             .arg(high)
                             .arg(value));
    }
    return n;
}

// Turns the optional result of ParseTimeSeconds into a plain number or a UsageError. With the form
// shown in the help, 1:02.5 is 60 + 2.5 = 62.5 seconds.
double timeValue(const QString& option, const QString& value) {
    const std::optional<double> seconds = ParseTimeSeconds(value);
    if (!seconds) {
        throw UsageError(QStringLiteral("--%1: \"%2\" is not a time (seconds, M:SS or H:MM:SS)")
                             .arg(option, value));
    }
    return *seconds;
}

// A level in dB (LUFS, dBTP): a decimal number within low..high.
double levelInRange(const QString& option, const QString& value, double low, double high) {
    bool ok = false;
    const double level = value.toDouble(&ok);
    if (!ok || !std::isfinite(level)) {
        throw UsageError(QStringLiteral("--%1: \"%2\" is not a number").arg(option, value));
    }
    if (level < low || level > high) {
        throw UsageError(QStringLiteral("--%1 must be between %2 and %3, not %4")
                             .arg(option)
                             .arg(low)
                             .arg(high)
                             .arg(value));
    }
    return level;
}

// A template because the lists come in several shapes: the table of sample rates, a span of bit
// rates and a QList of bit rates.
template <typename Numbers>
QString joinNumbers(const Numbers& numbers) {
    QStringList parts;
    for (int n : numbers) {
        parts << QString::number(n);
    }
    return parts.join(QStringLiteral(", "));
}

// Every option as data: its names, the name of its value (none for a switch), its text in
// --help (and so in the man page, which is made from --help), and what it does to the options.
// Values are read in the order given on the command line; the checks that tie options together
// run afterwards (checkOptions), so the order of the options on the command line does not matter.
struct OptionSpec {
    // Without dashes: names[0] becomes getopt's long name and names[1], when there is one, must be
    // a single letter, as it is compared with the character getopt returns.
    QStringList names;  // the long name, and a one-letter one if any
    // Being null decides three things: getopt expects no argument, the help shows no value, and
    // giving the option twice is accepted.
    const char* valueName = nullptr;
    const char* help;  // one paragraph, wrapped when printed
    // Gets an empty string for a switch. It should judge its own value alone, because the other
    // options may not have been read yet.
    std::function<void(Options&, const QString&)> apply;
    // Without this, an option that takes a value is refused the second time. A switch needs no
    // such rule, since applying it twice leaves the same result.
    bool repeatable = false;
};

// Built on the first call and then kept for the whole run. parseOptions uses an entry's position
// as its getopt value and its address as a key, so both must stay the same while the options are
// scanned.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {{"format"},
         "wav|mp3|wma|ogg|flac|opus|m4a",
         "output format (default wav); opus is Ogg Opus, m4a is AAC in MP4",
         [](Options& o, const QString& v) {
             // Any mix of upper and lower case is accepted: "MP3" becomes "mp3" and reaches
             // parseFormatName as "Mp3", "m4a" as "M4a".
             const QString name = v.toLower();
             const auto parsed = parseFormatName(name.left(1).toUpper() + name.mid(1));
             if (!parsed) {
                 throw UsageError(QStringLiteral("--format must be wav, mp3, wma, ogg, flac, opus "
                                                 "or m4a, not \"%1\"")
                                      .arg(v));
             }
             o.format = *parsed;
         }},
        {{"rate"},
         "HZ|source",
         "48000, 44100, 32000, 22050, 16000, 11025 or 8000, or source: the source's own rate "
         "(mp3: the nearest rate lame takes) (default 44100; flac: source; opus is always "
         "48000)",
         [](Options& o, const QString& v) {
             // 0 stands for the source's rate from here on; checkOptions and settingsFrom both
             // test for it.
             if (v == QLatin1String("source")) {
                 o.rate = 0;
                 return;
             }
             o.rate = parseInt(QStringLiteral("rate"), v);
             // Only listed rates get through, so settingsFrom can later search the same list for
             // the index without handling a miss.
             if (std::find(std::begin(rules::kSampleRates), std::end(rules::kSampleRates),
                           *o.rate) == std::end(rules::kSampleRates)) {
                 throw UsageError(QStringLiteral("--rate must be one of %1 or source, not %2")
                                      .arg(joinNumbers(rules::kSampleRates), v));
             }
         }},
        {{"bits"},
         "16|24|source",
         "wav and flac sample size; source: 24 when the source has more than 16 bits, else "
         "16 (default: wav 16, flac source)",
         [](Options& o, const QString& v) {
             // Stored as 0, which is distinct from an unset optional: 0 is an explicit wish for
             // the source's size and is refused for formats other than wav and flac.
             if (v == QLatin1String("source")) {
                 o.bits = 0;
                 return;
             }
             const int bits = parseInt(QStringLiteral("bits"), v);
             if (bits != 16 && bits != 24) {
                 throw UsageError(QStringLiteral("--bits must be 16, 24 or source, not %1").arg(v));
             }
             o.bits = bits;
         }},
        {{"compression"},
         "0..8",
         "flac compression level, 0 (fastest) .. 8 (smallest), default 5",
         [](Options& o, const QString& v) {
             o.compression = intInRange(QStringLiteral("compression"), v, 0, 8);
         }},
        {{"channels"},
         "1|2",
         "mono or stereo (default 2; WMA at 11025 Hz is mono)",
         [](Options& o, const QString& v) {
             o.channels = intInRange(QStringLiteral("channels"), v, 1, 2);
         }},
        {{"bitrate"},
         "KBPS",
         "mp3: 320..32 (32000 Hz and up), 160..8 (below); wma: a rate the encoder offers; "
         "opus: 256..6 per channel pair; m4a: 320..64 (default: mp3 128, wma the highest "
         "offered, opus 128, m4a 192)",
         [](Options& o, const QString& v) {
             // Only tested for being a number. Which bit rates exist depends on the format, the
             // rate and the channels, which may still follow on the command line, so checkOptions
             // compares it with the offered list.
             o.bitrateKbps = parseInt(QStringLiteral("bitrate"), v);
         }},
        {{"quality"},
         "Q",
         "ogg quality, -1 (very low) .. 10 (very high), default 3",
         [](Options& o, const QString& v) {
             o.quality = intInRange(QStringLiteral("quality"), v, -1, 10);
         }},
        {{"tempo"},
         "PERCENT",
         "25..200, pitch kept (default 100)",
         [](Options& o, const QString& v) {
             o.tempo = intInRange(QStringLiteral("tempo"), v, 25, 200);
         }},
        {{"key"},
         "SEMITONES",
         "-12..12, speed kept (default 0)",
         [](Options& o, const QString& v) {
             o.key = intInRange(QStringLiteral("key"), v, -12, 12);
         }},
        {{"out-dir"},
         "DIR",
         "write every output into DIR, made with its parents when missing (default: beside "
         "each source); the files of a folder given keep their folders below it",
         [](Options& o, const QString& v) {
             // A missing folder is accepted, since run() makes it; only an empty name or something
             // that exists and is not a folder is refused.
             if (v.isEmpty() || (QFileInfo::exists(v) && !QFileInfo(v).isDir())) {
                 throw UsageError(QStringLiteral("--out-dir \"%1\" is not a folder").arg(v));
             }
             o.place.otherFolder = true;
             // Made absolute and clean at once, so the later steps do not depend on the form in
             // which the folder was typed.
             o.place.folder = QDir::cleanPath(QFileInfo(v).absoluteFilePath());
         }},
        {{"flat"},
         nullptr,
         "with --out-dir: every output straight into DIR, also those of a folder given",
         [](Options& o, const QString&) { o.flat = true; }},
        {{"base"},
         "BASE",
         "with --out-dir: files named one by one (or in --files-from) below BASE keep their "
         "folders below it in DIR",
         [](Options& o, const QString& v) {
             // Unlike --out-dir, this folder must exist already, because it describes where the
             // sources are.
             if (v.isEmpty() || !QFileInfo(v).isDir()) {
                 throw UsageError(QStringLiteral("--base \"%1\" is not a folder").arg(v));
             }
             o.base = QDir::cleanPath(QFileInfo(v).absoluteFilePath());
         }},
        {{"overwrite"},
         nullptr,
         "replace outputs that existed before the batch (default: skip them)",
         [](Options& o, const QString&) { o.overwrite = true; }},
        {{"no-tags"},
         nullptr,
         "leave outputs without the source's tags and cover art (default: copied)",
         [](Options& o, const QString&) { o.copyTags = false; }},
        {{"jobs", "j"},
         "N",
         "convert up to N files at once (default: one per core)",
         [](Options& o, const QString& v) {
             o.jobs = intInRange(QStringLiteral("jobs"), v, 1, kMaxJobs);
         }},
        {{"files-from"},
         "FILE",
         "also convert the files named in FILE, one a line (- reads standard input)",
         [](Options& o, const QString& v) { o.filesFrom << v; },
         true},
        {{"null"},
         nullptr,
         "names in --files-from, and the output names printed, end with a NUL byte, not a "
         "line end",
         [](Options& o, const QString&) { o.nullSeparated = true; }},
        {{"report"},
         nullptr,
         "after the batch, list every output's loudness (LUFS), loudness range (LU), true peak "
         "(dBTP) and clipped samples in a table on standard error",
         [](Options& o, const QString&) { o.loudnessTable = true; }},
        // Loudness
        {{"normalize"},
         "LUFS",
         "bring every output to this integrated loudness, e.g. -14, -16, -18 or -23 (between "
         "-50 and 0), measured on the source in a first pass; the true peak is then limited "
         "too, at -1 dBTP unless --true-peak says otherwise (default: the level is kept)",
         [](Options& o, const QString& v) {
             o.normalizeLufs = levelInRange(QStringLiteral("normalize"), v, -50.0, 0.0);
         }},
        {{"true-peak"},
         "DBTP",
         "hold every output's true peak at or below DBTP (between -20 and 0, e.g. -1); below "
         "it the samples stay exactly as they are (default: no limit)",
         [](Options& o, const QString& v) {
             o.truePeakDbtp = levelInRange(QStringLiteral("true-peak"), v, -20.0, 0.0);
         }},
        {{"replaygain"},
         "track|album|auto|off",
         "ReplayGain tags computed from each output (R128 gain for opus): track, or album "
         "too for the outputs of one album in one folder; auto writes the track's when the "
         "source's tags are copied and held loudness values (default auto)",
         [](Options& o, const QString& v) {
             using quillon::convert::ReplayGainMode;
             // The lookup is exact, so "Track" is refused, whereas --format ignores case.
             static const QMap<QString, ReplayGainMode> modes = {
                 {QStringLiteral("track"), ReplayGainMode::Track},
                 {QStringLiteral("album"), ReplayGainMode::Album},
                 {QStringLiteral("auto"), ReplayGainMode::Auto},
                 {QStringLiteral("off"), ReplayGainMode::Off}};
             if (!modes.contains(v)) {
                 throw UsageError(
                     QStringLiteral("--replaygain must be track, album, auto or off, not \"%1\"")
                         .arg(v));
             }
             o.replayGain = modes.value(v);
         }},
        {{"help", "h"},
         nullptr,
         "show this help",
         [](Options& o, const QString&) { o.help = true; }},
        // Answered in main before anything else is read; listed here for --help.
        {{"version"}, nullptr, "show the version", [](Options&, const QString&) {}},
        {{"cents"},
         "CENTS",
         "-50..50: fine tuning on top of --key, e.g. to match a recording not tuned to "
         "A = 440 Hz (default 0)",
         [](Options& o, const QString& v) {
             // Kept apart from the key and added to it in effect: --key 2 --cents -30 is a shift
             // of 1.7 semitones.
             o.cents = intInRange(QStringLiteral("cents"), v, -50, 50);
         }},
        {{"start"},
         "TIME",
         "convert from this point of each source on (seconds, or M:SS, H:MM:SS, with a "
         "fraction: 1:02.5)",
         [](Options& o, const QString& v) { o.start = timeValue(QStringLiteral("start"), v); }},
        {{"end"},
         "TIME",
         "convert up to this point of each source (default: its end); the output holds the "
         "part from --start to --end at --tempo",
         [](Options& o, const QString& v) { o.end = timeValue(QStringLiteral("end"), v); }},
        {{"channels-of"},
         "left|right|centre-out|centre-only",
         "hear one part: the left or the right channel in both, the centre taken out (what "
         "both channels share, the voice as a rule; the bass below about 120 Hz stays) or the "
         "centre alone; before --tempo and --key",
         [](Options& o, const QString& v) {
             static const QStringList names = {QStringLiteral("left"), QStringLiteral("right"),
                                               QStringLiteral("centre-out"),
                                               QStringLiteral("centre-only")};
             // The position in `names` is the result: it is added to BASS_FX_PART_LEFT, so "left"
             // gives that constant itself and "centre-only" gives it plus 3. The list must
             // therefore keep the order of the constants.
             const auto index = names.indexOf(v);
             if (index < 0) {
                 throw UsageError(QStringLiteral("--channels-of must be left, right, centre-out "
                                                 "or centre-only, not \"%1\"")
                                      .arg(v));
             }
             o.partChannels = static_cast<int>(BASS_FX_PART_LEFT + index);
         }},
        {{"tone"},
         "BASS,MID,TREBLE",
         "tone control in dB at 100 Hz, 1 kHz and 8 kHz, each -24..12, e.g. 6,-12,-18 for a "
         "bass line; before --tempo and --key",
         [](Options& o, const QString& v) {
             // Empty parts are kept: "6,,3" has three parts and fails on the empty one below,
             // while "6,-12" has two and fails on the count.
             const QStringList parts = v.split(QLatin1Char(','));
             // Builds the one message that all the refusals share; each caller throws the result
             // itself.
             const auto bad = [&v] {
                 return UsageError(QStringLiteral("--tone takes three whole numbers of dB, "
                                                  "BASS,MID,TREBLE, each -24..12, not \"%1\"")
                                       .arg(v));
             };
             if (parts.size() != 3) {
                 throw bad();
             }
             for (int i = 0; i < 3; ++i) {
                 bool ok = false;
                 // Trimming lets a quoted "6, -12, -18" through with its blanks.
                 const int db = parts[i].trimmed().toInt(&ok, 10);
                 if (!ok || db < -24 || db > 12) {
                     throw bad();
                 }
                 o.tone[static_cast<size_t>(i)] = db;
             }
         }},
        {{"quality-stretch"},
         "fast|high",
         "the engine for --tempo and --key: fast (SoundTouch, the default) or high (Rubber "
         "Band R3: cleaner when slowed down, a voice's formants kept when the key moves; "
         "several times slower)",
         [](Options& o, const QString& v) {
             // Both words are tested, so a misspelt engine is an error and does not silently
             // select the fast one.
             if (v != QLatin1String("fast") && v != QLatin1String("high")) {
                 throw UsageError(
                     QStringLiteral("--quality-stretch must be fast or high, not \"%1\"").arg(v));
             }
             o.highQualityStretch = v == QLatin1String("high");
         }},
    };
    return table;
}

// Words of `text` in lines of at most `width` columns, each line indented by `indent`.
QString wrapped(const QString& text, int width, int indent = 0) {
    QString out;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. With indent 28 and width 79, a line holds up to 51
        // characters of text. A word longer than that is not broken: on an empty line it is placed
        // whatever its length.
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
            out += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line is still pending when the words run out. Text without words leaves it empty
    // and gives an empty result.
    if (!line.isEmpty()) {
        out += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
    }
    return out;
}

// Within 80 columns, as a terminal shows it. The build makes the man page's OPTIONS from the
// "Options:" block (cmake/ManPage.cmake): an option's head, then its text from column kColumn.
QString helpText() {
    constexpr int kWidth = 79;
    constexpr int kColumn = 28;
    QString text = QStringLiteral(
        "Usage: quillon-convert [OPTION]... FILE|FOLDER...\n"
        "Converts audio files to WAV, MP3, WMA, Ogg Vorbis, FLAC, Opus or M4A (AAC),\n"
        "optionally changing their tempo and key.\n"
        "\n"
        "Options:\n");
    // Options appear in the order of the table, so moving an entry there moves it in the help.
    for (const OptionSpec& option : optionTable()) {
        QString head = QStringLiteral("  ");
        if (option.names.size() > 1) {
            head += QStringLiteral("-%1, ").arg(option.names[1]);
        }
        head += QStringLiteral("--") + option.names[0];
        if (option.valueName != nullptr) {
            head += QLatin1Char(' ') + QLatin1String(option.valueName);
        }
        QString body = wrapped(QString::fromUtf8(option.help), kWidth, kColumn);
        // The body starts with 28 blanks, and the head takes the place of the first ones: "
        // --tempo PERCENT" replaces 17. A head of up to 26 characters leaves at least two blanks
        // before the text; a longer one gets a line of its own and the body stays as it is.
        if (head.size() < kColumn - 1) {
            body.replace(0, head.size(), head);
        } else {
            body.prepend(head + QLatin1Char('\n'));
        }
        text += body;
    }
    const char* const paragraphs[] = {
        "A FOLDER stands for every audio file below it, in its folders too, in the order of "
        "their paths; hidden files and folders (names starting with \".\") are left out, and "
        "a folder reached twice through symbolic links is searched once. A file of a folder "
        "keeps its path below that folder in --out-dir (lib/A/B/01.flac gives DIR/A/B/01.wav) "
        "unless --flat is given; --base does the same for files named one by one. Folders are "
        "made as needed. Files named one by one are taken whatever their extension.",
        "An output is named after its source with the new extension. When that would name one "
        "of the given files, or the output of a file before it in the batch (a.mp3 and a.ogg "
        "both to a.wav), \"-CONVERTED\" is added before the extension, then \"-CONVERTED-2\" and "
        "so on. Names are decided in the order the files are given, before any job starts, so "
        "they are the same for any --jobs. Sources are never changed. Two names of one file (a "
        "hard or symbolic link) are one job.",
        "Each output is written to a hidden temporary file (.quillon-*.part) in its folder and "
        "gets its name only when everything is in it (tags too) and it reads back whole with the "
        "length it was given, so a name that exists holds a complete file. A full disk fails the "
        "job with \"the disk is full\"; a missing encoder is named with the package that "
        "provides it.",
        "Ctrl-C, SIGTERM or SIGHUP (closing the terminal) stop the batch at once (a running "
        "encoder gets SIGTERM, then SIGKILL 2 s later), keep the finished outputs and remove "
        "those in progress. A temporary file is locked while its job writes it; one that a "
        "killed run left behind is unlocked, and the next batch that writes into its folder "
        "removes it. A source that changes while it is converted fails its job; one that holds "
        "much less audio than its header announces is converted, with a warning.",
        "Progress goes to standard error (a line per running job on a terminal), the path of "
        "every output written to standard output as each job ends.",
        "Exit status: 0 when every job succeeded (skipped outputs included), 1 when a job "
        "failed, 2 for bad options, 130 when interrupted.",
    };
    // Each paragraph begins with an empty line, which also separates the first one from the option
    // list.
    for (const char* paragraph : paragraphs) {
        text += QLatin1Char('\n') + wrapped(QString::fromUtf8(paragraph), kWidth);
    }
    return text;
}

// The names in a --files-from list: one a line (an empty line names nothing), or each ended
// by a NUL byte.
QStringList readFileList(const QString& from, bool nullSeparated) {
    QFile file;
    bool opened = false;
    if (from == QLatin1String("-")) {
        // Reads through the C stream the process already has. A file really called "-" can still
        // be named as "./-".
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(from);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        throw UsageError(QStringLiteral("--files-from: \"%1\" cannot be read").arg(from));
    }
    // The whole list is read to its end before any job starts, so a program piping names in has to
    // finish first.
    const QByteArray bytes = file.readAll();
    QStringList names;
    // A list that ends with its separator gives an empty last part: "a\nb\n" splits into "a", "b"
    // and "". The test for empty names below drops it, as it drops blank lines.
    for (const QByteArray& part : bytes.split(nullSeparated ? '\0' : '\n')) {
        QByteArray name = part;
        // Takes lists with CR LF line ends. With --null the bytes are left alone, since a carriage
        // return may then belong to the name.
        if (!nullSeparated && name.endsWith('\r')) {
            name.chop(1);
        }
        if (!name.isEmpty()) {
            // Decoded as a file name, the counterpart of the encodeName that uniqueFiles applies
            // before its stat call.
            names << QFile::decodeName(name);
        }
    }
    return names;
}

// Ties between options, and the defaults that depend on others.
void checkOptions(Options& o) {
    const bool isWma = o.format == OutputFormat::Wma;
    // --rate source is let through for opus as 0; only another explicit rate is refused.
    if (o.format == OutputFormat::Opus && o.rate && *o.rate != 0 && *o.rate != 48000) {
        throw UsageError(QStringLiteral("opus is always 48000 Hz (--rate %1)").arg(*o.rate));
    }
    // Must come before everything below: the WMA channel rule and the bit rate lists read *o.rate.
    if (!o.rate) {
        o.rate = o.format == OutputFormat::Flac   ? 0
                 : o.format == OutputFormat::Opus ? 48000
                                                  : 44100;
    }
    // The optional is tested, not its value, so --bits source is refused for mp3 too.
    if (o.bits && o.format != OutputFormat::Wav && o.format != OutputFormat::Flac) {
        throw UsageError(QStringLiteral("--bits applies to wav and flac only"));
    }
    if (o.compression && o.format != OutputFormat::Flac) {
        throw UsageError(QStringLiteral("--compression applies to flac only"));
    }
    if (isWma) {
        const std::optional<int> only = rules::wmaOnlyChannels(*o.rate);
        if (o.channels && only && *o.channels != *only) {
            throw UsageError(
                QStringLiteral("WMA at %1 Hz is %2 only (--channels %3)")
                    .arg(*o.rate)
                    .arg(*only == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"))
                    .arg(*only));
        }
        // A rate that exists in one layout only sets the channels itself when --channels is
        // absent: for WMA at 11025 Hz this gives 1. It has to run before the general default,
        // which would otherwise fill in 2.
        if (!o.channels && only) {
            o.channels = only;
        }
    }
    // From here on the channels are known, which the WMA bit rate list below needs.
    if (!o.channels) {
        o.channels = 2;
    }
    if (o.bitrateKbps) {
        if (o.format != OutputFormat::Mp3 && !isWma && o.format != OutputFormat::Opus &&
            o.format != OutputFormat::M4a) {
            throw UsageError(QStringLiteral("--bitrate applies to mp3, wma, opus and m4a only"));
        }
        // A span lets the fixed lists and the one computed for mp3 go through the same check. The
        // message names every rate offered, so the user can pick one.
        const auto check = [&o](std::span<const int> offered, const QString& name) {
            if (std::find(offered.begin(), offered.end(), *o.bitrateKbps) == offered.end()) {
                throw UsageError(QStringLiteral("--bitrate for %1 must be one of %2")
                                     .arg(name, joinNumbers(offered)));
            }
        };
        if (o.format == OutputFormat::Opus) {
            check(rules::kOpusBitrates, QStringLiteral("opus"));
        } else if (o.format == OutputFormat::M4a) {
            check(rules::kM4aBitrates, QStringLiteral("m4a"));
        } else if (o.format == OutputFormat::Mp3) {
            // The mp3 list depends on the rate, and 0 asks for the list that holds at the source's
            // rate.
            check(rules::mp3Bitrates(*o.rate), *o.rate == 0
                                                   ? QStringLiteral("mp3 at the source's rate")
                                                   : QStringLiteral("mp3 at %1 Hz").arg(*o.rate));
        } else {
            // "Same as source" offers the bit rates of 44100 Hz.
            const int rate = *o.rate == 0 ? 44100 : *o.rate;
            const QList<int> offered = rules::wmaBitrates(rate, *o.channels);
            // An empty list means that no WMA bit rates are known here, so there is nothing to
            // compare with and the value is accepted.
            if (!offered.isEmpty() && !offered.contains(*o.bitrateKbps)) {
                throw UsageError(QStringLiteral("--bitrate for wma at %1 Hz, %2 channel(s) must "
                                                "be one of %3")
                                     .arg(rate)
                                     .arg(*o.channels)
                                     .arg(joinNumbers(offered)));
            }
        }
    }
    if (o.quality && o.format != OutputFormat::Ogg) {
        throw UsageError(QStringLiteral("--quality applies to ogg only"));
    }
    // Equal times are refused as well, since the part between them would be empty. With only one
    // of the two given there is nothing to compare.
    if (o.start && o.end && *o.end <= *o.start) {
        throw UsageError(QStringLiteral("--end must lie after --start"));
    }
}

// Absolute, clean paths in the order given, each file once: the same file under two spellings
// (a link, "..") is converted once, and a second name of it (a hard or symbolic link) goes into
// `sameFiles` with the name it was first given by. A folder gives the files below it
// (findAudioFiles), which keep their path below it unless `o.flat`; a file named by itself keeps
// its path below --base.
QStringList uniqueFiles(const QStringList& given, Options& o) {
    // Works in two passes: the first turns the arguments into a flat list of paths and notes their
    // bases, the second drops duplicates from that list. Duplicates can therefore be found between
    // folders and files named one by one.
    QList<QPair<QString, QString>>& sameFiles = o.sameFiles;
    QStringList named;
    for (const QString& file : given) {
        if (file.isEmpty()) {
            throw UsageError(QStringLiteral("an empty file name was given"));
        }
        // cleanPath works on the text alone: it removes "." and ".." and double slashes but does
        // not follow links. Two names joined by a link still differ here and are matched by the
        // second pass.
        const QString absolute = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        // True for a missing file too. It stays in the list as a file rather than being dropped
        // here.
        if (!QFileInfo(absolute).isDir()) {
            named << absolute;
            if (!o.base.isEmpty()) {
                // insert replaces what a folder given earlier may have noted for this path, and a
                // folder given later leaves an existing entry alone, so --base wins in either
                // order.
                o.place.bases.insert(absolute, o.base);
            }
            continue;
        }
        const QStringList found = findAudioFiles(absolute);
        if (found.isEmpty()) {
            // Keeps the name as it was typed, for the message in parseOptions.
            o.emptyFolders << file;
        }
        for (const QString& below : found) {
            named << below;
            // The first folder that gives a file decides where its output goes.
            if (!o.flat && !o.place.bases.contains(below)) {
                o.place.bases.insert(below, absolute);
            }
        }
    }
    QStringList files;
    QSet<QString> spellings;
    std::map<std::pair<dev_t, ino_t>, QString> identities;
    for (const QString& absolute : named) {
        // The cheap test first, which also catches repeats of a path that stat cannot read.
        if (spellings.contains(absolute)) {
            continue;
        }
        spellings.insert(absolute);
        struct stat st;
        // stat follows symbolic links, so a link has the device and inode of its target, and hard
        // links share theirs anyway. When stat fails there is no identity to compare, and the file
        // is kept.
        if (::stat(QFile::encodeName(absolute).constData(), &st) == 0) {
            // try_emplace leaves an existing entry as it is, so the first name stays the one that
            // is converted. Given a.flac and then its hard link b.flac, `sameFiles` gets {b.flac,
            // a.flac} and only a.flac is a job.
            const auto [first, added] = identities.try_emplace({st.st_dev, st.st_ino}, absolute);
            if (!added) {
                sameFiles.append({absolute, first->second});
                continue;
            }
        }
        // The order of the arguments survives both passes; output names are settled in this order.
        files << absolute;
    }
    return files;
}

// The options as GNU programs read them (getopt_long_only): "--jobs=4", "--jobs 4", "-j4",
// "-j 4", a long name with one dash ("-jobs 4") or shortened while it is unambiguous
// ("--over"), options and files in any order, and "--" before files whose names start with a
// dash. getopt itself reports what it refuses, as "quillon-convert: unrecognized option ...";
// then the result is nullopt.
std::optional<Options> parseOptions(int argc, char* argv[]) {
    Options o;
    const auto& table = optionTable();
    std::vector<option> longOptions;
    std::string shortOptions;
    // Above every character code, so a value from a long option cannot be taken for a letter: 'j'
    // is 106, while the first table entry returns 256.
    constexpr int kLongBase = 0x100;  // getopt's value for table entry i: kLongBase + i
    for (size_t i = 0; i < table.size(); ++i) {
        const OptionSpec& entry = table[i];
        // Whether a value follows is read from the table, so the help and the parsing cannot
        // disagree about it.
        const int argument = entry.valueName != nullptr ? required_argument : no_argument;
        longOptions.push_back(option{nullptr, argument, nullptr, kLongBase + static_cast<int>(i)});
        if (entry.names.size() > 1) {
            // A letter followed by a colon takes a value; with -j and -h from the table the string
            // becomes "j:h".
            shortOptions += entry.names[1].toStdString();
            if (argument == required_argument) {
                shortOptions += ':';
            }
        }
    }
    // The names must outlive the parsing.
    std::vector<std::string> longNames;
    // Keeps the strings where they are while the vector fills. A reallocation would move them, and
    // a short string holds its characters inside itself, so the pointers already stored in
    // longOptions would dangle.
    longNames.reserve(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        longNames.push_back(table[i].names[0].toStdString());
        longOptions[i].name = longNames.back().c_str();
    }
    // getopt finds the end of the table by this entry of zeros.
    longOptions.push_back(option{nullptr, 0, nullptr, 0});

    // getopt reorders its array and names the program after its first entry in messages.
    std::vector<char*> args(argv, argv + argc);
    // An array rather than a literal, because getopt's argument list is made of pointers to
    // non-const characters. Only the copy in `args` is changed, so main's argv keeps its order.
    static char name[] = "quillon-convert";
    args[0] = name;
    // Restores the null pointer that ends an argv, which the copy of argc entries left out.
    args.push_back(nullptr);
    // For glibc, 0 rather than 1 also resets the scanner's internal state.
    optind = 0;  // a fresh scan
    opterr = 1;
    std::map<const OptionSpec*, int> seen;
    for (;;) {
        const int got =
            getopt_long_only(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (got == -1) {
            break;
        }
        // An unknown or ambiguous option or a missing value. getopt has already printed the reason
        // because opterr is 1, so nothing more is said here.
        if (got == '?' || got == ':') {
            return std::nullopt;
        }
        const OptionSpec* entry = nullptr;
        // Long options carry their table index: 0x100 + 3 leads to table[3]. A letter has no index
        // and is searched for in the table.
        if (got >= kLongBase) {
            entry = &table[static_cast<size_t>(got - kLongBase)];
        } else {
            for (const OptionSpec& candidate : table) {
                if (candidate.names.size() > 1 && candidate.names[1] == QChar(got)) {
                    entry = &candidate;
                }
            }
        }
        // A repeated value is an error rather than "the last one wins". The count is per table
        // entry, so "-j 4 --jobs 8" is caught too.
        if (++seen[entry] > 1 && !entry->repeatable && entry->valueName != nullptr) {
            throw UsageError(QStringLiteral("--%1 is given more than once").arg(entry->names[0]));
        }
        // optarg is null for a switch, which then receives an empty string.
        entry->apply(o, optarg != nullptr ? QString::fromLocal8Bit(optarg) : QString());
        // Leaves before the checks and the file list, so --help works without any file. Options
        // before it have been applied already, and a bad value among them is reported first.
        if (o.help) {
            return o;
        }
    }
    // getopt moved the arguments that are not options to the end of `args` while it scanned; they
    // start at optind, in the order they were given.
    QStringList positional;
    for (int i = optind; i < argc; ++i) {
        positional << QFile::decodeName(args[static_cast<size_t>(i)]);
    }
    // Runs before the lists are read, so a wrong combination of options is reported without
    // waiting for names on standard input.
    checkOptions(o);
    for (const QString& from : o.filesFrom) {
        // Names from lists follow those on the command line, whatever the order there. This
        // decides which of two names for one file counts as the first.
        positional += readFileList(from, o.nullSeparated);
    }
    if (o.nullSeparated && o.filesFrom.isEmpty()) {
        throw UsageError(QStringLiteral("--null applies to --files-from only"));
    }
    if (!o.place.otherFolder && (o.flat || !o.base.isEmpty())) {
        throw UsageError(QStringLiteral("--%1 applies to --out-dir only")
                             .arg(o.flat ? QStringLiteral("flat") : QStringLiteral("base")));
    }
    if (o.flat && !o.base.isEmpty()) {
        throw UsageError(QStringLiteral("--flat and --base cannot be given together"));
    }
    // Needs the final values of flat and base, which decide what goes into place.bases.
    o.files = uniqueFiles(positional, o);
    // A note only: a folder without audio does not stop the batch as long as another argument
    // gives a file.
    for (const QString& folder : o.emptyFolders) {
        printErr(QStringLiteral("quillon-convert: %1: no audio file in this folder\n").arg(folder));
    }
    if (o.files.isEmpty()) {
        throw UsageError(QStringLiteral("no input file given"));
    }
    return o;
}

// One decimal place: 1234 ms becomes "1.2 s".
QString durationText(qint64 ms) {
    return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
}

// What the user sees on standard error. On a terminal: the finished jobs scroll by, and below
// them a block is redrawn with one line per running job and one for the whole batch. Elsewhere:
// one plain line per job when it ends.
class Report {
public:
    // `nameEnd` ends each path on standard output: a line end, or a NUL byte for --null.
    Report(const Session& session, bool terminal, char nameEnd)
        : session_(session), terminal_(terminal), nameEnd_(nameEnd) {
        struct winsize size {};
        // The width is read once, when the report is made. Without a terminal, or when the
        // terminal does not tell its size, the 80 columns set below remain.
        if (terminal_ && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            columns_ = size.ws_col;
        }
    }

    // Draws at once, so a new job's line does not wait for its first progress.
    void started(int index) {
        timers_[index].start();
        redraw(true);
    }

    // Called for each step of any job; redraw() drops the calls that come too close together.
    void progress() { redraw(false); }

    // `written`: the output's path for standard output, which may be the same terminal, so it
    // goes out while the block is away.
    void finished(int index, const QString& outcome, const QString& written = {}) {
        // The order matters on a terminal: the block goes away, the finished line and the path are
        // printed where it stood, and a new block is drawn below them. Printing first would leave
        // pieces of the old block among the results.
        clearBlock();
        printErr(prefix(index) + QStringLiteral(": ") + outcome + QLatin1Char('\n'));
        if (!written.isEmpty()) {
            // Encoded as a file name, not as display text, so a script reading standard output
            // gets bytes it can open.
            const QByteArray name = QFile::encodeName(written) + nameEnd_;
            std::fwrite(name.constData(), 1, static_cast<size_t>(name.size()), stdout);
            std::fflush(stdout);
        }
        // Before the redraw, which draws one line for each timer that is left.
        timers_.erase(index);
        redraw(true);
    }

    void clearBlock() {
        // With no block on screen there is nothing to climb over. Setting the count back to 0
        // keeps a second call from erasing the finished lines above.
        if (terminal_ && drawnLines_ > 0) {
            // Up to the first line of the block, and clear from there to the end of the screen.
            printErr(QStringLiteral("\033[%1F\033[J").arg(drawnLines_));
            drawnLines_ = 0;
        }
    }

    // Has to be asked before finished(), which removes the timer; a job without one gives 0.
    qint64 elapsed(int index) const {
        const auto it = timers_.find(index);
        return it == timers_.end() ? 0 : it->second.elapsed();
    }

private:
    QString prefix(int index) const {
        // Jobs are counted from 0 inside and from 1 on the screen. The path goes in last, so a
        // "%1" inside a file name is not taken for a placeholder.
        return QStringLiteral("[%1/%2] %3")
            .arg(index + 1)
            .arg(session_.jobCount())
            .arg(session_.jobs()[index].source);
    }

    static QString bar(int percent) {
        constexpr int kWidth = 30;
        // Expects 0..100 and rounds down: 50 percent fills 15 of the 30 places, 7 percent fills 2.
        const int filled = percent * kWidth / 100;
        return QStringLiteral("[%1%2] %3%")
            .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('.')))
            .arg(percent, 3);
    }

    // A line of the block must not wrap, or the block could not be found again to redraw it:
    // the middle of a long path gives way.
    QString fitted(const QString& line) const {
        // The last column stays free. At 80 columns the room is 79, and a longer line becomes 40
        // characters, three dots and the last 36, which is 79 again.
        const int room = columns_ - 1;
        if (line.size() <= room || room < 50) {
            return line;
        }
        return line.left(40) + QStringLiteral("...") + line.right(room - 43);
    }

    void redraw(bool now) {
        if (!terminal_) {
            return;
        }
        // Ten frames a second are plenty, and keep a fast batch from writing megabytes.
        if (!now && sinceDrawn_.isValid() && sinceDrawn_.elapsed() < 100) {
            return;
        }
        sinceDrawn_.start();
        QString block;
        // Only moves the cursor up. Each line is cleared as it is rewritten, which flickers less
        // than wiping the whole block first.
        if (drawnLines_ > 0) {
            block += QStringLiteral("\033[%1F").arg(drawnLines_);
        }
        int lines = 0;
        for (const auto& [index, timer] : timers_) {
            block +=
                QStringLiteral("\033[K") +
                fitted(bar(session_.report(index).percent) + QLatin1Char(' ') + prefix(index)) +
                QLatin1Char('\n');
            ++lines;
        }
        block += QStringLiteral("\033[K") +
                 fitted(QStringLiteral("%1 batch: %2 of %3 started, %4 running")
                            .arg(bar(session_.batchPercent()))
                            .arg(session_.startedCount())
                            .arg(session_.jobCount())
                            .arg(session_.runningCount())) +
                 QLatin1Char('\n');
        ++lines;
        // Lines of a block that shrank are cleared below it.
        block += QStringLiteral("\033[J");
        // One line per running job plus the one for the batch. Both the next redraw and
        // clearBlock() climb exactly this many lines, so every line drawn must be counted.
        drawnLines_ = lines;
        // Sent as one string, so a frame reaches the terminal in one piece.
        printErr(block);
    }

    // A reference: the session must outlive the report, and percentages and counts are read from
    // it at each drawing.
    const Session& session_;
    bool terminal_;
    char nameEnd_;
    // Its keys are the running jobs: started() adds one and finished() takes it away.
    std::map<int, QElapsedTimer> timers_;  // running jobs, in the batch's order
    QElapsedTimer sinceDrawn_;
    int drawnLines_ = 0;
    int columns_ = 80;
};

// The options as the session's settings: the format's group gets the rate, channels and bit
// rate; the other groups keep their defaults.
quillon::session::ConversionSettings settingsFrom(const Options& o) {
    using quillon::session::ConversionSettings;
    ConversionSettings s;
    s.format = o.format;
    // A reference into `s`, so the rate and the channels set below are in place when `s` is asked
    // for its bit rate lists.
    quillon::session::FormatGroup& group = s.group(o.format);
    const int rate = o.rate.value_or(44100);
    // The settings store positions in the rule tables, not the values. The search cannot miss,
    // because --rate accepts only listed rates and the defaults are 44100 and 48000.
    group.rateIndex = rate == 0 ? rules::kSameAsSourceRateIndex
                                : static_cast<int>(std::find(std::begin(rules::kSampleRates),
                                                             std::end(rules::kSampleRates), rate) -
                                                   std::begin(rules::kSampleRates));
    group.stereo = o.channels.value_or(2) == 2;
    if (o.format == OutputFormat::Mp3 && o.bitrateKbps) {
        // Comes after the rate is set: mp3Bitrates() takes no arguments and can only go by what
        // `s` holds.
        s.mp3BitrateIndex() = static_cast<int>(s.mp3Bitrates().indexOf(*o.bitrateKbps));
    }
    if (o.format == OutputFormat::Wma) {
        // Without --bitrate: the highest the encoder offers (the first of its list).
        const QList<int> offered = s.wmaBitrates();
        // An empty list leads to -1 with or without --bitrate, since indexOf finds nothing in it
        // either.
        s.wmaBitrateIndex = o.bitrateKbps       ? static_cast<int>(offered.indexOf(*o.bitrateKbps))
                            : offered.isEmpty() ? -1
                                                : 0;
    }
    s.oggQuality = o.quality.value_or(rules::kDefaultOggQuality);
    // Without --bits the index stays at the session's own default. The 0 for "source" is looked up
    // like 16 and 24.
    if (o.bits) {
        const int bitsIndex = static_cast<int>(
            std::find(std::begin(rules::kSampleBits), std::end(rules::kSampleBits), *o.bits) -
            std::begin(rules::kSampleBits));
        (o.format == OutputFormat::Flac ? s.flacBitsIndex : s.wavBitsIndex) = bitsIndex;
    }
    s.flacLevel = o.compression.value_or(rules::kDefaultFlacLevel);
    if (o.bitrateKbps && o.format == OutputFormat::Opus) {
        s.opusBitrateIndex =
            static_cast<int>(std::find(std::begin(rules::kOpusBitrates),
                                       std::end(rules::kOpusBitrates), *o.bitrateKbps) -
                             std::begin(rules::kOpusBitrates));
    }
    if (o.bitrateKbps && o.format == OutputFormat::M4a) {
        s.m4aBitrateIndex =
            static_cast<int>(std::find(std::begin(rules::kM4aBitrates),
                                       std::end(rules::kM4aBitrates), *o.bitrateKbps) -
                             std::begin(rules::kM4aBitrates));
    }
    s.tempoPercent = o.tempo;
    s.keyShift = o.key;
    s.cents = o.cents;
    s.start = o.start;
    s.end = o.end;
    s.destination = o.place.otherFolder ? quillon::session::Destination::OtherFolder
                                        : quillon::session::Destination::BesideSource;
    s.folder = o.place.folder;
    s.overwrite = o.overwrite;
    s.copyTags = o.copyTags;
    // The switch and the level are separate settings: without --normalize the level keeps its
    // default and is merely switched off. The true peak limit below works in the same way.
    s.normalize = o.normalizeLufs.has_value();
    s.normalizeLufs = o.normalizeLufs.value_or(s.normalizeLufs);
    s.limitTruePeak = o.truePeakDbtp.has_value();
    s.truePeakDbtp = o.truePeakDbtp.value_or(s.truePeakDbtp);
    s.replayGain = o.replayGain;
    s.partChannels = o.partChannels;
    s.bass = o.tone[0];
    s.middle = o.tone[1];
    s.treble = o.tone[2];
    s.applyPartFilter = true;  // the options are explicit: none given is no filter
    s.highQualityStretch = o.highQualityStretch;
    return s;
}

// Every converted output's figures, one row each, the numbers right-aligned under their heads.
QString loudnessTable(const Session& session) {
    using quillon::convert::levelText;
    QString table = QStringLiteral("%1 %2 %3 %4  %5\n")
                        .arg(QStringLiteral("LUFS"), 7)
                        .arg(QStringLiteral("LU"), 5)
                        .arg(QStringLiteral("dBTP"), 6)
                        .arg(QStringLiteral("clipped"), 9)
                        .arg(QStringLiteral("output"));
    for (int i = 0; i < session.jobCount(); ++i) {
        const JobReport& r = session.report(i);
        // Jobs that were skipped, failed or cancelled get no row, so the table may be shorter than
        // the batch, or have its heads alone.
        if (r.status != JobStatus::Converted) {
            continue;
        }
        const quillon::convert::LoudnessFigures& f = r.loudness;
        const QString none = QStringLiteral("-");
        // Positive widths pad on the left. The output path is inserted last, so a percent sign in
        // it is not read as a placeholder.
        table += QStringLiteral("%1 %2 %3 %4  %5\n")
                     .arg(f.measured ? levelText(f.integratedLufs, false) : none, 7)
                     .arg(f.measured ? QString::number(f.rangeLu, 'f', 1) : none, 5)
                     .arg(f.measured ? levelText(f.truePeakDbtp, true) : none, 6)
                     .arg(f.clippedSamples, 9)
                     .arg(session.jobs()[i].output);
    }
    return table;
}

int run(const Options& o) {
    // Decoding needs no output device, so the library is not initialised: this runs on
    // machines without sound.
    Session::loadPlugins();
    // Installed before the folder is made and the batch starts. A signal that comes early stays in
    // the flag, and the timer acts on it once the event loop runs.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    // Made here rather than while parsing, so a command line that is refused leaves no folder
    // behind.
    if (o.place.otherFolder && !QFileInfo(o.place.folder).isDir()) {
        if (!QDir().mkpath(o.place.folder)) {
            printErr(QStringLiteral("quillon-convert: the folder %1 could not be made\n")
                         .arg(o.place.folder));
            return kExitFailed;
        }
        printErr(QStringLiteral("quillon-convert: made the folder %1\n").arg(o.place.folder));
    }
    // Declared before the report and the timer, which refer to it, so it is destroyed after them.
    Session session;
    session.setSettings(settingsFrom(o));
    for (const QString& file : o.files) {
        // value() gives an empty string for a file without a base, as when it was named by itself
        // without --base.
        session.addSource(file, o.place.bases.value(file));
    }
    for (const auto& [name, first] : o.sameFiles) {
        printErr(QStringLiteral("quillon-convert: %1: the same file as %2, converted once\n")
                     .arg(name, first));
    }
    // Only standard error is tested: progress stays a redrawn block when standard output goes to a
    // file or a pipe.
    Report report(session, isatty(STDERR_FILENO) != 0, o.nullSeparated ? '\0' : '\n');
    QObject::connect(&session, &Session::jobStarted, [&](int index) { report.started(index); });
    QObject::connect(&session, &Session::jobProgress, [&](int, int) { report.progress(); });
    QObject::connect(&session, &Session::jobFinished, [&](int index) {
        const PlannedOutput& job = session.jobs()[index];
        const JobReport& r = session.report(index);
        switch (r.status) {
            case JobStatus::Converted: {
                // Both texts go in with one call, so a "%2" in the path is not replaced by the
                // duration. The elapsed time is read here because report.finished() drops the
                // job's timer.
                QString line =
                    QStringLiteral("%1 (%2)").arg(job.output, durationText(report.elapsed(index)));
                if (const QString loudness = quillon::convert::loudnessText(r.loudness);
                    !loudness.isEmpty()) {
                    line += QStringLiteral(", ") + loudness;
                }
                // Only a converted job passes its path on, so standard output lists the files this
                // batch wrote and not the skipped ones.
                report.finished(index, line, job.output);
                break;
            }
            case JobStatus::Skipped:
                report.finished(index,
                                QStringLiteral("skipped, %1 existed before (--overwrite replaces "
                                               "it)")
                                    .arg(job.output));
                break;
            case JobStatus::Failed:
                // The reason comes from the job's report. The batch goes on, and the failure shows
                // in the exit status at the end.
                report.finished(index, QStringLiteral("failed: ") + r.reason);
                break;
            case JobStatus::Cancelled:
                // The job removed its partial output itself; a file of that name from before the
                // batch is untouched.
                report.finished(index, QStringLiteral("interrupted, partial output removed"));
                break;
            // A job in one of these states has not ended, so there is nothing to print.
            case JobStatus::Waiting:
            case JobStatus::Running:
                break;
        }
    });
    // Ends the exec() below, which is the way out of the event loop for a finished and for a
    // cancelled batch.
    QObject::connect(&session, &Session::batchFinished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, [&] {
        // The flag stays set after a signal, so isCancelled() is what keeps later ticks from
        // cancelling again.
        if (interrupted != 0 && !session.isCancelled()) {
            session.cancel();
        }
    });
    // Looks at the flag every 20 ms, a delay too short to notice after Ctrl-C.
    signalWatch.start(20);
    // Everything is connected by now, so no report of a job is missed.
    session.startBatch(o.files, o.jobs);
    QCoreApplication::exec();
    // The last finished job drew the block once more; it has to go before the table and the
    // summary are printed.
    report.clearBlock();

    if (o.loudnessTable) {
        printErr(loudnessTable(session));
    }
    // Read once, so the summary and the exit status agree even if a signal arrives between them.
    const bool wasInterrupted = interrupted != 0;
    printErr(QStringLiteral("quillon-convert: ") + summaryText(session.outcome(), wasInterrupted));
    if (wasInterrupted) {
        return kExitInterrupted;
    }
    // Looks at failures alone, so a batch in which every output was skipped ends with 0.
    return session.outcome().failures.isEmpty() ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before the options are read, whatever else is given.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        // Only the exact spelling counts, and the search stops at "--", after which "--version"
        // would be a file name.
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("quillon-convert (Quillon Audio Converter) " QUILLON_VERSION);
            return kExitOk;
        }
    }
    // Has to exist before run(), whose timer, event loop and quit connection depend on it.
    QCoreApplication app(argc, argv);
    std::optional<Options> options;
    try {
        options = parseOptions(argc, argv);
        if (options && options->help) {
            // Help that was asked for goes to standard output and counts as success, unlike the
            // hint after an error.
            std::fputs(helpText().toLocal8Bit().constData(), stdout);
            return kExitOk;
        }
    } catch (const UsageError& e) {
        printErr(QStringLiteral("quillon-convert: %1\n").arg(e.message));
        options.reset();
    }
    // Reached in two ways: getopt refused an option and printed its own message, or a UsageError
    // was printed just above. Both end with the same hint and status.
    if (!options) {
        printErr(QStringLiteral("Try 'quillon-convert --help' for more information.\n"));
        return kExitUsage;
    }
    return run(*options);
}
