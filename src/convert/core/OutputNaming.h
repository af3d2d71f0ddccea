// Naming of output files, and the path shortening of the progress dialog.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

namespace quillon::convert {

// Whether two paths name the same file: the same file on disk when both exist (links, "..",
// repeated separators), else equal clean absolute paths.
bool namesSameFile(const QString& a, const QString& b);

struct OutputPlace {
    bool otherFolder = false;  // false: beside each source
    QString folder;            // used when otherFolder is set
    // With otherFolder: the folder a source's path is kept below, by source (as listed). A
    // source below its base goes into the same folders below `folder` (base "/m/lib", source
    // "/m/lib/A/B/x.flac": "folder/A/B/x.*"); any other source into `folder` itself.
    QHash<QString, QString> bases = {};
};

// The folders of `source` below `base`, ending with "/" ("A/B/"); empty when the source is not
// below the base. Both are taken as clean absolute paths.
QString folderBelowBase(const QString& source, const QString& base);

// The output path for `source` converted to `extension` ("wav", "mp3", ...). Only the last
// extension of the file name is replaced. An output that would name the source itself, or any
// other file in `protectedSources` (the whole source list), gets "-CONVERTED" before its
// extension, then "-CONVERTED-2", "-CONVERTED-3", ... until it names none of them.
QString MakeOutputPath(const QString& source, const QString& extension, const OutputPlace& place,
                       const QStringList& protectedSources = {});

// The same naming with the test for a name that may not be used handed in: `taken` is asked
// about the plain name, then "-CONVERTED", "-CONVERTED-2", ... until it says no. Names that
// would be the source itself are always taken.
QString MakeOutputPath(const QString& source, const QString& extension, const OutputPlace& place,
                       const std::function<bool(const QString&)>& taken);

// One job of a batch with its output decided before any job starts.
struct PlannedOutput {
    QString source;
    QString output;
    bool existed = false;  // a file was at `output` before the batch
};

// The outputs of a whole batch, decided in the order of `sources` (the batch's sorted order):
// an output never names a protected source (the whole source list) nor an output planned
// earlier in the same batch; those are passed over with the suffixes of MakeOutputPath. So the
// names do not depend on how many jobs run at once or which finishes first. Files on disk that
// are neither stay usable: overwriting them is the caller's decision (see `existed`).
QList<PlannedOutput> planOutputs(const QStringList& sources, const QString& extension,
                                 const OutputPlace& place, const QStringList& protectedSources);

// Shortens a path to fit maxWidth (as measured by `width`): the root and the file name stay
// while the leading folders give way, one at a time, to "..."; at last the root goes too.
QString MinimizeName(const QString& path, int maxWidth,
                     const std::function<int(const QString&)>& width);

}  // namespace quillon::convert
