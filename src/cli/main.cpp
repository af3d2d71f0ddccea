// quillon-convert: the session of the window, driven from the command line: option parsing and
// the terminal report live here, the batch itself in session/Session.
//
// Threads: the main thread parses the options and runs a Qt event loop in which the session
// reports its jobs; the jobs themselves run on the batch runner's worker threads (see
// session/Session.h). SIGINT, SIGTERM and SIGHUP (the terminal closed) only
// set a flag, which a timer on the main thread reads and turns into a cancel of the batch.
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "audio/audio.h"
#include "convert/core/BatchRunner.h"
#include "convert/core/Conversion.h"
#include "convert/core/OutputNaming.h"
#include "session/Session.h"
#include "settings/core/FormatRules.h"

namespace {

using namespace quillon::convert;
using quillon::session::Session;
using quillon::session::summaryText;
namespace rules = quillon::settings;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kMaxJobs = 256;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal(int) {
    interrupted = 1;
}

struct Options {
    OutputFormat format = OutputFormat::Wav;
    int rate = 44100;
    std::optional<int> channels;
    std::optional<int> bitrateKbps;
    std::optional<int> quality;
    int tempo = 100;
    int key = 0;
    OutputPlace place;
    bool overwrite = false;
    bool copyTags = true;
    int jobs = 0;  // 0: one per core
    QStringList filesFrom;
    bool nullSeparated = false;
    bool help = false;
    QStringList files;
};

class UsageError {
public:
    explicit UsageError(QString message) : message(std::move(message)) {}
    QString message;
};

void printErr(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

int parseInt(const QString& option, const QString& value) {
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    if (!ok) {
        throw UsageError(QStringLiteral("--%1: \"%2\" is not a whole number").arg(option, value));
    }
    return n;
}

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

template <typename Numbers>
QString joinNumbers(const Numbers& numbers) {
    QStringList parts;
    for (int n : numbers) {
        parts << QString::number(n);
    }
    return parts.join(QStringLiteral(", "));
}

// Every option as data: its names, the name of its value (none for a switch), its lines in
// --help, and what it does to the options. Values are read in the order given on the command
// line; the checks that tie options together run afterwards (checkOptions), so the order of the
// options on the command line does not matter.
struct OptionSpec {
    QStringList names;  // the first is the long name
    const char* valueName = nullptr;
    const char* help;  // continuation lines start with '\n'
    std::function<void(Options&, const QString&)> apply;
    bool repeatable = false;
};

const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {{"format"},
         "wav|mp3|wma|ogg",
         "output format (default wav)",
         [](Options& o, const QString& v) {
             const QString name = v.toLower();
             const auto parsed = parseFormatName(name.left(1).toUpper() + name.mid(1));
             if (!parsed) {
                 throw UsageError(
                     QStringLiteral("--format must be wav, mp3, wma or ogg, not \"%1\"").arg(v));
             }
             o.format = *parsed;
         }},
        {{"rate"},
         "HZ",
         "48000, 44100, 32000, 22050, 16000, 11025 or 8000\n(default 44100)",
         [](Options& o, const QString& v) {
             o.rate = parseInt(QStringLiteral("rate"), v);
             if (std::find(std::begin(rules::kSampleRates), std::end(rules::kSampleRates),
                           o.rate) == std::end(rules::kSampleRates)) {
                 throw UsageError(QStringLiteral("--rate must be one of %1, not %2")
                                      .arg(joinNumbers(rules::kSampleRates), v));
             }
         }},
        {{"channels"},
         "1|2",
         "mono or stereo (default 2; WMA at 11025 Hz is mono)",
         [](Options& o, const QString& v) {
             o.channels = intInRange(QStringLiteral("channels"), v, 1, 2);
         }},
        {{"bitrate"},
         "KBPS",
         "mp3: 320..32 (32000 Hz and up), 160..8 (below);\nwma: a rate the encoder offers "
         "(default: mp3 128, wma the\nhighest offered)",
         [](Options& o, const QString& v) {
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
         "50..200, pitch kept (default 100)",
         [](Options& o, const QString& v) {
             o.tempo = intInRange(QStringLiteral("tempo"), v, 50, 200);
         }},
        {{"key"},
         "SEMITONES",
         "-12..12, speed kept (default 0)",
         [](Options& o, const QString& v) {
             o.key = intInRange(QStringLiteral("key"), v, -12, 12);
         }},
        {{"out-dir"},
         "DIR",
         "write every output into DIR (default: beside each source)",
         [](Options& o, const QString& v) {
             if (v.isEmpty() || !QFileInfo(v).isDir()) {
                 throw UsageError(QStringLiteral("--out-dir \"%1\" is not a folder").arg(v));
             }
             o.place.otherFolder = true;
             o.place.folder = QDir::cleanPath(QFileInfo(v).absoluteFilePath());
         }},
        {{"overwrite"},
         nullptr,
         "replace outputs that existed before the batch\n(default: skip them)",
         [](Options& o, const QString&) { o.overwrite = true; }},
        {{"no-tags"},
         nullptr,
         "leave outputs without the source's tags and cover art\n(default: copied)",
         [](Options& o, const QString&) { o.copyTags = false; }},
        {{"jobs", "j"},
         "N",
         "convert up to N files at once (default: one per core)",
         [](Options& o, const QString& v) {
             o.jobs = intInRange(QStringLiteral("jobs"), v, 1, kMaxJobs);
         }},
        {{"files-from"},
         "FILE",
         "also convert the files named in FILE, one a line\n(- reads standard input)",
         [](Options& o, const QString& v) { o.filesFrom << v; },
         true},
        {{"null"},
         nullptr,
         "names in --files-from end with a NUL byte, not a\nline end",
         [](Options& o, const QString&) { o.nullSeparated = true; }},
        {{"help", "h"},
         nullptr,
         "show this help",
         [](Options& o, const QString&) { o.help = true; }},
        // Answered in main before anything else is read; listed here for --help.
        {{"version"}, nullptr, "show the version", [](Options&, const QString&) {}},
    };
    return table;
}

QString helpText() {
    QString text = QStringLiteral(
        "Usage: quillon-convert [options] FILE...\n"
        "Converts audio files to WAV, MP3, WMA or Ogg Vorbis, optionally changing tempo and key.\n"
        "\n"
        "Options:\n");
    constexpr int kColumn = 29;
    for (const OptionSpec& option : optionTable()) {
        QString head = QStringLiteral("  ");
        if (option.names.size() > 1) {
            head += QStringLiteral("-%1, ").arg(option.names[1]);
        }
        head += QStringLiteral("--") + option.names[0];
        if (option.valueName != nullptr) {
            head += QLatin1Char(' ') + QLatin1String(option.valueName);
        }
        const QStringList lines = QString::fromLatin1(option.help).split(QLatin1Char('\n'));
        if (head.size() >= kColumn - 1) {
            text += head + QLatin1Char('\n') + QString(kColumn - 1, QLatin1Char(' '));
        } else {
            text += head.leftJustified(kColumn - 1);
        }
        text += lines[0] + QLatin1Char('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            text += QString(kColumn - 1, QLatin1Char(' ')) + lines[i] + QLatin1Char('\n');
        }
    }
    text += QStringLiteral(
        "\n"
        "An output is named after its source with the new extension. When that would name one\n"
        "of the given files, or the output of a file before it in the batch (a.mp3 and a.ogg\n"
        "both to a.wav), \"-CONVERTED\" is added before the extension, then \"-CONVERTED-2\" and\n"
        "so on. Names are decided in the order the files are given, before any job starts, so\n"
        "they are the same for any --jobs. Sources are never changed.\n"
        "\n"
        "Each output is written to a hidden temporary file (.quillon-*.part) in its folder and "
        "gets\n"
        "its name only when everything is in it (tags too) and it reads back whole with the "
        "length\n"
        "it was given, so a name that exists holds a complete file. A full disk fails the job "
        "with\n"
        "\"the disk is full\"; a missing encoder is named with the package that provides it.\n"
        "Ctrl-C, SIGTERM or SIGHUP (closing the terminal) stop the batch at once (a running "
        "encoder\n"
        "gets SIGTERM, then SIGKILL 2 s later), keep the finished outputs and remove those in\n"
        "progress. A temporary file is locked while its job writes it; one that a killed run "
        "left\n"
        "behind is unlocked, and the next batch that writes into its folder removes it.\n"
        "A source that changes while it is converted fails its job; one that holds much less "
        "audio\n"
        "than its header announces is converted, with a warning.\n"
        "\n"
        "Progress goes to standard error (a line per running job on a terminal), the path of\n"
        "every output written to standard output as each job ends.\n"
        "Exit status: 0 when every job succeeded (skipped outputs included), 1 when a job failed,\n"
        "2 for bad options, 130 when interrupted.\n");
    return text;
}

// The names in a --files-from list: one a line (an empty line names nothing), or each ended
// by a NUL byte.
QStringList readFileList(const QString& from, bool nullSeparated) {
    QFile file;
    bool opened = false;
    if (from == QLatin1String("-")) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(from);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        throw UsageError(QStringLiteral("--files-from: \"%1\" cannot be read").arg(from));
    }
    const QByteArray bytes = file.readAll();
    QStringList names;
    for (const QByteArray& part : bytes.split(nullSeparated ? '\0' : '\n')) {
        QByteArray name = part;
        if (!nullSeparated && name.endsWith('\r')) {
            name.chop(1);
        }
        if (!name.isEmpty()) {
            names << QFile::decodeName(name);
        }
    }
    return names;
}

