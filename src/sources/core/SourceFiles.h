// The source list's logic that needs no widgets: which files are accepted, how a file is
// measured, how a row's texts read and how rows compare.
#pragma once

#include <QString>

#include "sources/core/AudioFileTypes.h"

// The decoded length of a file in milliseconds, whole seconds times 1000 (nearest second, ties
// to even). A file the audio library cannot open measures -1000.
int ProbeDurationMs(const QString& path);

// Seconds (as the audio library reports them) to whole seconds times 1000. Anything that is not
// a length (negative, not a number, beyond the 32-bit millisecond range) gives -1000.
int WholeSecondsMs(double seconds);

// The row's "Length" text: the duration, or "--:--" for a file that could not be measured.
QString LengthText(int milliseconds);

// The row's "File" text: the path's file-name part (the whole text when it has no folder).
QString FileNamePart(const QString& path);

// Compares two column texts: letters A to Z without regard to case, byte order otherwise.
// Negative, zero or positive.
int CompareListText(const QString& left, const QString& right);
