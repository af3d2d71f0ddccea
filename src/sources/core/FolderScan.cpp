#include "sources/core/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sources/core/AudioFileTypes.h"
#include "sources/core/SourceFiles.h"

namespace {

struct Entry {
    std::string name;  // as the file system holds it
    QString key;       // the name as it sorts among its siblings: folders end with "/"
    bool folder = false;
};

using Identity = std::pair<dev_t, ino_t>;

// Sorting the entries of each folder by name, a folder's name taken with its "/", puts a
// depth-first walk in the order of the whole paths: two paths below one folder first differ in
// the entries they pass through there.
bool before(const Entry& a, const Entry& b) {
    const int order = CompareListText(a.key, b.key);
    return order != 0 ? order < 0 : QString::compare(a.key, b.key, Qt::CaseSensitive) < 0;
}

class Walker {
public:
    Walker(const std::function<void(const QString&)>& found, const std::atomic<bool>* stop)
        : found_(found), stop_(stop) {}

    void walk(const QByteArray& path, const QString& shownPath) {
        if (stopped()) {
            return;
        }
        DIR* dir = ::opendir(path.constData());
        if (dir == nullptr) {
            return;
        }
        const int dirFd = ::dirfd(dir);
        std::vector<Entry> entries;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name(e->d_name);
            if (name.empty() || name[0] == '.') {
                continue;  // ".", "..", hidden files and folders, the program's temporary files
            }
            struct stat st;
            // Follows a link to what it names; a broken link names nothing and is passed over.
            if (::fstatat(dirFd, e->d_name, &st, 0) != 0) {
                continue;
            }
            const QString decoded = QFile::decodeName(QByteArray::fromStdString(name));
            if (S_ISDIR(st.st_mode)) {
                entries.push_back({name, decoded + QLatin1Char('/'), true});
            } else if (S_ISREG(st.st_mode) && IsSupportedExtension(decoded)) {
                entries.push_back({name, decoded, false});
            }
        }
        ::closedir(dir);
        std::sort(entries.begin(), entries.end(), before);
        for (const Entry& entry : entries) {
            if (stopped()) {
                return;
            }
            const QByteArray childPath = path + '/' + QByteArray::fromStdString(entry.name);
            const QString shown = shownPath + QLatin1Char('/') + entry.key;
            if (!entry.folder) {
                found_(shown);
                continue;
            }
            struct stat st;
            if (::stat(childPath.constData(), &st) != 0 || !enter({st.st_dev, st.st_ino})) {
                continue;
            }
            QString folder = shown;
            folder.chop(1);
            walk(childPath, folder);
        }
    }

    // False for a folder searched already.
    bool enter(const Identity& folder) { return visited_.insert(folder).second; }

private:
    bool stopped() const { return stop_ != nullptr && stop_->load(); }

    const std::function<void(const QString&)>& found_;
    const std::atomic<bool>* stop_;
    std::set<Identity> visited_;
};

}  // namespace

bool scanFolder(const QString& folder, const std::function<void(const QString&)>& found,
                const std::atomic<bool>* stop) {
    QString shown = QDir::cleanPath(folder);
    const QByteArray path = QFile::encodeName(shown);
    struct stat st;
    if (folder.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(path.constData(), R_OK | X_OK) != 0) {
        return false;
    }
    Walker walker(found, stop);
    walker.enter({st.st_dev, st.st_ino});
    // The root folder "/" is shown without a doubled separator below it.
    if (shown == QLatin1String("/")) {
        shown.clear();
    }
    walker.walk(path, shown);
    return true;
}

QStringList findAudioFiles(const QString& folder) {
    QStringList files;
    scanFolder(folder, [&files](const QString& path) { files << path; });
    return files;
}