// Ties between options, and the defaults that depend on others.
void checkOptions(Options& o) {
    const bool isWma = o.format == OutputFormat::Wma;
    if (isWma) {
        const std::optional<int> only = rules::wmaOnlyChannels(o.rate);
        if (o.channels && only && *o.channels != *only) {
            throw UsageError(
                QStringLiteral("WMA at %1 Hz is %2 only (--channels %3)")
                    .arg(o.rate)
                    .arg(*only == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"))
                    .arg(*only));
        }
        if (!o.channels && only) {
            o.channels = only;
        }
    }
    if (!o.channels) {
        o.channels = 2;
    }
    if (o.bitrateKbps) {
        if (o.format != OutputFormat::Mp3 && !isWma) {
            throw UsageError(QStringLiteral("--bitrate applies to mp3 and wma only"));
        }
        if (o.format == OutputFormat::Mp3) {
            const auto offered = rules::mp3Bitrates(o.rate);
            if (std::find(offered.begin(), offered.end(), *o.bitrateKbps) == offered.end()) {
                throw UsageError(QStringLiteral("--bitrate for mp3 at %1 Hz must be one of %2")
                                     .arg(o.rate)
                                     .arg(joinNumbers(offered)));
            }
        } else {
            const QList<int> offered = rules::wmaBitrates(o.rate, *o.channels);
            if (!offered.isEmpty() && !offered.contains(*o.bitrateKbps)) {
                throw UsageError(QStringLiteral("--bitrate for wma at %1 Hz, %2 channel(s) must "
                                                "be one of %3")
                                     .arg(o.rate)
                                     .arg(*o.channels)
                                     .arg(joinNumbers(offered)));
            }
        }
    }
    if (o.quality && o.format != OutputFormat::Ogg) {
        throw UsageError(QStringLiteral("--quality applies to ogg only"));
    }
}

// Absolute, clean paths in the order given, each file once: the same file under two spellings
// (a link, "..") is converted once.
QStringList uniqueFiles(const QStringList& given) {
    QStringList files;
    QSet<QString> spellings;
    std::set<std::pair<dev_t, ino_t>> identities;
    for (const QString& file : given) {
        if (file.isEmpty()) {
            throw UsageError(QStringLiteral("an empty file name was given"));
        }
        const QString absolute = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        if (spellings.contains(absolute)) {
            continue;
        }
        spellings.insert(absolute);
        struct stat st;
        if (::stat(QFile::encodeName(absolute).constData(), &st) == 0 &&
            !identities.insert({st.st_dev, st.st_ino}).second) {
            continue;
        }
        files << absolute;
    }
    return files;
}

Options parseOptions(const QStringList& arguments) {
    Options o;
    const auto& table = optionTable();
    std::map<const OptionSpec*, int> seen;
    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--")) {
            positional += arguments.mid(i + 1);
            break;
        }
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            positional << arg;
            continue;
        }
        // --name, --name=value, -name (one dash, as long options), -j N.
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        std::optional<QString> value;
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        const auto option = std::find_if(table.begin(), table.end(), [&](const OptionSpec& s) {
            return s.names.contains(name);
        });
        if (option == table.end()) {
            throw UsageError(QStringLiteral("Unknown option '%1'.").arg(name));
        }
        if (option->valueName == nullptr && value) {
            throw UsageError(QStringLiteral("--%1 takes no value").arg(option->names[0]));
        }
        if (option->valueName != nullptr && !value) {
            if (i + 1 >= arguments.size()) {
                throw UsageError(QStringLiteral("Missing value after '%1'.").arg(arg));
            }
            value = arguments[++i];
        }
        if (++seen[&*option] > 1 && !option->repeatable && option->valueName != nullptr) {
            throw UsageError(QStringLiteral("--%1 is given more than once").arg(option->names[0]));
        }
        option->apply(o, value.value_or(QString()));
        if (o.help) {
            return o;
        }
    }
    checkOptions(o);
    for (const QString& from : o.filesFrom) {
        positional += readFileList(from, o.nullSeparated);
    }
    if (o.nullSeparated && o.filesFrom.isEmpty()) {
        throw UsageError(QStringLiteral("--null applies to --files-from only"));
    }
    o.files = uniqueFiles(positional);
    if (o.files.isEmpty()) {
        throw UsageError(QStringLiteral("no input file given"));
    }
    return o;
}

