// Process-wide state shared by the handlers of the main window, the dialogs and the conversion.
// Everything here is read and written on the user-interface thread only.
#pragma once

#include <QString>
#include <array>

#include "audio/audio.h"
#include "util/SortedStringList.h"

// Per-user data folder, always ending with "/".
extern QString AppDataFolder;
// Output format of the conversion in hand: "Wav", "Mp3", "Wma" or "Ogg".
extern QString TargetFormat;
extern int TargetRate;      // Hz
extern int TargetBitrate;   // bit/s; only written for Mp3 and Wma
extern int TargetChannels;  // 1 or 2
extern SortedStringList SettingsLines;

// Used inside one subsystem each.
extern bool NeedsMixer;
extern HSTREAM ProbeStream;
extern QString DirectOpenFile;
