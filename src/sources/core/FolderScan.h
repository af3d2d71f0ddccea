// The search of a folder for the files the source list takes: every file below it with one of
// the table's extensions (AudioFileTypes.h), recursively, in the order of their paths. Hidden
// files and folders (names starting with ".", which covers the program's own temporary
// ".quillon-*.part" files) are left out; symbolic links are followed, but a folder reached a
// second time (a link back up the tree, two links to one folder) is not searched again.
// Widget-free; runs on whatever thread calls it.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// Calls `found` with each file's path (the folder's path as given, cleaned, then the names below
// it) in ascending order of the paths as the source list compares them (letters A to Z without
// regard to case, then exactly), so that an album's tracks come in their order. Stops early when
// `stop` becomes true. Returns false when `folder` is not a folder that can be read; folders
// below it that cannot be read are passed over.
bool scanFolder(const QString& folder, const std::function<void(const QString& path)>& found,
                const std::atomic<bool>* stop = nullptr);

// Every file that scanFolder finds, at once.
QStringList findAudioFiles(const QString& folder);
