// Files dropped on the main window. Whether the window takes drops at all follows the page that
// is shown (switched elsewhere); this file hands a drop's local files to the Files page.
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include "MainForm.h"
#include "controls/Guard.h"
#include "sources/FilesPage.h"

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
    QStringList paths;
    for (const QUrl& url : message->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    if (PageControl1->currentIndex() == 0) {
        filesPage->dropFiles(paths);
    }
}
