#include <QApplication>

#include "MainForm.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quillon Audio Converter"));
    TForm1 form;
    form.show();
    return QApplication::exec();
}
