#include "Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "convert/core/OutputNaming.h"
#include "convert/core/Tags.h"
#include "util/Duration.h"

namespace quillon::convert {

namespace {

constexpr DWORD kFailedCount = static_cast<DWORD>(-1);
constexpr QWORD kFailedPosition = static_cast<QWORD>(-1);

QString withCode(const QString& text, int code) {
    return QStringLiteral("%1 (error code %2)").arg(text).arg(code);
}

// Text an encoder program left on its standard error, as one line.
QString encoderSaid() {
    QString said = QString::fromLocal8Bit(BASS_ErrorGetText()).trimmed();
    said.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return said.isEmpty() ? QString() : QStringLiteral("; it said: ") + said;
}

// The handles of one conversion, freed in the order the chain needs whatever way it ends.
struct Chain {
    HSTREAM decoder = 0;
    HSTREAM mixer = 0;
    HSTREAM tempo = 0;  // owns the mixer or the decoder below it once created
    HWMENCODE wma = 0;
    bool encoderStarted = false;

    void stopOutputs(QString& failure, OutputFormat format) {
        if (encoderStarted) {
            encoderStarted = false;
            if (!BASS_Encode_Stop(tempo) && failure.isEmpty()) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(QStringLiteral("the %1 encoder failed: %2")
                                       .arg(formatName(format), audioErrorText(code)),
                                   code) +
                          encoderSaid();
            }
        }
        if (wma != 0) {
            if (!BASS_WMA_EncodeClose(wma) && failure.isEmpty()) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(QStringLiteral("the WMA file could not be completed: %1")
                                       .arg(audioErrorText(code)),
                                   code);
            }
            wma = 0;
        }
    }

    void freeStreams() {
        if (tempo != 0) {
            BASS_StreamFree(tempo);
        } else if (mixer != 0) {
            BASS_StreamFree(mixer);
        }
        // The decoder goes last: under a mixer nothing else frees it, without one this is a
        // harmless second free.
        BASS_StreamFree(decoder);
        tempo = mixer = decoder = 0;
    }
};

const QString kVanished = QStringLiteral("the output or its folder vanished while it was written");

// A file system with less room than this after an output failed, or after an encoder claimed
// success (oggenc exits 0 when its writes fail), is full: the output cannot be complete.
constexpr unsigned long long kFullBelowBytes = 1 << 20;

bool diskFull(const QByteArray& folder) {
    struct statvfs vfs;
    if (::statvfs(folder.constData(), &vfs) != 0) {
        return false;
    }
    // Root may write into the blocks kept back for it.
    const unsigned long long blocks = geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    return blocks * vfs.f_frsize < kFullBelowBytes;
}

// Size and modification time of the source, to notice a file changed under a running job.
struct SourceStamp {
    bool known = false;
    off_t size = 0;
    timespec mtime{};

