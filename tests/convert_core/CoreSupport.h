// What the conversion-core tests share: paths as the core takes them.
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>

inline QString q(const std::filesystem::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}
