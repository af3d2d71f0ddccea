/*
 * Derives output paths for converted sources and shortens paths for display. A candidate is a stem
 * plus the new extension, offered to a test for names in use and suffixed until one passes; the
 * list overload of MakeOutputPath and planOutputs differ in the test they hand to the other
 * overload. planOutputs gathers all sources and protected paths before naming anything, then adds
 * each chosen output, so results depend on list order and on the disk as it was at that moment. No
 * file is created or written here.
 */
#include "OutputNaming.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "util/StrMan.h"

namespace quillon::convert {

namespace {

// Works on the text alone: a relative path is taken from the current directory and ".." is folded,
// but symbolic links are not resolved.
QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The path cut at the last "." of its file-name part; the whole path when the name has none.
QString withoutExtension(const QString& path) {
    // Without a slash the index is -1, so the folder is empty and the name is the whole path.
    // Splitting first protects dots in folders: "/a.b/song" stays whole.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    return folder + StringManager.BeforeLast(QStringLiteral("."), name);
}

bool namesAnyOf(const QString& path, const QString& source, const QStringList& others) {
    if (namesSameFile(path, source)) {
        return true;
    }
    // A path with no file behind it can only name a listed path by its spelling; that spares a
    // look at the disk for every listed file.
    if (!QFileInfo::exists(path)) {
        // namesSameFile would fall back to this same comparison for a missing file, so the answer
        // is unchanged.
        const QString clean = cleanAbsolute(path);
        for (const QString& other : others) {
            if (cleanAbsolute(other) == clean) {
                return true;
            }
        }
        return false;
    }
    for (const QString& other : others) {
        if (namesSameFile(path, other)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool namesSameFile(const QString& a, const QString& b) {
    // Without this check two empty paths would compare equal as text.
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    std::error_code ec;
    const std::filesystem::path pa(QFile::encodeName(a).toStdString());
    const std::filesystem::path pb(QFile::encodeName(b).toStdString());
    if (std::filesystem::exists(pa, ec) && std::filesystem::exists(pb, ec)) {
        const bool same = std::filesystem::equivalent(pa, pb, ec);
        // A failed comparison, say because a file vanished after the exists checks, falls through
        // to the spelling instead of throwing.
        if (!ec) {
            return same;
        }
    }
    return cleanAbsolute(a) == cleanAbsolute(b);
}

QString folderBelowBase(const QString& source, const QString& base) {
    if (base.isEmpty()) {
        return {};
    }
    QString root = cleanAbsolute(base);
    // The closing separator makes the prefix match whole folder names, so base "/m/lib" does not
    // claim "/m/library/x.flac".
    if (!root.endsWith(QLatin1Char('/'))) {
        root += QLatin1Char('/');
    }
    const QString path = cleanAbsolute(source);
    if (!path.startsWith(root)) {
        return {};
    }
    const QString below = path.mid(root.size());
    // For "A/B/x.flac" the last slash is at 3, which gives "A/B/"; a file directly in the base
    // yields -1 and so an empty string.
    return below.left(below.lastIndexOf(QLatin1Char('/')) + 1);
}

QString MakeOutputPath(const QString& source, const QString& extension, const OutputPlace& place,
                       const QStringList& protectedSources) {
    return MakeOutputPath(source, extension, place, [&](const QString& path) {
        return namesAnyOf(path, source, protectedSources);
    });
}

QString MakeOutputPath(const QString& source, const QString& extension, const OutputPlace& place,
                       const std::function<bool(const QString&)>& taken) {
    QString stem;
    if (place.otherFolder) {
        const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
        QString folder = place.folder;
        // A root folder already ends with the separator.
        if (!folder.endsWith(QLatin1Char('/'))) {
            folder += QLatin1Char('/');
        }
        const auto base = place.bases.constFind(source);
        if (base != place.bases.constEnd()) {
            folder += folderBelowBase(source, *base);
        }
        stem = withoutExtension(folder + name);
    } else {
        stem = withoutExtension(source);
    }
    const auto unusable = [&](const QString& path) {
        return namesSameFile(path, source) || taken(path);
    };
    const QString dotExt = QLatin1Char('.') + extension;
    QString output = stem + dotExt;
    if (!unusable(output)) {
        return output;
    }
    // Converting "/m/a.wav" to "wav" first gives the source itself, so the output becomes
    // "/m/a-CONVERTED.wav". The loop below has no limit of its own: `taken` must refuse some name
    // in the end.
    output = stem + QStringLiteral("-CONVERTED") + dotExt;
    for (int n = 2; unusable(output); ++n) {
        output = stem + QStringLiteral("-CONVERTED-%1").arg(n) + dotExt;
    }
    return output;
}

QList<PlannedOutput> planOutputs(const QStringList& sources, const QString& extension,
                                 const OutputPlace& place, const QStringList& protectedSources) {
    // Spellings and, for files that exist, identities on disk (links, other spellings): looked
    // up once, so that a batch of many thousand files is planned in linear time.
    QSet<QString> reserved;
    std::set<std::pair<dev_t, ino_t>> reservedFiles;
    const auto reserve = [&](const QString& path) {
        reserved.insert(cleanAbsolute(path));
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            reservedFiles.insert({st.st_dev, st.st_ino});
        }
    };
    for (const QString& path : protectedSources) {
        reserve(path);
    }
    // All sources must be reserved before the first output is chosen, or an early job could be
    // given the path of a source still waiting.
    for (const QString& path : sources) {
        reserve(path);
    }
    QList<PlannedOutput> plan;
    plan.reserve(sources.size());
    for (const QString& source : sources) {
        PlannedOutput job;
        job.source = source;
        // With "/m/a.flac" and "/m/a.ogg" going to "mp3", the first gets "/m/a.mp3" and the
        // second, finding that spelling reserved, "/m/a-CONVERTED.mp3".
        job.output = MakeOutputPath(source, extension, place, [&](const QString& path) {
            if (reserved.contains(cleanAbsolute(path))) {
                return true;
            }
            struct stat st;
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
                   reservedFiles.count({st.st_dev, st.st_ino}) > 0;
        });
        job.existed = QFileInfo::exists(job.output);
        // Later jobs treat this output like a protected source.
        reserved.insert(cleanAbsolute(job.output));
        plan.push_back(job);
    }
    return plan;
}

QString MinimizeName(const QString& path, int maxWidth,
                     const std::function<int(const QString&)>& width) {
    // Root, folders and name as the classic shortening sees them: "/" + "a/b/" + "name".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    QString dir = path.left(slash + 1);
    QString result = path;
    const QString dots = QStringLiteral("...");
    const auto cutFirstDirectory = [&dots](QString& d) {
        // Cutting "/" further down would only put the slash back, and the loop would never end.
        if (d == QLatin1String("/")) {
            d.clear();
            return;
        }
        const bool root = d.startsWith(QLatin1Char('/'));
        if (root) {
            d.remove(0, 1);
        }
        // Dots from an earlier round are dropped first; otherwise they would count as the first
        // folder and ".../a/b/" would turn into itself forever.
        if (d.startsWith(dots + QLatin1Char('/'))) {
            d.remove(0, 4);
        }
        const qsizetype p = d.indexOf(QLatin1Char('/'));
        d = p >= 0 ? dots + QLatin1Char('/') + d.mid(p + 1) : QString();
        if (root) {
            d.prepend(QLatin1Char('/'));
        }
    };
    // "/home/a/b/" shrinks to "/.../a/b/", "/.../b/", "/.../", ".../" and then nothing. The bare
    // name is returned even if it is still too wide.
    while (!dir.isEmpty() && width(result) > maxWidth) {
        // The general cut would turn this into "/", showing the file as if it lay in the root
        // folder.
        if (dir == QStringLiteral("/.../")) {
            dir = dots + QLatin1Char('/');
        } else {
            cutFirstDirectory(dir);
        }
        result = dir + name;
    }
    return result;
}

}  // namespace quillon::convert
