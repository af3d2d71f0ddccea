#include "State.h"

QString AppDataFolder;
QString TargetFormat;
int TargetRate = 0;
int TargetBitrate = 0;
int TargetChannels = 0;
// Paths are the same file only when they are the same text: Linux tells letter case apart.
SortedStringList SettingsLines;

bool NeedsMixer = false;
HSTREAM ProbeStream = 0;
QString DirectOpenFile;
