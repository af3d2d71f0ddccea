// Where the program finds its own files at run time: beside its executable in a build folder, or
// where installation put them. The installed places are taken relative to the executable's folder,
// so an installed tree works under any prefix (an unpacked package included).
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The program's own folder below the installed library or data folder.
enum class InstallFolder { Library, Data };

// The places fileName is looked for, in order: programFolder itself, then the installed place.
QStringList ProgramFileCandidates(InstallFolder folder, const QString& fileName,
                                  const QString& programFolder);

// The first candidate that exists; the one beside the program when none does.
QString FindProgramFile(InstallFolder folder, const QString& fileName,
                        const QString& programFolder = QCoreApplication::applicationDirPath());
