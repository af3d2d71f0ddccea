#include "State.h"

HSTREAM CurrentStream = 0;
QString AppDataFolder;
float TempoFactor = 0.0f;
int TempoChange = 0;
int KeyShift = 0;
QString PreviewFile;
int PreviewLengthMs = 0;
QString PreviewTotalText;
int PositionSyncEnabled = 0;
bool CancelRequested = false;
bool OverwriteAll = false;
// Paths are the same file only when they are the same text: Linux tells letter case apart.
SortedStringList JobList(SortedStringList::Sameness::Exact);
SortedStringList SourcePaths(SortedStringList::Sameness::Exact);
SortedStringList CreatedFiles(SortedStringList::Sameness::Exact);
HPLUGIN WmaPluginHandle = 0;
HPLUGIN AacPluginHandle = 0;

HSTREAM MixerSourceStream = 0;
bool NeedsMixer = false;
std::array<char, 10000> TransferBuffer{};
HSTREAM ProbeStream = 0;
int SortColumn = 0;
QString DirectOpenFile;
