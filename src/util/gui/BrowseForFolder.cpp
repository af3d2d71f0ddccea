/*
 * Opens the folder picker without a parent window and takes an empty result as a cancel.
 */
#include "BrowseForFolder.h"

#include <QFileDialog>

bool BrowseForFolder(const QString& title, QString& path) {
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, title, QString(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) {
        return false;
    }
    path = chosen;
    return true;
}
