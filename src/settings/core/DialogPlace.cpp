/*
 * Keeps a dialog's folder and size as a small JSON object and checks the values when reading them
 * back. Reading gives up entirely when the file can't be opened, is over 64 KB or holds no JSON
 * object; otherwise folder and size are judged separately, so one can survive without the other.
 */
#include "DialogPlace.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace quillon::settings {

namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024;
constexpr int kMaxSide = 100000;

int side(const QJsonValue& value) {
    // A missing key, a string or a fraction such as 640.5 gives -1, which then fails the range
    // check.
    const int n = value.toInt(-1);
    return n > 0 && n <= kMaxSide ? n : -1;
}

}  // namespace

std::optional<DialogPlace> readDialogPlace(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    DialogPlace place;
    const QString folder = object.value(QStringLiteral("folder")).toString();
    if (QDir::isAbsolutePath(folder)) {
        place.folder = folder;
    }
    const int width = side(object.value(QStringLiteral("width")));
    const int height = side(object.value(QStringLiteral("height")));
    // One bad side drops both: width 800 with height 0 leaves the size invalid.
    if (width > 0 && height > 0) {
        place.size = QSize(width, height);
    }
    return place;
}

bool writeDialogPlace(const QString& path, const DialogPlace& place) {
    QJsonObject object;
    object.insert(QStringLiteral("folder"), place.folder);
    if (place.size.isValid()) {
        object.insert(QStringLiteral("width"), place.size.width());
        object.insert(QStringLiteral("height"), place.size.height());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(object).toJson());
    // commit() also fails when the write above did, so that result needs no check of its own.
    return file.commit();
}

}  // namespace quillon::settings
