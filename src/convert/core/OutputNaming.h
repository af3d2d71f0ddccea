// Naming of output files, and the path shortening of the progress dialog.
#pragma once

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
};

// The output path for `source` converted to `extension` ("wav", "mp3", ...). Only the last
// extension of the file name is replaced. An output that would name the source itself, or any
// other file in `protectedSources` (the whole source list), gets "-CONVERTED" before its
// extension, then "-CONVERTED-2", "-CONVERTED-3", ... until it names none of them.
QString MakeOutputPath(const QString& source, const QString& extension, const OutputPlace& place,
                       const QStringList& protectedSources = {});

// Shortens a path to fit maxWidth (as measured by `width`): the root and the file name stay
// while the leading folders give way, one at a time, to "..."; at last the root goes too.
QString MinimizeName(const QString& path, int maxWidth,
                     const std::function<int(const QString&)>& width);

}  // namespace quillon::convert
