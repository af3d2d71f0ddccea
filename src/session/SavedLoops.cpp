/*
 * Keeps practice loops per audio file in memory and mirrors them to a JSON file. load() fills the
 * entries once; afterwards loopsOf and setLoops work on them, and each change is written out in
 * full by save(). An entry is found by its path first and by its size and modification time
 * second, which is why setLoops stamps both whenever it stores loops.
 */
#include "session/SavedLoops.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <optional>

#include "session/Session.h"
#include "util/PracticeLoop.h"

namespace quillon::session {

namespace {

// A file larger than this is not a loops file of ours.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// The keys must stay the same as those loopFrom reads; one that differs would silently come back
// as its default.
QJsonObject toJson(const SavedLoop& loop) {
    return QJsonObject{{QStringLiteral("name"), loop.name}, {QStringLiteral("start"), loop.start},
                       {QStringLiteral("end"), loop.end},   {QStringLiteral("tempo"), loop.tempo},
                       {QStringLiteral("key"), loop.key},   {QStringLiteral("cents"), loop.cents}};
}

std::optional<SavedLoop> loopFrom(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    SavedLoop loop;
    loop.name = o.value(QStringLiteral("name")).toString();
    // The default of -1 makes a missing start or end fail the check below, while a missing tempo,
    // key or tuning just falls back to 100, 0 and 0. A key of 15 is kept as 12.
    loop.start = o.value(QStringLiteral("start")).toDouble(-1);
    loop.end = o.value(QStringLiteral("end")).toDouble(-1);
    loop.tempo = std::clamp(o.value(QStringLiteral("tempo")).toInt(100), practice::kSlowestTempo,
                            practice::kFastestTempo);
    loop.key = std::clamp(o.value(QStringLiteral("key")).toInt(0), -12, 12);
    loop.cents = std::clamp(o.value(QStringLiteral("cents")).toInt(0), -50, 50);
    // A start of 0 is valid, but a loop from 5 to 5 has no length and is dropped.
    if (loop.start < 0 || loop.end <= loop.start) {
        return std::nullopt;
    }
    return loop;
}

}  // namespace

SavedLoops::SavedLoops(QString path) : path_(std::move(path)) {}

QString SavedLoops::defaultPath() {
    const QString folder = Session::dataFolder();
    // Joined without a separator, so the folder must already end in one. With no folder the path
    // is empty, and load and save return false.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("loops.json");
}

void SavedLoops::stamp(Entry& entry) {
    const QFileInfo info(entry.path);
    // The -1 of a file that does not exist can never match in loopsOf, which compares with the
    // size of an existing file.
    entry.size = info.exists() ? info.size() : -1;
    entry.mtimeMs = info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

bool SavedLoops::load() {
    // Cleared first, so that a failed load leaves no loops of an earlier one.
    entries_.clear();
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxFileBytes));
    if (!doc.isObject()) {
        return false;
    }
    for (const QJsonValue& f : doc.object().value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = f.toObject();
        Entry entry;
        entry.path = o.value(QStringLiteral("path")).toString();
        entry.size = o.value(QStringLiteral("size")).toInteger(-1);
        entry.mtimeMs = o.value(QStringLiteral("mtime")).toInteger(-1);
        for (const QJsonValue& l : o.value(QStringLiteral("loops")).toArray()) {
            if (const std::optional<SavedLoop> loop = loopFrom(l)) {
                entry.loops << *loop;
            }
        }
        // Entries with no path or no usable loop are left out, and so disappear from the file at
        // the next save.
        if (!entry.path.isEmpty() && !entry.loops.isEmpty()) {
            entries_.push_back(std::move(entry));
        }
    }
    return true;
}

bool SavedLoops::save() const {
    if (path_.isEmpty()) {
        return false;
    }
    QJsonArray files;
    for (const Entry& e : entries_) {
        QJsonArray loops;
        for (const SavedLoop& loop : e.loops) {
            loops << toJson(loop);
        }
        files << QJsonObject{{QStringLiteral("path"), e.path},
                             {QStringLiteral("size"), e.size},
                             {QStringLiteral("mtime"), e.mtimeMs},
                             {QStringLiteral("loops"), loops}};
    }
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The result of write() need not be checked: QSaveFile remembers a write error, and commit()
    // then returns false and leaves the old file in place.
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson());
    return file.commit();
}

QList<SavedLoop> SavedLoops::loopsOf(const QString& file) {
    const auto byPath = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.path == file; });
    // A match by path is enough, so a file edited in place keeps its loops although its size and
    // time have changed.
    if (byPath != entries_.end()) {
        return byPath->loops;
    }
    const QFileInfo info(file);
    if (!info.exists()) {
        return {};
    }
    const qint64 size = info.size();
    const qint64 mtime = info.lastModified().toMSecsSinceEpoch();
    // Only a file that is gone from its place: a copy beside it keeps no loops of the original.
    const auto moved = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        // The disk is asked last, only for entries whose size and time already match.
        return e.size == size && e.mtimeMs == mtime && !QFileInfo::exists(e.path);
    });
    if (moved == entries_.end()) {
        return {};
    }
    // Size and time were just found equal, so only the path needs changing before the entry is
    // saved.
    moved->path = file;
    save();
    return moved->loops;
}

bool SavedLoops::setLoops(const QString& file, const QList<SavedLoop>& loops) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.path == file; });
    // An empty list removes the entry, so that no entry without loops is kept.
    if (loops.isEmpty()) {
        if (it != entries_.end()) {
            entries_.erase(it);
        }
    } else {
        Entry& entry = it != entries_.end() ? *it : entries_.emplace_back();
        entry.path = file;
        entry.loops = loops;
        // Must follow the new path, since stamp() reads the file that entry.path names.
        stamp(entry);
    }
    return save();
}

QString SavedLoops::freeName(const QList<SavedLoop>& loops) {
    // The loop must end: a list of three loops can take at most three of the names, so one is free
    // by "Loop 4". Gaps are filled first: with "Loop 1" and "Loop 3" taken, the result is "Loop
    // 2".
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Loop %1").arg(n);
        if (std::none_of(loops.begin(), loops.end(),
                         [&](const SavedLoop& l) { return l.name == name; })) {
            return name;
        }
    }
}

}  // namespace quillon::session
