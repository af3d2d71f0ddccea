// The "Help" and "About" links in the corner of the tab row, and the developer page's file
// dialog. The links' clicks are wired with the developer page (ConnectDeveloperPage).
#include <QHBoxLayout>

#include "MainForm.h"

namespace {

template <class T>
T* named(T* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

}  // namespace

void TForm1::BuildLinks() {
    Panel5 = named(new QWidget, "Panel5");
    auto* links = new QHBoxLayout(Panel5);
    links->setContentsMargins(0, 0, 8, 0);
    links->setSpacing(8);
    Label6 = named(new TLinkLabel(QStringLiteral("Help"), Panel5), "Label6");
    Label10 = named(new TLinkLabel(QStringLiteral("About"), Panel5), "Label10");
    links->addWidget(Label6);
    links->addWidget(Label10);
    PageControl1->setCornerWidget(Panel5, Qt::TopRightCorner);

    OpenDialog2 = named(new QFileDialog(this), "OpenDialog2");
    OpenDialog2->setNameFilter(
        QStringLiteral("Supported Audio files (*.mp3 *.wav *.ogg *.wma *.aac *.mp4 *.m4a *.mp2)"));
    OpenDialog2->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog2->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog2->setSizeGripEnabled(true);
}
