// quillon-convert: the conversion core for scripts and servers, without a window.
//
// One thread: jobs run one after another; SIGINT, SIGTERM and SIGHUP (the terminal closed) only
// set a flag that the pump reads between blocks.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "audio/audio.h"
#include "convert/core/Conversion.h"
#include "convert/core/OutputNaming.h"

namespace {

using namespace quillon::convert;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal(int) {
    interrupted = 1;
}

const int kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
const int kMp3HighRates[] = {320, 256, 192, 160, 128, 112, 96, 80, 64, 48, 32};
const int kMp3LowRates[] = {160, 128, 112, 96, 80, 64, 48, 32, 24, 16, 8};

const char* const kHelp =
    "Usage: quillon-convert [options] FILE...\n"
    "Converts audio files to WAV, MP3, WMA or Ogg Vorbis, optionally changing tempo and key.\n"
    "\n"
    "Options:\n"
    "  --format wav|mp3|wma|ogg  output format (default wav)\n"
    "  --rate HZ                 48000, 44100, 32000, 22050, 16000, 11025 or 8000\n"
    "                            (default 44100)\n"
    "  --channels 1|2            mono or stereo (default 2; WMA at 11025 Hz is mono)\n"
    "  --bitrate KBPS            mp3: 320..32 (32000 Hz and up), 160..8 (below);\n"
    "                            wma: a rate the encoder offers (default: mp3 128, wma the\n"
    "                            highest offered)\n"
    "  --quality Q               ogg quality, -1 (very low) .. 10 (very high), default 3\n"
    "  --tempo PERCENT           50..200, pitch kept (default 100)\n"
    "  --key SEMITONES           -12..12, speed kept (default 0)\n"
    "  --out-dir DIR             write every output into DIR (default: beside each source)\n"
    "  --overwrite               replace existing outputs (default: skip them)\n"
    "  --no-tags                 leave outputs without the source's tags and cover art\n"
    "                            (default: copied)\n"
    "  -h, --help                show this help\n"
    "\n"
    "An output is named after its source with the new extension; when that would name one of\n"
    "the given files, \"-CONVERTED\" is added before the extension. Sources are never changed.\n"
    "\n"
    "Each output is written to a hidden temporary file (.quillon-*.part) in its folder and gets\n"
    "its name only when its conversion succeeded, so a name that exists holds a complete file.\n"
    "Ctrl-C, SIGTERM or SIGHUP (closing the terminal) stop the batch and remove the output in\n"
    "progress; a run that is killed outright may leave its temporary file, never a cut output.\n"
    "A source that changes while it is converted fails its job; one that holds much less audio\n"
    "than its header announces is converted, with a warning.\n"
    "\n"
    "Progress goes to standard error, the path of every output written to standard output.\n"
    "Exit status: 0 when every job succeeded (skipped outputs included), 1 when a job failed,\n"
    "2 for bad options, 130 when interrupted.\n";

struct Options {
    OutputFormat format = OutputFormat::Wav;
    int rate = 44100;
    int channels = 2;
    std::optional<int> bitrateKbps;
    int quality = 3;
    int tempo = 100;
    int key = 0;
    OutputPlace place;
    bool overwrite = false;
    bool copyTags = true;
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

QString joinNumbers(const int* begin, const int* end) {
    QStringList parts;
    for (const int* p = begin; p != end; ++p) {
        parts << QString::number(*p);
    }
    return parts.join(QStringLiteral(", "));
}

// The WMA encoder's bit rates in kbps for this rate and channel count, as the format page lists
// them.
QList<int> wmaRates(int rate, int channels) {
    QList<int> kbps;
    const DWORD* list =
        BASS_WMA_EncodeGetRates(static_cast<DWORD>(rate), static_cast<DWORD>(channels), 0);
    for (const DWORD* p = list; p != nullptr && *p > 1000; ++p) {
        kbps << static_cast<int>(*p / 1000);
    }
    return kbps;
}

Options parseOptions(const QStringList& arguments, bool& exitNow) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption format(QStringLiteral("format"), {}, QStringLiteral("FORMAT"));
    const QCommandLineOption rate(QStringLiteral("rate"), {}, QStringLiteral("HZ"));
    const QCommandLineOption channels(QStringLiteral("channels"), {}, QStringLiteral("N"));
    const QCommandLineOption bitrate(QStringLiteral("bitrate"), {}, QStringLiteral("KBPS"));
    const QCommandLineOption quality(QStringLiteral("quality"), {}, QStringLiteral("Q"));
    const QCommandLineOption tempo(QStringLiteral("tempo"), {}, QStringLiteral("PERCENT"));
    const QCommandLineOption key(QStringLiteral("key"), {}, QStringLiteral("SEMITONES"));
    const QCommandLineOption outDir(QStringLiteral("out-dir"), {}, QStringLiteral("DIR"));
    const QCommandLineOption overwrite(QStringLiteral("overwrite"));
    const QCommandLineOption noTags(QStringLiteral("no-tags"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions(
        {format, rate, channels, bitrate, quality, tempo, key, outDir, overwrite, noTags, help});
    if (!parser.parse(arguments)) {
        throw UsageError(parser.errorText());
    }
    exitNow = false;
    if (parser.isSet(help)) {
        std::fputs(kHelp, stdout);
        exitNow = true;
        return {};
    }
    for (const QCommandLineOption* once :
         {&format, &rate, &channels, &bitrate, &quality, &tempo, &key, &outDir}) {
        if (parser.values(*once).size() > 1) {
            throw UsageError(
                QStringLiteral("--%1 is given more than once").arg(once->names().first()));
        }
    }

    Options o;
    if (parser.isSet(format)) {
        const QString name = parser.value(format).toLower();
        const auto parsed = parseFormatName(name.left(1).toUpper() + name.mid(1));
        if (!parsed) {
            throw UsageError(QStringLiteral("--format must be wav, mp3, wma or ogg, not \"%1\"")
                                 .arg(parser.value(format)));
        }
        o.format = *parsed;
    }
    if (parser.isSet(rate)) {
        o.rate = parseInt(QStringLiteral("rate"), parser.value(rate));
        if (std::find(std::begin(kRates), std::end(kRates), o.rate) == std::end(kRates)) {
            throw UsageError(
                QStringLiteral("--rate must be one of %1, not %2")
                    .arg(joinNumbers(std::begin(kRates), std::end(kRates)), parser.value(rate)));
        }
    }
    const bool isWma = o.format == OutputFormat::Wma;
    if (parser.isSet(channels)) {
        o.channels = intInRange(QStringLiteral("channels"), parser.value(channels), 1, 2);
        if (isWma && o.rate == 11025 && o.channels == 2) {
            throw UsageError(QStringLiteral("WMA at 11025 Hz is mono only (--channels 1)"));
        }
        if (isWma && o.rate == 48000 && o.channels == 1) {
            throw UsageError(QStringLiteral("WMA at 48000 Hz is stereo only (--channels 2)"));
        }
    } else if (isWma && o.rate == 11025) {
        o.channels = 1;
    }
    if (parser.isSet(bitrate)) {
        if (o.format != OutputFormat::Mp3 && !isWma) {
            throw UsageError(QStringLiteral("--bitrate applies to mp3 and wma only"));
        }
        const int kbps = parseInt(QStringLiteral("bitrate"), parser.value(bitrate));
        if (o.format == OutputFormat::Mp3) {
            const bool high = o.rate >= 32000;
            const int* begin = high ? std::begin(kMp3HighRates) : std::begin(kMp3LowRates);
            const int* end = high ? std::end(kMp3HighRates) : std::end(kMp3LowRates);
            if (std::find(begin, end, kbps) == end) {
                throw UsageError(QStringLiteral("--bitrate for mp3 at %1 Hz must be one of %2")
                                     .arg(o.rate)
                                     .arg(joinNumbers(begin, end)));
            }
        } else {
            const QList<int> offered = wmaRates(o.rate, o.channels);
            if (!offered.isEmpty() && !offered.contains(kbps)) {
                QStringList texts;
                for (int r : offered) {
                    texts << QString::number(r);
                }
                throw UsageError(QStringLiteral("--bitrate for wma at %1 Hz, %2 channel(s) must "
                                                "be one of %3")
                                     .arg(o.rate)
                                     .arg(o.channels)
                                     .arg(texts.join(QStringLiteral(", "))));
            }
        }
        o.bitrateKbps = kbps;
    }
    if (parser.isSet(quality)) {
        if (o.format != OutputFormat::Ogg) {
            throw UsageError(QStringLiteral("--quality applies to ogg only"));
        }
        o.quality = intInRange(QStringLiteral("quality"), parser.value(quality), -1, 10);
    }
    if (parser.isSet(tempo)) {
        o.tempo = intInRange(QStringLiteral("tempo"), parser.value(tempo), 50, 200);
    }
    if (parser.isSet(key)) {
        o.key = intInRange(QStringLiteral("key"), parser.value(key), -12, 12);
    }
    if (parser.isSet(outDir)) {
        const QString dir = parser.value(outDir);
        if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
            throw UsageError(QStringLiteral("--out-dir \"%1\" is not a folder").arg(dir));
        }
        o.place.otherFolder = true;
        o.place.folder = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    }
    o.overwrite = parser.isSet(overwrite);
    o.copyTags = !parser.isSet(noTags);
    for (const QString& file : parser.positionalArguments()) {
        if (file.isEmpty()) {
            throw UsageError(QStringLiteral("an empty file name was given"));
        }
        const QString absolute = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        bool duplicate = false;
        for (const QString& known : o.files) {
            duplicate = duplicate || namesSameFile(known, absolute);
        }
        if (!duplicate) {
            o.files << absolute;
        }
    }
    if (o.files.isEmpty()) {
        throw UsageError(QStringLiteral("no input file given"));
    }
    return o;
}

// Progress on standard error: a redrawn bar on a terminal, one line per file otherwise.
class ProgressLine {
public:
    explicit ProgressLine(bool terminal) : terminal_(terminal) {}

