#pragma once

#include <QString>

// Shows the desktop's folder picker. Returns true and sets `path` to the chosen folder;
// returns false and leaves `path` untouched when the user cancels.
bool BrowseForFolder(const QString& title, QString& path);
