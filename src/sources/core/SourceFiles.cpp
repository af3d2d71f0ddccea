/*
 * Measures a source's length, turns it into list text, and supplies the path and ordering helpers
 * for the list. A length goes from the BASS probe through rounding to whole seconds, and a
 * negative value stands for an unknown one until it is shown as dashes.
 */
#include "sources/core/SourceFiles.h"

#include <QFile>
#include <cmath>
#include <limits>

#include "audio/audio.h"
#include "util/Duration.h"
#include "util/StrMan.h"

namespace {

constexpr int kUnmeasured = -1000;

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

int WholeSecondsMs(double seconds) {
    // The library reports -1 seconds for a stream it could not open.
    if (!(seconds >= 0.0)) {
        return kUnmeasured;
    }
    // So 2.5 becomes 2 and 3.5 becomes 4.
    const double whole = std::nearbyint(seconds);  // default rounding mode: ties to even
    // The integer limit is 2147483 seconds, which keeps the multiplication below within int.
    if (whole > std::numeric_limits<int>::max() / 1000) {
        return kUnmeasured;
    }
    return static_cast<int>(whole) * 1000;
}

int ProbeDurationMs(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const HSTREAM probe = BASS_StreamCreateFile(false, name.constData(), 0, 0, BASS_STREAM_DECODE);
    const QWORD bytes = BASS_ChannelGetLength(probe);
    // The conversion needs the open stream, so it comes before the stream is freed.
    const double seconds = BASS_ChannelBytes2Seconds(probe, bytes);
    BASS_StreamFree(probe);
    return WholeSecondsMs(seconds);
}

QString LengthText(int milliseconds) {
    if (milliseconds < 0) {
        const QString dashes = QStringLiteral("--");
        return dashes + TimeSeparator() + dashes;
    }
    return FormatDuration(milliseconds);
}

QString FileNamePart(const QString& path) {
    const int slash = path.lastIndexOf(u'/');
    return slash >= 0 ? path.mid(slash + 1) : path;
}

// Compares UTF-8 bytes with a to z raised to capitals; a text that is a prefix of the other comes
// first. "Track" and "track" give 0, so a caller needing a strict order must break the tie, as the
// folder scan does.
int CompareListText(const QString& left, const QString& right) {
    const QByteArray a = left.toUtf8();
    const QByteArray b = right.toUtf8();
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Unsigned values put non-ASCII bytes after the ASCII ones even where char is signed.
        const auto x = static_cast<unsigned char>(upperAscii(a[i]));
        const auto y = static_cast<unsigned char>(upperAscii(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
