// Context help from the main window: the help file beside the program (a build) or where it is
// installed, opened at the topic of the tab that is showing.
#pragma once

#include <QString>

inline constexpr char kHelpFileName[] = "zuvividovuzevu.qch";

// The folder the help file is looked for in; empty means the program's own folder, then the
// installed data folder (util/InstallLayout.h).
extern QString HelpFileFolder;

// The help file's path (it may not exist; then it is the one beside the program).
QString HelpFilePath();

// The help context of the page at pageIndex of the main window's tabs; 0 for none.
int HelpContextForPage(int pageIndex);
