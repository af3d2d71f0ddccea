// The developer page's own player: the open button, "play" and "stop" on the file chosen in
// the drive, folder and file lists.
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStorageInfo>

#include "app/MainForm.h"
#include "app/State.h"
#include "preview/core/PreviewPlayer.h"

namespace {

const QString kOpenCaption = QStringLiteral("click here to open a file...");
const QStringList kFileListMask = {QStringLiteral("*.mid"), QStringLiteral("*.kar")};
const char* const kDirectoryProperty = "directory";
constexpr int kPathRole = Qt::UserRole;

QListWidgetItem* folderItem(const QString& path, const QString& caption, int depth) {
    auto* item = new QListWidgetItem(QString(depth * 2, u' ') + caption);
    item->setData(kPathRole, path);
    return item;
}

}  // namespace

void TForm1::btnOpenClick(QObject*) {
    const QString file = ExecuteDirectOpenDialog ? ExecuteDirectOpenDialog() : QString();
    if (file.isEmpty()) {
        return;
    }
    DirectOpenFile = file;
    Player->release();
    // Nothing is opened in its place, so the player is empty and the file is reported unplayable.
    btnOpen->setText(kOpenCaption);
    lbTitle->clear();
    ShowAudioError(QStringLiteral("Can\"t play the file"));
}

void TForm1::Button4Click(QObject*) {
    const QListWidgetItem* item = FileListBox1->currentItem();
    const QString path = item != nullptr && item->isSelected()
                             ? QDir(FileListBox1Directory()).filePath(item->text())
                             : QString();
    LoadPreview(path);
    Player->play();
}

void TForm1::Button5Click(QObject*) {
    Player->stop();
}

QString TForm1::FileListBox1Directory() const {
    return DirectoryListBox1->property(kDirectoryProperty).toString();
}

// The folder list shows the way from the root down to the folder, then the folder's
// subfolders; the file list the folder's files that match the mask; the drive list the file
// system that holds it.
void TForm1::SetFileListBox1Directory(const QString& folder) {
    const QString directory = QDir(folder).absolutePath();
    DirectoryListBox1->setProperty(kDirectoryProperty, directory);

    DirectoryListBox1->clear();
    QStringList chain;
    for (QDir d(directory);;) {
        chain.prepend(d.absolutePath());
        if (!d.cdUp()) {
            break;
        }
    }
    int depth = 0;
    for (const QString& path : chain) {
        const QString name = QFileInfo(path).fileName();
        DirectoryListBox1->addItem(folderItem(path, name.isEmpty() ? path : name, depth++));
    }
    DirectoryListBox1->setCurrentRow(DirectoryListBox1->count() - 1);
    const QFileInfoList subfolders = QDir(directory).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& sub : subfolders) {
        DirectoryListBox1->addItem(folderItem(sub.absoluteFilePath(), sub.fileName(), depth));
    }

    FileListBox1->clear();
    FileListBox1->addItems(
        QDir(directory).entryList(kFileListMask, QDir::Files, QDir::Name | QDir::IgnoreCase));

    const QSignalBlocker blocker(DriveComboBox1);
    DriveComboBox1->setCurrentIndex(DriveComboBox1->findData(QStorageInfo(directory).rootPath()));
}

void TForm1::FillDriveComboBox1() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath())) {
            roots << volume.rootPath();
        }
    }
    roots.sort();
    DriveComboBox1->clear();
    for (const QString& root : roots) {
        DriveComboBox1->addItem(root, root);
    }
}
