#include "PreviewAudio.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>

#include "convert/core/Conversion.h"
#include "sources/core/SourceFiles.h"
#include "util/Duration.h"
#include "util/Errors.h"

namespace quillon::preview {

namespace {

// Whole number toward zero of a byte count, or ERangeError when it has none (the factor was
// not set, or the count is beyond 64 bits).
int64_t truncatedBytes(double bytes) {
    const double t = std::trunc(bytes);
    // 2^63 itself is not representable, so the upper test is strict.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
        throw ERangeError("Range check error");
    }
    return static_cast<int64_t>(t);
}

int truncatedInt32(double value) {
    const double t = std::trunc(value);
    if (!(t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max())) {
        throw ERangeError("Range check error");
    }
    return static_cast<int>(t);
}

// The library reports failures as all ones; read as signed they are -1, as the program expects.
int64_t asSigned(QWORD bytes) {
    return static_cast<int64_t>(bytes);
}

}  // namespace

HSTREAM createPreviewStream(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const HSTREAM file = BASS_StreamCreateFile(false, name.constData(), 0, 0, kFileStreamFlags);
    // Kept as the file stream left it: why the file could not be opened.
    if (file == 0) {
        return 0;
    }
    return BASS_FX_TempoCreate(file, kTempoStreamFlags);
}

int measuredLengthMs(const QString& path) {
    // Measured as the source list measures it, so that the clock's total matches its column.
    return ProbeDurationMs(path);
}

// -100 leaves tempo or pitch as they are, rate 0 the rate.
void applyKey(HSTREAM stream, int keyShift, int cents) {
    // As the conversions take it, so that the preview sounds as the output will.
    BASS_FX_TempoSet(stream, -100.0f, convert::pitchSemitones(keyShift, cents), 0.0f);
}

void applyTempo(HSTREAM stream, int tempoChange) {
    BASS_FX_TempoSet(stream, static_cast<float>(tempoChange), -100.0f, 0.0f);
}

// -1 and -101 leave frequency and pan as they are.
void applyVolume(HSTREAM stream, int volume) {
    BASS_ChannelSetAttributes(stream, -1, volume, -101);
}

void applyPart(HSTREAM stream, int channels, int bass, int middle, int treble) {
    BASS_FX_TempoSetPart(stream, static_cast<DWORD>(channels), static_cast<float>(bass),
                         static_cast<float>(middle), static_cast<float>(treble));
}

void applyStretchQuality(HSTREAM stream, bool high) {
    BASS_FX_TempoSetQuality(stream, high ? BASS_FX_STRETCH_HIGH : BASS_FX_STRETCH_FAST);
}

float tempoFactorOf(int tempoPercent) {
    return 100.0f / static_cast<float>(tempoPercent);
}

int scaledLengthSeconds(HSTREAM stream, float tempoFactor) {
    const int64_t bytes = asSigned(BASS_ChannelGetLength(stream));
    const int64_t scaled = truncatedBytes(static_cast<double>(bytes) * tempoFactor);
    const float seconds =
        static_cast<float>(BASS_ChannelBytes2Seconds(stream, static_cast<QWORD>(scaled)));
    return truncatedInt32(seconds);
}

void seekToPlaybackSecond(HSTREAM stream, int playbackSecond, float tempoFactor) {
    const int64_t bytes = asSigned(BASS_ChannelSeconds2Bytes(stream, playbackSecond));
    BASS_ChannelSetPosition(
        stream, static_cast<QWORD>(
                    truncatedBytes(static_cast<double>(bytes) / static_cast<double>(tempoFactor))));
}

int playbackSecondNow(HSTREAM stream, float tempoFactor) {
    const double seconds = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream));
    return RoundToInt32(seconds * tempoFactor);
}

double fileSecondsNow(HSTREAM stream) {
    const QWORD pos = BASS_ChannelGetPosition(stream);
    return pos == static_cast<QWORD>(-1) ? -1.0 : BASS_ChannelBytes2Seconds(stream, pos);
}

void setLoop(HSTREAM stream, double startSeconds, double endSeconds) {
    const QWORD length = BASS_ChannelGetLength(stream);
    const QWORD end = std::min(BASS_ChannelSeconds2Bytes(stream, endSeconds), length);
    BASS_FX_TempoSetLoop(stream, BASS_ChannelSeconds2Bytes(stream, startSeconds), end);
}

void clearLoop(HSTREAM stream) {
    BASS_FX_TempoSetLoop(stream, 0, 0);
}

void seekToFileSeconds(HSTREAM stream, double seconds) {
    BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, seconds));
}

QString scaledDurationText(int lengthMs, float tempoFactor) {
    return FormatDuration(RoundToInt32(static_cast<double>(lengthMs) * tempoFactor));
}

QString clockText(int playbackSecond, const QString& totalText) {
    return FormatDuration(RoundToInt32(static_cast<double>(playbackSecond) * 1000.0)) +
           QStringLiteral(" / ") + totalText;
}

}  // namespace quillon::preview
