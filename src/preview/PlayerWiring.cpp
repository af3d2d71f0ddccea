// Wires the player bar to the Files page through the window, and the developer page's player to
// its handlers.
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include "app/MainForm.h"
#include "controls/Guard.h"
#include "preview/PlayerBar.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"

using quillon::preview::PreviewPlayer;

void TForm1::ConnectPlayer() {
    const auto on = [this](auto* control, auto signal, void (TForm1::*handler)(QObject*)) {
        connect(control, signal, this,
                [this, control, handler] { RunGuarded([&] { (this->*handler)(control); }); });
    };
    // The bar knows no page: the window tells it the selected row and passes on the Files
    // page's requests.
    playerBar->selectedFile = [this] { return filesPage->selectedPath(); };
    connect(filesPage, &FilesPage::rowActivated, this,
            [this](const QString& path) { RunGuarded([&] { playerBar->playFile(path); }); });
    connect(filesPage, &FilesPage::previewStopRequested, playerBar, &PlayerBar::stop);
    // The developer page shows what the bar loaded.
    connect(playerBar, &PlayerBar::loaded, this, [this] {
        ScrollBar1Change(ScrollBar1);
        btnOpen->setText(Player->file());
    });

    on(ScrollBar2, &QScrollBar::valueChanged, &TForm1::ScrollBar2Change);
    on(btnOpen, &QPushButton::clicked, &TForm1::btnOpenClick);
    on(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    on(Button5, &QPushButton::clicked, &TForm1::Button5Click);

    ExecuteDirectOpenDialog = [this] {
        OpenDialog2->setFileMode(QFileDialog::ExistingFile);
        return OpenDialog2->exec() == QDialog::Accepted ? OpenDialog2->selectedFiles().value(0)
                                                        : QString();
    };

    FileListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    FillDriveComboBox1();
    connect(DriveComboBox1, &QComboBox::activated, this, [this](int index) {
        RunGuarded([&] { SetFileListBox1Directory(DriveComboBox1->itemData(index).toString()); });
    });
    // A folder opens on a double-click or Enter, as in a classic folder list.
    connect(DirectoryListBox1, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        RunGuarded([&] { SetFileListBox1Directory(item->data(Qt::UserRole).toString()); });
    });
    SetFileListBox1Directory(QDir::currentPath());
}
