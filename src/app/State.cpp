#include "State.h"

QString AppDataFolder;

bool NeedsMixer = false;
HSTREAM ProbeStream = 0;
QString DirectOpenFile;