    static SourceStamp of(const QByteArray& path) {
        SourceStamp s;
        struct stat st;
        if (::stat(path.constData(), &st) == 0) {
            s.known = true;
            s.size = st.st_size;
            s.mtime = st.st_mtim;
        }
        return s;
    }
    bool operator==(const SourceStamp& o) const {
        return known == o.known && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// The output is written under a hidden name of its own in the destination folder and gets its
// final name only when the job succeeded, so an interrupted or killed job never leaves a
// plausible, cut file under the name a later run would take as done. The random part comes
// from a thread-safe generator and the file is made with O_EXCL, so jobs running at once in
// one folder never share a file.
class TemporaryOutput {
public:
    ~TemporaryOutput() { discard(); }

    // 0, or the errno of the failure.
    int create(const QString& folder) {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QString name = QStringLiteral(".quillon-");
            for (int i = 0; i < 12; ++i) {
                name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(36)]);
            }
            const QByteArray path =
                QFile::encodeName(QDir(folder).filePath(name + QStringLiteral(".part")));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                struct stat st;
                ::fstat(fd, &st);
                device_ = st.st_dev;
                inode_ = st.st_ino;
                fd_ = fd;  // kept open: it tells whether this very file was unlinked
                path_ = path;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }
    const QByteArray& path() const { return path_; }
    QString name() const { return QFile::decodeName(path_); }
    // Whether the file made for the job is still there: a folder removed meanwhile (and
    // perhaps made again by an encoder) takes it away.
    bool exists() const {
        struct stat own;
        struct stat st;
        return !path_.isEmpty() && ::fstat(fd_, &own) == 0 && own.st_nlink > 0 &&
               ::stat(path_.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    }
    // Gives the file its final name, replacing a file of that name; 0 or the errno.
    int moveTo(const QByteArray& finalPath) {
        if (::rename(path_.constData(), finalPath.constData()) != 0) {
            return errno;
        }
        path_.clear();
        closeFile();
        return 0;
    }
    void discard() {
        if (!path_.isEmpty()) {
            ::unlink(path_.constData());
            path_.clear();
        }
        closeFile();
    }

private:
    void closeFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    QByteArray path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The output is complete in its temporary file and is about to get its final name: whatever
// goes into a finished file (tags) goes in here. An empty result lets the rename go ahead.
QString completeOutput(const TemporaryOutput& output, const ConversionRequest& request,
                       QStringList& warnings) {
    if (request.copyTags) {
        // Damaged tags cost a warning, never the job.
        const TagCopyResult tags = copyTags(request.source, QFile::decodeName(output.path()),
                                            request.format, request.tempoPercent, request.keyShift);
        if (!tags.ok()) {
            warnings << tags.warning;
        }
    }
    if (!output.exists()) {
        return kVanished;
    }
    return {};
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// FormatDuration without the leading zero: "3:42", "0:00", "1:02:03".
QString shortDuration(double seconds) {
    const QString text = FormatDuration(static_cast<int>(seconds * 1000.0), QStringLiteral(":"));
    return text.startsWith(QLatin1Char('0')) ? text.mid(1) : text;
}

ConversionResult failedResult(const QString& reason, bool usedMixer = false) {
    ConversionResult r;
    r.status = ConversionResult::Status::Failed;
    r.reason = reason;
    r.usedMixer = usedMixer;
    return r;
}

}  // namespace

std::optional<OutputFormat> parseFormatName(const QString& name) {
    if (name == QLatin1String("Wav")) {
        return OutputFormat::Wav;
    }
    if (name == QLatin1String("Mp3")) {
        return OutputFormat::Mp3;
    }
    if (name == QLatin1String("Wma")) {
        return OutputFormat::Wma;
    }
    if (name == QLatin1String("Ogg")) {
        return OutputFormat::Ogg;
    }
    return std::nullopt;
}

QString formatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::Wav:
            return QStringLiteral("Wav");
        case OutputFormat::Mp3:
            return QStringLiteral("Mp3");
        case OutputFormat::Wma:
            return QStringLiteral("Wma");
        case OutputFormat::Ogg:
            return QStringLiteral("Ogg");
    }
    return {};
}

QString formatExtension(OutputFormat format) {
    return formatName(format).toLower();
}

bool needsMixer(int targetRate, int targetChannels, int sourceRate, int sourceChannels) {
    return targetRate != 44100 || targetChannels == 1 || sourceRate != targetRate ||
           sourceChannels != targetChannels;
}

int progressPercent(QWORD position, QWORD length) {
    if (length == 0 || length == kFailedPosition || position == kFailedPosition) {
        return 0;
    }
    const long double percent =
        static_cast<long double>(position) / static_cast<long double>(length) * 100.0L;
    const long double rounded = std::nearbyint(percent);  // ties to even
    return rounded < 0 ? 0 : rounded > 100 ? 100 : static_cast<int>(rounded);
}

QString BuildLameCommand(int, int bitrate, int, const QString& outputPath) {
    return QStringLiteral("lame -b %1 - \"%2\"").arg(bitrate / 1000).arg(outputPath);
}

QString BuildOggencCommand(int, int quality, int, const QString& outputPath) {
    return QStringLiteral("oggenc -q %1 - -o \"%2\"").arg(quality).arg(outputPath);
}

