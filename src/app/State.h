// Process-wide state shared by the handlers of the main window, the dialogs and the conversion.
// Everything here is read and written on the user-interface thread only.
#pragma once

#include <QString>
#include <array>

#include "audio/audio.h"
#include "util/SortedStringList.h"

// Per-user data folder, always ending with "/".
extern QString AppDataFolder;

// Used inside one subsystem each.
extern bool NeedsMixer;
