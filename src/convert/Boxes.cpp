/*
 * Shows messages and picks folders for the conversion through two replaceable function objects
 * whose defaults block until the user answers.
 */
#include "Boxes.h"

#include "util/gui/BrowseForFolder.h"

std::function<void(const ConvertMessage&)> ShowConvertMessage = [](const ConvertMessage& m) {
    QMessageBox box(m.icon, m.title, m.text, QMessageBox::Ok, m.owner);
    box.exec();
};

std::function<bool(const QString& title, QString& path)> BrowseDestinationFolder =
    [](const QString& title, QString& path) { return BrowseForFolder(title, path); };
