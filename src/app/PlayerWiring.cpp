// Wires the player bar to the Files page through the window: the bar knows no page.
#include "MainForm.h"
#include "controls/Guard.h"
#include "preview/PlayerBar.h"
#include "preview/WaveformStrip.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"

void TForm1::ConnectPlayer() {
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