QString durationText(qint64 ms) {
    return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
}

// What the user sees on standard error. On a terminal: the finished jobs scroll by, and below
// them a block is redrawn with one line per running job and one for the whole batch. Elsewhere:
// one plain line per job when it ends.
class Report {
public:
    Report(const Session& session, bool terminal) : session_(session), terminal_(terminal) {
        struct winsize size {};
        if (terminal_ && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            columns_ = size.ws_col;
        }
    }

    void started(int index) {
        timers_[index].start();
        redraw(true);
    }

    void progress() { redraw(false); }

    // `written`: the output's path for standard output, which may be the same terminal, so it
    // goes out while the block is away.
    void finished(int index, const QString& outcome, const QString& written = {}) {
        clearBlock();
        printErr(prefix(index) + QStringLiteral(": ") + outcome + QLatin1Char('\n'));
        if (!written.isEmpty()) {
            std::fputs((written + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
        }
        timers_.erase(index);
        redraw(true);
    }

    void clearBlock() {
        if (terminal_ && drawnLines_ > 0) {
            // Up to the first line of the block, and clear from there to the end of the screen.
            printErr(QStringLiteral("\033[%1F\033[J").arg(drawnLines_));
            drawnLines_ = 0;
        }
    }

    qint64 elapsed(int index) const {
        const auto it = timers_.find(index);
        return it == timers_.end() ? 0 : it->second.elapsed();
    }

private:
    QString prefix(int index) const {
        return QStringLiteral("[%1/%2] %3")
            .arg(index + 1)
            .arg(session_.jobCount())
            .arg(session_.jobs()[index].source);
    }

    static QString bar(int percent) {
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        return QStringLiteral("[%1%2] %3%")
            .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('.')))
            .arg(percent, 3);
    }

