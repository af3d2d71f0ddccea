// Wires the player bar to the Files page through the window: the bar knows no page.
#include <QEvent>

#include "MainForm.h"
#include "controls/Guard.h"
#include "preview/LoopsPanel.h"
#include "preview/PlayerBar.h"
#include "preview/WaveformStrip.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"

namespace {

// Grows the window by a panel's height when the panel is shown and gives that height back when
// it is hidden: the pages keep their room, and the window its look while the panel is hidden.
class GrowWithPanel : public QObject {
public:
    GrowWithPanel(QWidget* window, QWidget* panel) : QObject(panel), window_(window) {
        panel->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShowToParent && added_ == 0) {
            grow(static_cast<QWidget*>(watched)->sizeHint().height());
        } else if (event->type() == QEvent::HideToParent && added_ > 0) {
            grow(-added_);
        }
        return false;
    }

private:
    void grow(int by) {
        added_ += by;
        const int target = window_->height() + by;
        // A larger minimum resizes the window already when it was at its minimum.
        window_->setMinimumHeight(window_->minimumHeight() + by);
        window_->resize(window_->width(), target);
    }

    QWidget* window_;
    int added_ = 0;
};

}  // namespace

void TForm1::ConnectPlayer() {
    new GrowWithPanel(this, playerBar->loopsPanel());
    playerBar->selectedFile = [this] { return filesPage->selectedPath(); };
    connect(filesPage, &FilesPage::rowActivated, this,
            [this](const QString& path) { RunGuarded([&] { playerBar->playFile(path); }); });
    connect(filesPage, &FilesPage::previewStopRequested, playerBar, &PlayerBar::stop);
    // The first file in the preview brings the waveform, and the window grows by its height
    // rather than take it from the pages.
    connect(Player, &quillon::preview::PreviewPlayer::openStarted, this, [this] {
        RunGuarded([this] {
            if (!waveform->isHidden()) {
                return;
            }
            const int grow = waveform->sizeHint().height();
            const int target = height() + grow;
            waveform->show();
            // A larger minimum resizes the window already when it was at its minimum.
            setMinimumHeight(minimumHeight() + grow);
            resize(width(), target);
        });
    });
}

void TForm1::LoadPreview(const QString& path, std::function<void()> then) {
    playerBar->load(path, std::move(then));
}
