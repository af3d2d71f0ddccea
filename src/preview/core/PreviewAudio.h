// The preview player's arithmetic and audio calls, without widgets: the stream chain it plays,
// the conversion between playback time (what the sliders and the clock show) and file time
// (what the stream counts), and the texts of the clock. Playback time = file time x tempo
// factor, the factor being 100 / tempo percent.
#pragma once

#include <QString>

#include "audio/audio.h"

namespace quillon::preview {

// The file is decoded to float with its exact length known up front; the tempo stream on top
// plays, and frees the file stream with itself.
constexpr DWORD kFileStreamFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
constexpr DWORD kTempoStreamFlags = BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT;
static_assert(kFileStreamFlags == 0x220100 && kTempoStreamFlags == 0x10100);

// Opens `path` as the playable preview chain; 0 when the file cannot be opened, with the audio
// library's error code saying why.
HSTREAM createPreviewStream(const QString& path);

// The file's decoded length in milliseconds as the source list measures it (whole seconds times
// 1000, nearest second, ties to even), so that the clock's total reads as the list's Length
// column; -1000 when it cannot be measured.
int measuredLengthMs(const QString& path);

// The tempo stream's settings, each leaving the others as they are.
void applyKey(HSTREAM stream, int keyShift, int cents = 0);
void applyTempo(HSTREAM stream, int tempoChange);
void applyVolume(HSTREAM stream, int volume);
// The part filter (BASS_FX_PART_*, tone in dB) and the stretch engine.
void applyPart(HSTREAM stream, int channels, int bass, int middle, int treble);
void applyStretchQuality(HSTREAM stream, bool high);

// 100 / tempo percent, as the 32-bit float the rest of the program keeps.
float tempoFactorOf(int tempoPercent);

// The stream's length in whole seconds of playback time, truncated. A stream that has no length
// gives a negative number. ERangeError beyond the 32-bit range.
int scaledLengthSeconds(HSTREAM stream, float tempoFactor);

// Seeks the stream to the file position that plays at `playbackSecond`.
void seekToPlaybackSecond(HSTREAM stream, int playbackSecond, float tempoFactor);

// The stream's current position in playback seconds, to the nearest (ties to even).
// ERangeError beyond the 32-bit range.
int playbackSecondNow(HSTREAM stream, float tempoFactor);

// The total time shown after the elapsed time: `lengthMs` of file time in playback time.
// ERangeError beyond the 32-bit range.
QString scaledDurationText(int lengthMs, float tempoFactor);

// The stream's position in file seconds; negative when there is none.
double fileSecondsNow(HSTREAM stream);

// Loops the stream between two file seconds, or clears its loop.
void setLoop(HSTREAM stream, double startSeconds, double endSeconds);
void clearLoop(HSTREAM stream);

// Seeks the stream to a file second.
void seekToFileSeconds(HSTREAM stream, double seconds);

// "elapsed / total" for status panel 0.
QString clockText(int playbackSecond, const QString& totalText);

}  // namespace quillon::preview
