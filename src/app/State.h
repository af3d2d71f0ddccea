// Process-wide state shared by the handlers of the main window, the dialogs and the conversion.
// Everything here is read and written on the user-interface thread only.
#pragma once

#include <QString>
#include <array>

#include "audio/audio.h"
#include "util/SortedStringList.h"

// The one stream slot shared by preview and conversion. Whoever puts a stream here frees the
// previous one first; whoever frees it sets it to 0 at once.
extern HSTREAM CurrentStream;
// Per-user data folder, always ending with "/".
extern QString AppDataFolder;
// Output format of the conversion in hand: "Wav", "Mp3", "Wma" or "Ogg".
extern QString TargetFormat;
extern int TargetRate;      // Hz
extern int TargetBitrate;   // bit/s; only written for Mp3 and Wma
extern int TargetChannels;  // 1 or 2
// Playback time = file time x TempoFactor (100 / tempo percent).
extern float TempoFactor;
extern int TempoChange;  // tempo slider position - 100
extern int KeyShift;     // semitones, -12..12
extern QString PreviewFile;
extern int PreviewLengthMs;
extern QString PreviewTotalText;
// Non-zero once a preview was loaded or a file converted without the mixer.
extern int PositionSyncEnabled;
extern SortedStringList SettingsLines;

// Used inside one subsystem each.
extern bool NeedsMixer;
extern HSTREAM ProbeStream;
extern QString DirectOpenFile;
