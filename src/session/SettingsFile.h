// settings.dat through a table of keys: each saved line is "Key=value", the key one of the
// historical control names the file has always used, mapped here to a field of the settings.
// The bytes are those of settings/core/SettingsText (scrambled lines, sorted by key).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "session/ConversionSettings.h"
#include "util/PracticeLoop.h"

namespace quillon::session {

// Everything settings.dat keeps: the conversion settings and two things of the window's.
struct StoredSettings {
    ConversionSettings conversion;
    bool showPath = false;  // the Files page shows the folder of each file
    // The developer page's encoder command line: the last one a conversion used.
    QString encoderCommand = QStringLiteral("Edit3");
    // The speed trainer's settings (the player's loop).
    practice::Trainer trainer;

    bool operator==(const StoredSettings&) const = default;
};

// How a key's value is written: a tick ("-1" or "0"), a list index, or a text.
enum class KeyKind {
    Check,  // a check box: any non-zero number ticks it
    Radio,  // one button of a pair: a non-zero number chooses it, zero changes nothing
    List,   // an index; one outside the list chooses nothing (-1)
    Text,
};

struct SettingsKey {
    const char* name;
    KeyKind kind;
    // The value as saved.
    QString (*save)(const StoredSettings&);
    // Applies a saved value; throws EConvertError for a number that is not one. Null for keys
    // that are saved but whose value the others decide on loading.
    void (*load)(StoredSettings&, const QString& value);
    // Written after the sorted lines, in the table's order: keys that older files do not have
    // go at the end, where older versions of the program pass over them.
    bool appended = false;
};

// Every key, in the order values are applied on loading (the order of the pages' controls).
const std::vector<SettingsKey>& settingsKeys();

// Keys added after the window's: written after the others, and only when they differ from
// their defaults, so that a file of the settings before them stays as it was.
const std::vector<SettingsKey>& laterKeys();

// The lines of a save: the keys sorted without regard to letter case, then the appended ones,
// then the later keys' lines that differ from their defaults.
QStringList settingsLines(const StoredSettings& settings);
// Applies the lines over `settings`: a missing, unknown or unreadable value leaves its field as
// it was; then the WMA group is fitted to its rate, as the window's lists are after loading.
void applySettingsLines(const QStringList& lines, StoredSettings& settings);

// Reads `path` into `settings`; false (and nothing changed) when the file is missing, cannot be
// read, or is larger than a saved file can be.
bool loadSettingsFile(const QString& path, StoredSettings& settings);
// Writes beside the old file and renames over it, so an interrupted save leaves the old file
// whole; false when it cannot be written.
bool saveSettingsFile(const QString& path, const StoredSettings& settings);

}  // namespace quillon::session
