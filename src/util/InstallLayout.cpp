/*
 * Builds the two paths where a program file may lie and picks the first that is a file. The
 * installed folder comes from build macros, relative to the program's folder.
 */
#include "InstallLayout.h"

#include <QDir>
#include <QFileInfo>

// Set by the build from the installation folders (GNUInstallDirs), e.g. "../lib/quillon".
#if !defined(QUILLON_BIN_TO_LIBDIR) || !defined(QUILLON_BIN_TO_DATADIR)
#error "the build gives the installed folders relative to the programs' folder"
#endif

QStringList ProgramFileCandidates(InstallFolder folder, const QString& fileName,
                                  const QString& programFolder) {
    const QDir program(programFolder);
    const QString installed = QLatin1String(
        folder == InstallFolder::Library ? QUILLON_BIN_TO_LIBDIR : QUILLON_BIN_TO_DATADIR);
    // cleanPath() folds the ".." textually: "/opt/q/bin", "../lib/quillon" and "a.so" give
    // "/opt/q/lib/quillon/a.so".
    return {program.filePath(fileName),
            QDir::cleanPath(program.filePath(installed + QLatin1Char('/') + fileName))};
}

QString FindProgramFile(InstallFolder folder, const QString& fileName,
                        const QString& programFolder) {
    const QStringList candidates = ProgramFileCandidates(folder, fileName, programFolder);
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    // The list has two entries whatever the arguments, so first() is valid.
    return candidates.first();
}