    void begin(int index, int count, const QString& source) {
        prefix_ = QStringLiteral("[%1/%2] %3").arg(index).arg(count).arg(source);
        shown_ = -1;
        if (terminal_) {
            show(0);
        }
    }

    void show(int percent) {
        if (!terminal_ || percent == shown_) {
            return;
        }
        shown_ = percent;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        printErr(QStringLiteral("\r\033[K%1 [%2%3] %4%")
                     .arg(prefix_, QString(filled, QLatin1Char('#')),
                          QString(kWidth - filled, QLatin1Char('.')))
                     .arg(percent, 3));
    }

    void end(const QString& outcome) {
        printErr((terminal_ ? QStringLiteral("\r\033[K") : QString()) + prefix_ +
                 QStringLiteral(": ") + outcome + QLatin1Char('\n'));
    }

private:
    bool terminal_;
    QString prefix_;
    int shown_ = -1;
};

int run(const Options& o) {
    // Decoding needs no output device, so the library is not initialised: this runs on
    // machines without sound.
    BASS_PluginLoad("basswma.dll", 0);
    BASS_PluginLoad("bassaac.dll", 0);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    int bitrate = 128000;
    QString setupFailure;
    if (o.bitrateKbps) {
        bitrate = *o.bitrateKbps * 1000;
    } else if (o.format == OutputFormat::Wma) {
        const QList<int> offered = wmaRates(o.rate, o.channels);
        if (offered.isEmpty()) {
            setupFailure = QStringLiteral(
                               "the WMA encoder offers no bit rate at %1 Hz, %2 "
                               "channel(s)")
                               .arg(o.rate)
                               .arg(o.channels);
        } else {
            bitrate = offered.first() * 1000;
        }
    }

    const QString extension = formatExtension(o.format);
    ProgressLine line(isatty(STDERR_FILENO) != 0);
    TransferBlock buffer{};
    int converted = 0;
    int skipped = 0;
    QStringList failures;
    bool cancelled = false;
    const int count = static_cast<int>(o.files.size());
    for (int i = 0; i < count && !cancelled; ++i) {
        const QString& source = o.files[i];
        const QString output = MakeOutputPath(source, extension, o.place, o.files);
        line.begin(i + 1, count, source);
        if (!o.overwrite && QFileInfo::exists(output)) {
            ++skipped;
            line.end(QStringLiteral("skipped, %1 exists (--overwrite replaces it)").arg(output));
            continue;
        }
        if (!setupFailure.isEmpty()) {
            failures << source + QStringLiteral(": ") + setupFailure;
            line.end(QStringLiteral("failed: ") + setupFailure);
            continue;
        }
        ConversionRequest request;
        request.source = source;
        request.output = output;
        request.format = o.format;
        request.rate = o.rate;
        request.channels = o.channels;
        request.bitrate = bitrate;
        request.oggQuality = o.quality;
        request.tempoPercent = o.tempo;
        request.keyShift = o.key;
        request.copyTags = o.copyTags;
        ConversionHooks hooks;
        hooks.cancelled = [] { return interrupted != 0; };
        hooks.progress = [&line](int percent) { line.show(percent); };
        QElapsedTimer timer;
        timer.start();
        const ConversionResult result = runConversion(request, buffer, hooks);
        const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
        if (result.ok()) {
            ++converted;
            QString done = QStringLiteral("%1 (%2 s)").arg(output).arg(seconds, 0, 'f', 1);
            for (const QString& warning : result.warnings) {
                done += QStringLiteral("; warning: ") + warning;
            }
            line.end(done);
            std::fputs((output + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
        } else if (result.cancelled()) {
            // The job has removed its partial output itself; a file of that name from before
            // the batch is untouched.
            cancelled = true;
            line.end(QStringLiteral("interrupted, partial output removed"));
        } else {
            failures << source + QStringLiteral(": ") + result.reason;
            line.end(QStringLiteral("failed: ") + result.reason);
        }
    }
    QString summary = QStringLiteral("quillon-convert: %1 converted, %2 skipped, %3 failed")
                          .arg(converted)
                          .arg(skipped)
                          .arg(failures.size());
    if (cancelled) {
        summary += QStringLiteral(", interrupted");
    }
    summary += QLatin1Char('\n');
    for (const QString& failure : failures) {
        summary += QStringLiteral("  failed: ") + failure + QLatin1Char('\n');
    }
    printErr(summary);
    if (cancelled) {
        return kExitInterrupted;
    }
    return failures.isEmpty() ? kExitOk : kExitFailed;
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
        bool exitNow = false;
        options = parseOptions(QCoreApplication::arguments(), exitNow);
        if (exitNow) {
            return kExitOk;
        }
    } catch (const UsageError& e) {
        printErr(
            QStringLiteral("quillon-convert: %1\nTry 'quillon-convert --help'.\n").arg(e.message));
        return kExitUsage;
    }
    return run(options);
}
