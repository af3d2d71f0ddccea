#include "Conversion.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "convert/core/OutputNaming.h"
#include "convert/core/Tags.h"

namespace quillon::convert {

namespace {

constexpr DWORD kFailedCount = static_cast<DWORD>(-1);
constexpr QWORD kFailedPosition = static_cast<QWORD>(-1);

QString withCode(const QString& text, int code) {
    return QStringLiteral("%1 (error code %2)").arg(text).arg(code);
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
                                   code);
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
    const bool outputExisted = QFileInfo::exists(request.output);
    const QByteArray sourcePath = QFile::encodeName(request.source);
    const QByteArray outputPath = QFile::encodeName(request.output);

    Chain chain;
    chain.decoder = BASS_StreamCreateFile(0, sourcePath.constData(), 0, 0, BASS_STREAM_DECODE);
    if (chain.decoder == 0) {
        const int code = BASS_ErrorGetCode();
        return failedResult(
            withCode(QStringLiteral("cannot open the source: %1").arg(audioErrorText(code)), code));
    }
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(chain.decoder, &info);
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
                command = outputPath;
                flags = BASS_ENCODE_PCM;
            } else if (request.format == OutputFormat::Mp3) {
                command = BuildLameCommand(request.rate, request.bitrate, request.channels,
                                           request.output)
                              .toUtf8();
            } else {
                command = BuildOggencCommand(request.rate, request.oggQuality, request.channels,
                                             request.output)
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
                static_cast<DWORD>(request.bitrate), outputPath.constData());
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

    const bool outputTouched = chain.encoderStarted || chain.wma != 0;
    chain.stopOutputs(failure, request.format);
    release();

    ConversionResult result;
    result.usedMixer = useMixer;
    if (wasCancelled) {
        result.status = ConversionResult::Status::Cancelled;
        return result;
    }
    if (!failure.isEmpty()) {
        // A broken output is ours to remove when this job wrote it; a file that was there before
        // and that the job never opened stays as it was.
        if ((outputTouched || !outputExisted) && QFileInfo::exists(request.output)) {
            QFile::remove(request.output);
        }
        return failedResult(failure, useMixer);
    }
    // The output is complete: its tags go in now. Damaged tags cost a warning, never the job.
    if (request.copyTags) {
        const TagCopyResult tags = copyTags(request.source, request.output, request.format,
                                            request.tempoPercent, request.keyShift);
        if (!tags.ok()) {
            result.warnings << tags.warning;
        }
    }
    return result;
}

}  // namespace quillon::convert
