#include "ContextHelp.h"

#include <QTabWidget>
#include <array>

#include "app/MainForm.h"
#include "help/AboutForm.h"
#include "help/HelpIntfs.h"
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
    if (pageIndex < 0 || pageIndex >= static_cast<int>(kContexts.size())) {
        return 0;
    }
    return kContexts[static_cast<std::size_t>(pageIndex)];
}

int TForm1::ActivePageIndex() const {
    return PageAreaCleared ? -1 : PageControl1->currentIndex();
}

void TForm1::ShowHelpForPage() {
    const QString path = HelpFilePath();
    ApplicationHelpFile = path;
    const int context = HelpContextForPage(ActivePageIndex());
    if (context != 0) {
        GetHelpSystem()->ShowContextHelp(context, path);
    } else {
        // No page is showing (see Button8Click): open the help at its contents instead.
        GetHelpSystem()->ShowTableOfContents(path);
    }
}

void TForm1::Label6Click(QObject*) {
    ShowHelpForPage();
}

void TForm1::Label10Click(QObject*) {
    if (Form4) {
        Form4->ShowModal();
    }
}
