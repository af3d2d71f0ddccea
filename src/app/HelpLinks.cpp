// The window's side of the developer page and its "Help" and "About" links: what the page asks
// the window to do (load and play a file, show an audio error, take no clicks during an export,
// leave no page showing), and context help for the showing tab.
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>

#include "MainForm.h"
#include "controls/Guard.h"
#include "help/AboutForm.h"
#include "help/ContextHelp.h"
#include "help/DeveloperPage.h"
#include "help/HelpIntfs.h"
#include "preview/PlayerBar.h"
#include "preview/core/PreviewPlayer.h"

namespace {

// Runs a handler when the label is clicked with the left button.
class LabelClick : public QObject {
public:
    LabelClick(QLabel* label, std::function<void()> handler)
        : QObject(label), handler_(std::move(handler)) {
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* label = static_cast<QWidget*>(watched);
            if (mouse->button() == Qt::LeftButton &&
                label->rect().contains(mouse->position().toPoint())) {
                RunGuarded(handler_);
            }
        }
        return false;
    }

private:
    std::function<void()> handler_;
};

}  // namespace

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
        // No page is showing (see ClearPageArea): open the help at its contents instead.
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

void TForm1::ClearPageArea() {
    if (QWidget* page = PageControl1->currentWidget()) {
        page->hide();
    }
    PageAreaCleared = true;
}

void TForm1::ConnectDeveloperPage() {
    // After ClearPageArea a click on any tab, the selected one too, shows its page again.
    const auto restorePage = [this](int index) {
        if (!PageAreaCleared || index < 0) {
            return;
        }
        PageAreaCleared = false;
        PageControl1->setCurrentIndex(index);
        if (QWidget* page = PageControl1->widget(index)) {
            page->show();
        }
    };
    connect(PageControl1, &QTabWidget::tabBarClicked, this, restorePage);
    connect(PageControl1, &QTabWidget::currentChanged, this, restorePage);
    connect(developerPage, &DeveloperPage::clearPageAreaRequested, this,
            [this] { RunGuarded([this] { ClearPageArea(); }); });

    // The page's player plays through the player bar's tempo, key and volume.
    connect(developerPage, &DeveloperPage::playRequested, this, [this](const QString& path) {
        RunGuarded([&] { LoadPreview(path, [this] { RunGuarded([this] { Player->play(); }); }); });
    });
    connect(developerPage, &DeveloperPage::audioError, this,
            [this](const QString& message) { ShowAudioError(message); });
    developerPage->chooseFile = [this] {
        OpenDialog2->setFileMode(QFileDialog::ExistingFile);
        return OpenDialog2->exec() == QDialog::Accepted ? OpenDialog2->selectedFiles().value(0)
                                                        : QString();
    };
    // "export wav" converts with the tempo and key the player bar shows; the window takes no
    // clicks meanwhile.
    connect(developerPage, &DeveloperPage::exportStarted, this, [this] {
        setEnabled(false);
        playerBar->applyTempoAndKey();
    });
    connect(developerPage, &DeveloperPage::exportFinished, this, [this](bool usedMixer) {
        const auto enable = qScopeGuard([this] { setEnabled(true); });
        JobEnded(usedMixer);
    });

    // The "Help" and "About" links on Panel5, found by name wherever the window put them.
    if (auto* help = findChild<QLabel*>(QStringLiteral("Label6"))) {
        new LabelClick(help, [this, help] { Label6Click(help); });
    }
    if (auto* about = findChild<QLabel*>(QStringLiteral("Label10"))) {
        new LabelClick(about, [this, about] { Label10Click(about); });
    }
}
