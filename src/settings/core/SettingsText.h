// The text of settings.dat: "Name=value" lines, scrambled by a fixed byte shift, with one plain
// CR LF at the end. Widget-free; the form walks its controls and hands the lines over.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillon::settings {

// Added to every byte of the body on save, subtracted on load. Any non-zero value turns the
// body's CR and LF into other bytes (0x0D -> 0xD0, 0x0A -> 0xCD), so the plain CR LF at the end
// can never be mistaken for the end of the last line. The plain bytes 0x3D ("="), 0x4A ("J")
// and 0x47 ("G") become 0x00, 0x0D and 0x0A.
inline constexpr unsigned char kSettingsShift = 0xC3;

// A settings file larger than this is damaged (a saved one is well under 2 KB): it is not read,
// so that start-up never waits on it, and the next save replaces it.
inline constexpr qint64 kMaxSettingsFileBytes = 1 << 20;

// Every byte with `shift` added modulo 256; same length.
QByteArray ShiftText(const QByteArray& text, unsigned char shift);

// The file's bytes: the lines in the given order, each followed by CR LF, all scrambled, then an
// unscrambled CR LF.
QByteArray encodeSettingsFile(const QStringList& lines);

// The lines of a file's bytes: the final CR LF (if any) removed, the rest unscrambled as a whole,
// then split at CR LF, lone CR or lone LF. Empty lines are dropped.
QStringList decodeSettingsFile(const QByteArray& bytes);

// The value of the first line (in the order given) that has an "=" and whose text before its
// first "=" equals `name`, case ignored; nothing when no line matches.
std::optional<QString> findSetting(const QStringList& lines, const QString& name);

}  // namespace quillon::settings
