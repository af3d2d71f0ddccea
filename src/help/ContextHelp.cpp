/*
 * Locates the help file, letting a set HelpFileFolder override the program's search, and turns a
 * tab index into a help topic number.
 */
#include "ContextHelp.h"

#include <array>

#include "util/InstallLayout.h"

QString HelpFileFolder;

QString HelpFilePath() {
    if (!HelpFileFolder.isEmpty()) {
        return HelpFileFolder + QLatin1Char('/') + QLatin1String(kHelpFileName);
    }
    return FindProgramFile(InstallFolder::Data, QLatin1String(kHelpFileName));
}

int HelpContextForPage(int pageIndex) {
    // Files, New Format Settings, Destination, developer page.
    constexpr std::array kContexts{200, 210, 220, 230};
    // Index 3 gives 230; -1 and 4 give 0.
    if (pageIndex < 0 || pageIndex >= static_cast<int>(kContexts.size())) {
        return 0;
    }
    return kContexts[static_cast<std::size_t>(pageIndex)];
}