QString audioErrorText(int code) {
    switch (code) {
        case BASS_OK:
            return QStringLiteral("no error");
        case BASS_ERROR_MEM:
            return QStringLiteral("out of memory");
        case BASS_ERROR_FILEOPEN:
            return QStringLiteral("the file could not be opened");
        case BASS_ERROR_HANDLE:
            return QStringLiteral("the stream is gone");
        case BASS_ERROR_FORMAT:
            return QStringLiteral("unsupported sample format, rate or channel count");
        case BASS_ERROR_INIT:
            return QStringLiteral("the audio library is not initialised");
        case BASS_ERROR_START:
            return QStringLiteral("the encoder program could not be started");
        case BASS_ERROR_ILLPARAM:
            return QStringLiteral("invalid parameter");
        case BASS_ERROR_CREATE:
            return QStringLiteral("the output file could not be created");
        case BASS_ERROR_NOTAVAIL:
            return QStringLiteral("not available");
        case BASS_ERROR_FILEFORM:
            return QStringLiteral("not an audio file, or its format is not supported");
        case BASS_ERROR_CODEC:
            return QStringLiteral("no decoder for its audio");
        case BASS_ERROR_ENCODER:
            return QStringLiteral("the encoder program failed");
        case BASS_ERROR_WRITE:
            return QStringLiteral("writing the output failed");
        case BASS_ERROR_TIMEOUT:
            return QStringLiteral("the encoder program stopped taking data and was ended");
        case BASS_ERROR_NOAUDIO:
            return QStringLiteral("it holds no audio");
        default:
            return QStringLiteral("unexpected error");
    }
}

