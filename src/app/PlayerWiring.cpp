// Wires the player bar to the Files page through the window: the bar knows no page.
#include "MainForm.h"
#include "controls/Guard.h"
#include "preview/PlayerBar.h"
#include "sources/FilesPage.h"

void TForm1::ConnectPlayer() {
    playerBar->selectedFile = [this] { return filesPage->selectedPath(); };
    connect(filesPage, &FilesPage::rowActivated, this,
            [this](const QString& path) { RunGuarded([&] { playerBar->playFile(path); }); });
    connect(filesPage, &FilesPage::previewStopRequested, playerBar, &PlayerBar::stop);
}

void TForm1::LoadPreview(const QString& path) {
    playerBar->load(path);
}
