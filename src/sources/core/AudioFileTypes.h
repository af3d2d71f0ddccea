// The kinds of audio file the program lists: one table of file-name extensions that the decoder
// reads, with their media types. The open dialog's filter, a drop, a folder search and the
// desktop entry's MimeType all come from it, so they never disagree.
#pragma once

#include <QString>
#include <QStringList>
#include <span>

struct AudioFileType {
    const char* extension;  // lower case, without the full stop
    const char* mimeType;   // as shared-mime-info names it
};

// Every extension the list takes without asking the decoder first, in the order the open
// dialog shows them.
std::span<const AudioFileType> audioFileTypes();

// True when the text after the last full stop of the whole path is one of the table's
// extensions, letters A to Z compared without regard to case.
bool IsSupportedExtension(const QString& path);

// The open dialog's filters: "Supported Audio files (*.mp3 ...)" first, then "All files (*)".
QStringList audioNameFilters();

// The media types of the table, each once, in its order (for the desktop entry).
QStringList audioMimeTypes();
