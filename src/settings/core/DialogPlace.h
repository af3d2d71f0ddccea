// Where the open dialog was left (its folder and size), kept across runs in a file of its own in
// the data folder: the settings file's lines are fixed and have no room for it.
#pragma once

#include <QSize>
#include <QString>
#include <optional>

namespace quillon::settings {

// The file's name inside the data folder.
inline constexpr char kOpenDialogPlaceFile[] = "opendialog.json";

struct DialogPlace {
    QString folder;  // absolute; empty when unknown
    QSize size;      // invalid when unknown
};

// Nothing when the file is missing or not one this program wrote; a part that makes no sense
// (a relative folder, a size out of range) comes back empty or invalid.
std::optional<DialogPlace> readDialogPlace(const QString& path);
// Replaces the file as a whole; false when it could not be written.
bool writeDialogPlace(const QString& path, const DialogPlace& place);

}  // namespace quillon::settings
