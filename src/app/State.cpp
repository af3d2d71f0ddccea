#include "State.h"

QString AppDataFolder;

bool NeedsMixer = false;
HSTREAM ProbeStream = 0;
