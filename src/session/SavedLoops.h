// The practice loops kept per file: a name, A and B, and the tempo, key and tuning they were
// practised at. They live in loops.json in the data folder (not in settings.dat, whose keys are
// the window's controls), one entry per file with its size and modification time, so that a
// file that was moved or renamed finds its loops again. No widgets; the main thread's.
#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "util/PracticeLoop.h"

namespace quillon::session {

using SavedLoop = practice::SavedLoop;

class SavedLoops {
public:
    // Keeps its loops in `path` (loops.json in the data folder by default).
    explicit SavedLoops(QString path = defaultPath());
    static QString defaultPath();
    const QString& path() const { return path_; }

    // Reads the file; false when it is missing or unreadable (nothing is kept then). A damaged
    // entry costs only itself.
    bool load();

    // The loops of a file: those kept under its path, or else those of a file that is gone and
    // had the same size and modification time (the file moved); these move to the new path.
    QList<SavedLoop> loopsOf(const QString& file);
    // Replaces the loops of a file and saves at once (written beside and renamed over, so a
    // crash leaves the old file whole); false when the file cannot be written.
    bool setLoops(const QString& file, const QList<SavedLoop>& loops);

    // A name for a new loop of these: "Loop 1", "Loop 2", ... the first not taken.
    static QString freeName(const QList<SavedLoop>& loops);

private:
    struct Entry {
        QString path;
        qint64 size = -1;
        qint64 mtimeMs = -1;
        QList<SavedLoop> loops;
    };
    bool save() const;
    static void stamp(Entry& entry);

    QString path_;
    std::vector<Entry> entries_;
};

}  // namespace quillon::session
