// The program's icon (data/icons), rendered by the build in the usual sizes and compiled into the
// program: the window icon, the same picture as the installed menu icon.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