ConversionResult runConversion(const ConversionRequest& request, TransferBlock& buffer,
                               const ConversionHooks& hooks) {
    // A job must never write over its own source, whatever path it was handed.
    if (namesSameFile(request.output, request.source)) {
        return failedResult(QStringLiteral("the output would overwrite the source file"));
    }
    const QByteArray sourcePath = QFile::encodeName(request.source);
    const QByteArray outputPath = QFile::encodeName(request.output);
    const QFileInfo outputInfo(request.output);
    const QString outputFolder = outputInfo.absolutePath();
    // Bytes that are not UTF-8 reach us as U+FFFD and name no file any more.
    if (request.source.contains(QChar::ReplacementCharacter) &&
        !QFileInfo::exists(request.source)) {
        return failedResult(QStringLiteral("the source's name is not valid UTF-8 text; rename it"));
    }
    if (QFile::encodeName(outputInfo.fileName()).size() > NAME_MAX ||
        outputPath.size() >= PATH_MAX) {
        return failedResult(QStringLiteral("the name is too long for the file system: %1")
                                .arg(outputInfo.fileName()));
    }
    const SourceStamp sourceBefore = SourceStamp::of(sourcePath);

    Chain chain;
    chain.decoder = BASS_StreamCreateFile(0, sourcePath.constData(), 0, 0, BASS_STREAM_DECODE);
    if (chain.decoder == 0) {
        const int code = BASS_ErrorGetCode();
        // A file the system would not open: in the system's words ("No such file or directory").
        if (code == BASS_ERROR_FILEOPEN) {
            const int fd = ::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                return failedResult(
                    QStringLiteral("cannot open the source: %1").arg(systemText(error)));
            }
            ::close(fd);
        }
        return failedResult(
            withCode(QStringLiteral("cannot open the source: %1").arg(audioErrorText(code)), code));
    }
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(chain.decoder, &info);
    const QWORD announcedBytes = BASS_StreamGetAnnouncedLength(chain.decoder);
    const double announcedSeconds = announcedBytes == kFailedPosition
                                        ? -1.0
                                        : BASS_ChannelBytes2Seconds(chain.decoder, announcedBytes);
    const bool useMixer = needsMixer(request.rate, request.channels, static_cast<int>(info.freq),
                                     static_cast<int>(info.chans));
    HSTREAM head = chain.decoder;
    if (useMixer) {
        chain.mixer =
            BASS_Mixer_StreamCreate(static_cast<DWORD>(request.rate),
                                    static_cast<DWORD>(request.channels), BASS_STREAM_DECODE);
        if (chain.mixer == 0 ||
            !BASS_Mixer_StreamAddChannel(chain.mixer, chain.decoder, BASS_MIXER_DOWNMIX)) {
            const int code = BASS_ErrorGetCode();
            chain.freeStreams();
            return failedResult(
                withCode(QStringLiteral("cannot resample to %1 Hz, %2 channel(s): %3")
                             .arg(request.rate)
                             .arg(request.channels)
                             .arg(audioErrorText(code)),
                         code),
                true);
        }
        head = chain.mixer;
    }
    // The WMA encoder is opened for 16-bit samples, and the pump hands it the chain's bytes as
    // they come; every other output takes float and makes its own 16-bit samples.
    const DWORD sampleFlag = request.format == OutputFormat::Wma ? 0 : BASS_SAMPLE_FLOAT;
    chain.tempo = BASS_FX_TempoCreate(head, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | sampleFlag);
    if (chain.tempo == 0) {
        const int code = BASS_ErrorGetCode();
        chain.freeStreams();
        return failedResult(
            withCode(QStringLiteral("cannot change tempo or key: %1").arg(audioErrorText(code)),
                     code),
            useMixer);
    }
    // Key first, then tempo, each call leaving the other setting alone.
    BASS_FX_TempoSet(chain.tempo, -100.0f, static_cast<float>(request.keyShift), 0.0f);
    BASS_FX_TempoSet(chain.tempo, static_cast<float>(request.tempoPercent - 100), -100.0f, 0.0f);

    TemporaryOutput temporary;
    const QByteArray folderPath = QFile::encodeName(outputFolder);
    if (const int error = temporary.create(outputFolder); error != 0) {
        chain.freeStreams();
        return failedResult(
            error == ENOSPC ? QStringLiteral("the disk is full")
            : error == ENOENT
                ? QStringLiteral("the destination folder %1 does not exist").arg(outputFolder)
                : QStringLiteral("the output could not be created in %1: %2")
                      .arg(outputFolder, systemText(error)),
            useMixer);
    }
    const QByteArray& writtenPath = temporary.path();

    if (hooks.chainBuilt) {
        hooks.chainBuilt(chain.tempo, useMixer ? chain.decoder : 0);
    }
    const auto release = [&] {
        if (hooks.chainReleasing) {
            hooks.chainReleasing();
        }
        chain.freeStreams();
    };

    QString failure;
    switch (request.format) {
        case OutputFormat::Wav:
        case OutputFormat::Mp3:
        case OutputFormat::Ogg: {
            QByteArray command;
            DWORD flags = 0;
            if (request.format == OutputFormat::Wav) {
                command = writtenPath;
                flags = BASS_ENCODE_PCM;
            } else if (request.format == OutputFormat::Mp3) {
                command = BuildLameCommand(request.rate, request.bitrate, request.channels,
                                           temporary.name())
                              .toUtf8();
            } else {
                command = BuildOggencCommand(request.rate, request.oggQuality, request.channels,
                                             temporary.name())
                              .toUtf8();
            }
            chain.encoderStarted =
                BASS_Encode_Start(chain.tempo, command.constData(), flags, nullptr, nullptr) != 0;
            if (!chain.encoderStarted) {
                const int code = BASS_ErrorGetCode();
                const QString what = request.format == OutputFormat::Wav
                                         ? QStringLiteral("the WAV file")
                                     : request.format == OutputFormat::Mp3
                                         ? QStringLiteral("the encoder \"lame\"")
                                         : QStringLiteral("the encoder \"oggenc\"");
                failure = withCode(
                    QStringLiteral("cannot start %1: %2").arg(what, audioErrorText(code)), code);
            }
            break;
        }
        case OutputFormat::Wma:
            chain.wma = BASS_WMA_EncodeOpenFile(
                static_cast<DWORD>(request.rate), static_cast<DWORD>(request.channels), 0,
                static_cast<DWORD>(request.bitrate), writtenPath.constData());
            if (chain.wma == 0) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(
                    QStringLiteral(
                        "cannot start the WMA encoder at %1 Hz, %2 channel(s), %3 kbps: %4")
                        .arg(request.rate)
                        .arg(request.channels)
                        .arg(request.bitrate / 1000)
                        .arg(audioErrorText(code)),
                    code);
            }
            break;
    }

    bool wasCancelled = false;
    if (failure.isEmpty()) {
        while (BASS_ChannelIsActive(chain.tempo) != BASS_ACTIVE_STOPPED) {
            const DWORD got = BASS_ChannelGetData(chain.tempo, buffer.data(), kTransferBlockBytes);
            const int readCode = got == kFailedCount ? BASS_ErrorGetCode() : BASS_OK;
            const bool delivered = got != kFailedCount && got > 0;
            bool writeFailed = false;
            if (chain.wma != 0 && delivered &&
                !BASS_WMA_EncodeWrite(chain.wma, buffer.data(), got)) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(
                    QStringLiteral("writing the WMA file failed: %1").arg(audioErrorText(code)),
                    code);
                writeFailed = true;
            }
            if (hooks.afterBlock) {
                hooks.afterBlock();
            }
            if (hooks.cancelled && hooks.cancelled()) {
                wasCancelled = true;
                break;
            }
            if (!delivered || writeFailed) {
                if (!delivered && readCode != BASS_ERROR_ENDED && readCode != BASS_OK) {
                    failure = withCode(
                        QStringLiteral("decoding failed: %1").arg(audioErrorText(readCode)),
                        readCode);
                }
                break;
            }
            if (hooks.progress) {
                const QWORD position = useMixer ? BASS_Mixer_ChannelGetPosition(chain.decoder)
                                                : BASS_ChannelGetPosition(chain.tempo);
                const QWORD length = useMixer ? BASS_ChannelGetLength(chain.decoder)
                                              : BASS_ChannelGetLength(chain.tempo);
                hooks.progress(progressPercent(position, length));
            }
        }
    }
    const QWORD decodedBytes = BASS_ChannelGetPosition(chain.decoder);
    const double decodedSeconds = decodedBytes == kFailedPosition
                                      ? -1.0
                                      : BASS_ChannelBytes2Seconds(chain.decoder, decodedBytes);

    const bool outputTouched = chain.encoderStarted || chain.wma != 0;
    chain.stopOutputs(failure, request.format);
    release();

    ConversionResult result;
    result.usedMixer = useMixer;
    if (wasCancelled) {
        // The temporary file goes with the job: nothing half-written stays behind.
        result.status = ConversionResult::Status::Cancelled;
        return result;
    }
    if (!temporary.exists()) {
        failure = kVanished;
    } else if (outputTouched && diskFull(folderPath)) {
        // A failed write and an encoder that ignored one (oggenc exits 0) both end here.
        failure = QStringLiteral("the disk is full");
    }
    if (failure.isEmpty() && !(SourceStamp::of(sourcePath) == sourceBefore)) {
        failure = QStringLiteral("the source changed while it was converted");
    }
    if (failure.isEmpty()) {
        failure = completeOutput(temporary, request, result.warnings);
    }
    if (failure.isEmpty()) {
        if (const int error = temporary.moveTo(outputPath); error != 0) {
            failure = error == ENOENT
                          ? kVanished
                          : QStringLiteral("the output could not be given its name %1: %2")
                                .arg(request.output, systemText(error));
        }
    }
    if (!failure.isEmpty()) {
        // Only the temporary file is removed: a file that had the output's name before the job
        // stays as it was.
        return failedResult(failure, useMixer);
    }
    // A file that holds much less than its header promises still converts, but says so.
    if (announcedSeconds > 0.0 && decodedSeconds >= 0.0 &&
        decodedSeconds < announcedSeconds * 0.9 && announcedSeconds - decodedSeconds >= 1.0) {
        result.warnings << QStringLiteral("decoded %1 of %2 the file announces")
                               .arg(shortDuration(decodedSeconds), shortDuration(announcedSeconds));
    }
    return result;
}

}  // namespace quillon::convert
