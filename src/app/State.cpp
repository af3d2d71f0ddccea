/*
 * Defines the process-wide variables; the folder starts empty until assigned.
 */
#include "State.h"

QString AppDataFolder;

bool NeedsMixer = false;
