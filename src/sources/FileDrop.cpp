// Files dropped on the main window. Whether the window takes drops at all follows the page that
// is shown (switched elsewhere); this file only turns a drop of local files into rows.
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include "SourceFiles.h"
#include "app/MainForm.h"
#include "controls/Guard.h"

namespace {

class SourceDropFilter final : public QObject {
public:
    explicit SourceDropFilter(TForm1* form) : QObject(form), form_(form) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != form_) {
            return false;
        }
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (drag->mimeData()->hasUrls()) {
                    drag->acceptProposedAction();
                }
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                RunGuarded([&] { form_->WMDropFiles(drop); });
                drop->acceptProposedAction();
                return true;
            }
            default:
                return false;
        }
    }

private:
    TForm1* form_;
};

}  // namespace

void InstallSourceDropHandler(TForm1* form) {
    form->installEventFilter(new SourceDropFilter(form));
}

void TForm1::WMDropFiles(QDropEvent* message) {
    OpenDialog1Files.clear();
    for (const QUrl& url : message->mimeData()->urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = url.toLocalFile();
        // Folders are not searched; other files are left out without a word.
        if (IsSupportedExtension(path) && QFileInfo(path).isFile()) {
            OpenDialog1Files.append(path);
        }
    }
    if (PageControl1->currentIndex() == 0) {
        BitBtn2Click(ListView1);
    }
}
