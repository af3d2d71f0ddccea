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
// Playback time = file time x TempoFactor (100 / tempo percent).
extern float TempoFactor;
extern int TempoChange;  // tempo slider position - 100
extern int KeyShift;     // semitones, -12..12
extern QString PreviewFile;
extern int PreviewLengthMs;
extern QString PreviewTotalText;
// Non-zero once a preview was loaded or a file converted without the mixer.
extern int PositionSyncEnabled;
extern bool CancelRequested;
extern bool OverwriteAll;
extern SortedStringList JobList;
extern SortedStringList SourcePaths;
extern SortedStringList CreatedFiles;
extern HPLUGIN WmaPluginHandle;
extern HPLUGIN AacPluginHandle;

// Used inside one subsystem each.
extern HSTREAM MixerSourceStream;
extern bool NeedsMixer;
extern std::array<char, 10000> TransferBuffer;
extern HSTREAM ProbeStream;
extern int SortColumn;
extern QString DirectOpenFile;