    // A line of the block must not wrap, or the block could not be found again to redraw it:
    // the middle of a long path gives way.
    QString fitted(const QString& line) const {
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
        drawnLines_ = lines;
        printErr(block);
    }

    const Session& session_;
    bool terminal_;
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
    quillon::session::FormatGroup& group = s.group(o.format);
    group.rateIndex = static_cast<int>(
        std::find(std::begin(rules::kSampleRates), std::end(rules::kSampleRates), o.rate) -
        std::begin(rules::kSampleRates));
    group.stereo = o.channels.value_or(2) == 2;
    if (o.format == OutputFormat::Mp3 && o.bitrateKbps) {
        s.mp3BitrateIndex() = static_cast<int>(s.mp3Bitrates().indexOf(*o.bitrateKbps));
    }
    if (o.format == OutputFormat::Wma) {
        // Without --bitrate: the highest the encoder offers (the first of its list).
        const QList<int> offered = s.wmaBitrates();
        s.wmaBitrateIndex = o.bitrateKbps       ? static_cast<int>(offered.indexOf(*o.bitrateKbps))
                            : offered.isEmpty() ? -1
                                                : 0;
    }
    s.oggQuality = o.quality.value_or(rules::kDefaultOggQuality);
    s.tempoPercent = o.tempo;
    s.keyShift = o.key;
    s.destination = o.place.otherFolder ? quillon::session::Destination::OtherFolder
                                        : quillon::session::Destination::BesideSource;
    s.folder = o.place.folder;
    s.overwrite = o.overwrite;
    s.copyTags = o.copyTags;
    return s;
}

