/*
 * Builds one QIcon from eight square PNG resources, so Qt can pick a fitting size.
 */
#include "ProgramIcon.h"

#include <array>

QIcon ProgramIcon() {
    // The sizes cmake/Install.cmake renders.
    constexpr std::array kSizes{16, 22, 24, 32, 48, 64, 128, 256};
    QIcon icon;
    for (const int size : kSizes) {
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
