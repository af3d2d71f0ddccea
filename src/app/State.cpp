#include "State.h"

QString AppDataFolder;
QString TargetFormat;
int TargetRate = 0;
int TargetBitrate = 0;
int TargetChannels = 0;
bool CancelRequested = false;
bool OverwriteAll = false;
// Paths are the same file only when they are the same text: Linux tells letter case apart.
SortedStringList JobList(SortedStringList::Sameness::Exact);
SortedStringList SourcePaths(SortedStringList::Sameness::Exact);
SortedStringList SettingsLines;
SortedStringList CreatedFiles(SortedStringList::Sameness::Exact);
HPLUGIN WmaPluginHandle = 0;
HPLUGIN AacPluginHandle = 0;

HSTREAM MixerSourceStream = 0;
bool NeedsMixer = false;
std::array<char, 10000> TransferBuffer{};
HSTREAM ProbeStream = 0;
int SortColumn = 0;
QString DirectOpenFile;