int run(const Options& o) {
    // Decoding needs no output device, so the library is not initialised: this runs on
    // machines without sound.
    Session::loadPlugins();
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    Session session;
    session.setSettings(settingsFrom(o));
    for (const QString& file : o.files) {
        session.addSource(file);
    }
    Report report(session, isatty(STDERR_FILENO) != 0);
    QObject::connect(&session, &Session::jobStarted, [&](int index) { report.started(index); });
    QObject::connect(&session, &Session::jobProgress, [&](int, int) { report.progress(); });
    QObject::connect(&session, &Session::jobFinished, [&](int index) {
        const PlannedOutput& job = session.jobs()[index];
        const JobReport& r = session.report(index);
        switch (r.status) {
            case JobStatus::Converted:
                report.finished(
                    index,
                    QStringLiteral("%1 (%2)").arg(job.output, durationText(report.elapsed(index))),
                    job.output);
                break;
            case JobStatus::Skipped:
                report.finished(index,
                                QStringLiteral("skipped, %1 existed before (--overwrite replaces "
                                               "it)")
                                    .arg(job.output));
                break;
            case JobStatus::Failed:
                report.finished(index, QStringLiteral("failed: ") + r.reason);
                break;
            case JobStatus::Cancelled:
                // The job removed its partial output itself; a file of that name from before the
                // batch is untouched.
                report.finished(index, QStringLiteral("interrupted, partial output removed"));
                break;
            case JobStatus::Waiting:
            case JobStatus::Running:
                break;
        }
    });
    QObject::connect(&session, &Session::batchFinished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, [&] {
        if (interrupted != 0 && !session.isCancelled()) {
            session.cancel();
        }
    });
    signalWatch.start(20);
    session.startBatch(o.files, o.jobs);
    QCoreApplication::exec();
    report.clearBlock();

    const bool wasInterrupted = interrupted != 0;
    printErr(QStringLiteral("quillon-convert: ") + summaryText(session.outcome(), wasInterrupted));
    if (wasInterrupted) {
        return kExitInterrupted;
    }
    return session.outcome().failures.isEmpty() ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before the options are read, whatever else is given.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("quillon-convert (Quillon Audio Converter) " QUILLON_VERSION);
            return kExitOk;
        }
    }
    QCoreApplication app(argc, argv);
    Options options;
    try {
        options = parseOptions(QCoreApplication::arguments());
        if (options.help) {
            std::fputs(helpText().toLocal8Bit().constData(), stdout);
            return kExitOk;
        }
    } catch (const UsageError& e) {
        printErr(
            QStringLiteral("quillon-convert: %1\nTry 'quillon-convert --help'.\n").arg(e.message));
        return kExitUsage;
    }
    return run(options);
}
