#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "EndSignals.h"
#include "MainForm.h"
#include "ProgramIcon.h"
#include "SingleInstance.h"
#include "convert/OverwriteForm.h"
#include "convert/ProgressForm.h"
#include "help/AboutForm.h"
#include "help/HxHTMLHelp.h"

namespace {

// The program's own options. The man page's OPTIONS are made from this --help
// (cmake/ManPage.cmake), so the head of an option starts at column 3 and its text at column 28.
constexpr const char* kHelp =
    "Usage: quillon [OPTION]... [FILE|FOLDER]...\n"
    "Opens the window of Quillon Audio Converter, which converts audio files to WAV,\n"
    "MP3, WMA or Ogg Vorbis, optionally changing tempo and key.\n"
    "\n"
    "Options:\n"
    "  -h, --help                show this help\n"
    "  --version                 show the version\n"
    "\n"
    "The files are listed on the Files page; a folder lists every audio file below\n"
    "it. While the window runs, starting quillon again hands it the files and folders\n"
    "given (or none) and brings it to the front.\n"
    "\n"
    "Qt's own options (such as -platform) apply too. quillon-convert converts from the\n"
    "command line.\n";

// The name of the lock and of the socket beside it, in the user's runtime folder.
const QString kInstanceName = QStringLiteral("07rjqswkwnndlyzf");

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before anything else, without a display or the single-instance guard.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("quillon (Quillon Audio Converter) " QUILLON_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    // A second start hands its names to the running window and ends here, silently, before
    // any window exists. The lock stays held until the process ends.
    const SingleInstanceLock instance(kInstanceName);
    if (instance.state() == SingleInstanceLock::State::HeldElsewhere) {
        const QCoreApplication app(argc, argv);
        handOverToRunningInstance(kInstanceName, commandLineNames(QCoreApplication::arguments()));
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quillon Audio Converter"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    // Ties the windows to the installed menu entry (and its icon) on the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLON_APP_ID));
    QApplication::setWindowIcon(ProgramIcon());
    // Help comes up before the main window and goes after it (it may warn once here).
    HxHTMLHelpUnit help;
    // Created once, in this order, and kept until the end: the dialogs are shown and hidden.
    TForm1 form1;
    TForm4 form4(&form1);
    TForm2 form2(&form1);
    TForm3 form3(*form1.session, &form1);
    // Logging out (SIGHUP) or a polite kill (SIGTERM) closes the window as its close box does.
    EndSignals endSignals(&form1);
    // Only the holder of the lock takes names from later starts.
    std::unique_ptr<InstanceServer> server;
    if (instance.state() == SingleInstanceLock::State::Acquired) {
        server = std::make_unique<InstanceServer>(kInstanceName);
        QObject::connect(server.get(), &InstanceServer::namesReceived, &form1,
                         &TForm1::OpenFromOutside);
    }
    form1.show();
    form1.OpenFromOutside(commandLineNames(QApplication::arguments()));
    return QApplication::exec();
}
