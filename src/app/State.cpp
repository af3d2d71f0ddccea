#include "State.h"

HSTREAM CurrentStream = 0;
QString AppDataFolder;
QString TargetFormat;
int TargetRate = 0;
int TargetBitrate = 0;
int TargetChannels = 0;
float TempoFactor = 0.0f;
int TempoChange = 0;
int KeyShift = 0;
QString PreviewFile;
int PreviewLengthMs = 0;
QString PreviewTotalText;
int PositionSyncEnabled = 0;
// Paths are the same file only when they are the same text: Linux tells letter case apart.
SortedStringList SettingsLines;

bool NeedsMixer = false;
HSTREAM ProbeStream = 0;
QString DirectOpenFile;
