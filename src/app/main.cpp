#include <QApplication>

#include "MainForm.h"
#include "convert/OverwriteForm.h"
#include "convert/ProgressForm.h"
#include "help/AboutForm.h"
#include "help/HxHTMLHelp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quillon Audio Converter"));
    // Help comes up before the main window and goes after it (it may warn once here).
    HxHTMLHelpUnit help;
    TForm1 form1;
    TForm4 form4(&form1);
    TForm2 form2(&form1);
    TForm3 form3(&form1);
    form1.show();
    return QApplication::exec();
}
