// The conversion core: one source file into one output file, with no widgets.
//
// Runs on the calling thread (in the program, the job's worker in the batch runner). The chain
// is file decoder -> (resampling mixer) -> tempo stream; the output (WAV writer, lame, oggenc,
// the WMA encoder, or the FLAC, Opus and AAC encoders) is fed by pulling blocks of
// kTransferBlockBytes through the tempo stream. Samples stay float from the decoder to the
// output, so a 24-bit source written at 24 bits keeps every bit. Between blocks the caller's hooks
// run on that same thread: the cancel test, where a cancel request arrives, and the progress
// report.
//
// Threads of a job given more than one (ConversionRequest::threads): a long source is then
// stretched in segments by the tempo stream's own worker threads, and what is written is
// measured (loudness, peaks, clipping) on one more thread, fed in order through a bounded
// queue. Both are joined before runConversion returns, however the job ends.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "audio/audio.h"
#include "convert/core/Loudness.h"

namespace quillon::convert {

// In the order of the format list; new formats go at the end, so stored indexes keep their
// meaning.
enum class OutputFormat { Wav, Mp3, Wma, Ogg, Flac, Opus, M4a };

// "Wav", "Mp3", "Wma", "Ogg", "Flac", "Opus", "M4a": exact and case-sensitive, as the format
// box spells them.
std::optional<OutputFormat> parseFormatName(const QString& name);
QString formatName(OutputFormat format);
// "wav", "mp3", "wma", "ogg", "flac", "opus", "m4a".
QString formatExtension(OutputFormat format);

// The rate a job writes: `requested` (Hz), or with 0 ("Same as source") the source's own rate
// as far as the format takes it: MP3 the nearest rate lame takes, WMA the nearest of the
// format page's rates, AAC the nearest AAC rate; Opus is 48000 Hz whatever was asked.
int outputRate(OutputFormat format, int requested, int sourceRate);
// The bits per sample of a WAV or FLAC job: `requested` (16 or 24), or with 0 ("Same as
// source") 24 when the source holds more than 16 bits, else 16. Other formats: 16.
int outputBits(OutputFormat format, int requested, int sourceBits);

constexpr int kTransferBlockBytes = 10000;
using TransferBlock = std::array<char, kTransferBlockBytes>;

// Which ReplayGain tags a job writes, computed from its output: none; the track's only when the
// source's tags are copied and carried loudness tags (ReplayGain, R128), which would otherwise
// be dropped or false;
// the track's; the track's, and the album's once the batch has its album's tracks.
enum class ReplayGainMode { Off, Auto, Track, Album };

constexpr double kDefaultTruePeakDbtp = -1.0;

struct ConversionRequest {
    QString source;
    QString output;
    OutputFormat format = OutputFormat::Wav;
    int rate = 44100;        // Hz; 0 keeps the source's (see outputRate)
    int channels = 2;        // 1 or 2
    int bitrate = 128000;    // bit/s, Mp3, Wma, Opus and M4a
    int oggQuality = 3;      // -1..10
    int bits = 16;           // Wav and Flac: 16, 24, or 0 as the source (see outputBits)
    int flacLevel = 5;       // 0..8
    int tempoPercent = 100;  // 25..200
    int keyShift = 0;        // semitones, -12..12
    int cents = 0;           // -50..50, on top of the key: to match a recording not at A = 440 Hz
    // Only this part of the source, in file seconds (a practice loop taken along): from `start`
    // (none: the beginning) up to `end` (none: the end). The output holds the span at the tempo.
    std::optional<double> start;
    std::optional<double> end;
    // A part filter before tempo and key: BASS_FX_PART_* and the tone control in dB (bass,
    // middle, treble; -24..12). Both channels at 0 dB is none, and the audio is as without it.
    DWORD partChannels = BASS_FX_PART_BOTH;
    float bass = 0.0f;
    float middle = 0.0f;
    float treble = 0.0f;
    // Rubber Band's R3 engine instead of SoundTouch for tempo and key.
    bool highQualityStretch = false;
    // Carry the source's tags and cover art into the output. Off for a plain request, so the
    // core converts audio only unless a front end asks.
    bool copyTags = false;
    // Loudness. With `normalizeLufs` a first, decode-only pass measures the source (the part
    // kept, in the output's channels) and the output gets the gain that brings it to that
    // integrated loudness; the true peak is then limited too, at `truePeakDbtp` or
    // kDefaultTruePeakDbtp. `truePeakDbtp` alone limits without a gain. Both off: the samples
    // go to the encoder exactly as the chain made them.
    std::optional<double> normalizeLufs;
    std::optional<double> truePeakDbtp;
    ReplayGainMode replayGain = ReplayGainMode::Off;
    // Threads the job may use for its audio (a batch gives a job the cores no other job uses).
    // With more than one, a source whose tempo or key changes and that holds at least two
    // segments of segmentSeconds is stretched in segments at once (see
    // BASS_FX_TempoCreateSegmented); the output is the same length, the audio the same but for
    // short crossfades at the joins. Not with the resampling mixer in the chain.
    int threads = 1;
    double segmentSeconds = 30.0;
};

struct ConversionResult {
    enum class Status { Ok, Cancelled, Failed };
    Status status = Status::Ok;
    QString reason;          // why it failed; empty otherwise
    bool usedMixer = false;  // the chain held a resampling mixer
    bool segmented = false;  // the audio was stretched in segments on several threads
    // What the user should know about a job that still succeeded, one sentence each.
    QStringList warnings;
    // What was written, measured on its way to the encoder (a job that converted).
    LoudnessFigures loudness;
    // The gain normalising gave the output (dB), and whether the limiter lowered any of it.
    double gainDb = 0.0;
    bool limited = false;
    // Track ReplayGain tags were written; with ReplayGainMode::Album the output's measuring
    // state and album tag stay here for the album's gain.
    bool replayGainWritten = false;
    std::shared_ptr<const LoudnessMeter> meter;
    QString album;

    bool ok() const { return status == Status::Ok; }
    bool cancelled() const { return status == Status::Cancelled; }
    bool failed() const { return status == Status::Failed; }
};

struct ConversionHooks {
    // The chain is built: its last stream and, with a mixer, the stream under the mixer (the
    // decoder, or the part filter on it).
    std::function<void(HSTREAM tempoStream, HSTREAM mixerSource)> chainBuilt;
    // The chain is about to be freed; its handles are no longer to be used.
    std::function<void()> chainReleasing;
    // After every block, before the cancel test: where a test watches the job half-way (its
    // files on disk, a fault made mid-job).
    std::function<void()> afterBlock;
    std::function<bool()> cancelled;
    // Percentage of the source done, after every block that delivered audio.
    std::function<void(int percent)> progress;
    // An encoder program was started for the output: BASS_Encode_Abort on this handle ends it
    // at once from another thread (a cancel), even while the job waits for it.
    std::function<void(HENCODE encoder)> encoderStarted;
    // Every sample is written and the encoder has ended; what is left (tags, the read-back
    // check, the rename) mostly waits on the disk. Not called for a job that failed or was
    // cancelled before that point.
    std::function<void()> audioWritten;
};

// Converts request.source into request.output. Never touches the source. The output is written
// to a hidden temporary file in the output's folder (".quillon-XXXXXXXXXXXX.part", unique per
// job, locked with flock while the job holds it) and renamed onto request.output only when the
// job succeeded, replacing a file of that name: whether that is allowed is the caller's
// decision, made before. Success means every write and the tags' save worked, and the file,
// read back with the decoder, holds the length that was fed to it (within a codec frame). A
// failed or cancelled job removes its temporary file and leaves request.output as it was. Safe
// to call from several threads at once for different jobs.
ConversionResult runConversion(const ConversionRequest& request, TransferBlock& buffer,
                               const ConversionHooks& hooks = {});

// Removes the temporary files of this program in `folder` that no job holds any more (left by a
// run that was killed): those of jobs still running, in this process or another, are locked and
// stay. Returns how many went.
int removeStaleTemporaries(const QString& folder);

// Whether the chain needs the resampling mixer: any target other than 44100 Hz stereo, and any
// source whose own rate or channel count differs from the target.
bool needsMixer(int targetRate, int targetChannels, int sourceRate, int sourceChannels);

// position / length as a percentage, nearest with ties to even, within 0..100; 0 for an
// unknown or empty length.
int progressPercent(QWORD position, QWORD length);

// The encoder command lines, shown to the user as they are; the encoder itself is started from
// an argument vector split from this text, never through a shell.
QString BuildLameCommand(int rate, int bitrate, int channels, const QString& outputPath);
QString BuildOggencCommand(int rate, int quality, int channels, const QString& outputPath);

// The key and the tuning as the tempo stream takes them: semitones with a fraction.
float pitchSemitones(int keyShift, int cents);

// Output frames at `rate` that a span of `seconds` of file time makes at `tempoPercent`.
QWORD spanOutputFrames(double seconds, int rate, int tempoPercent);

// A short text for an error code of the audio library.
QString audioErrorText(int code);

}  // namespace quillon::convert
