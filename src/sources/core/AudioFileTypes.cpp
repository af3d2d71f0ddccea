/*
 * Answers questions about audio file kinds from one constant table that pairs extensions with
 * media types. The extension test, the dialog patterns and the media type list each walk that
 * table in its order, so a new row reaches all of them. Nothing is changed at run time, so the
 * functions share no mutable state.
 */
#include "sources/core/AudioFileTypes.h"

#include <array>

#include "util/StrMan.h"

namespace {

// The first eight are those the program has always taken; the rest are what FFmpeg's demuxers
// and decoders read as well (ALAC comes in .m4a, .m4b and .caf).
constexpr std::array<AudioFileType, 24> kTypes = {{
    {"mp3", "audio/mpeg"},        {"wav", "audio/x-wav"},   {"ogg", "audio/ogg"},
    {"wma", "audio/x-ms-wma"},    {"aac", "audio/aac"},     {"mp4", "audio/mp4"},
    {"m4a", "audio/mp4"},         {"mp2", "audio/mp2"},     {"flac", "audio/flac"},
    {"opus", "audio/x-opus+ogg"}, {"oga", "audio/ogg"},     {"aiff", "audio/x-aiff"},
    {"aif", "audio/x-aiff"},      {"aifc", "audio/x-aifc"}, {"wv", "audio/x-wavpack"},
    {"ape", "audio/x-ape"},       {"m4b", "audio/x-m4b"},   {"mka", "audio/x-matroska"},
    {"webm", "audio/webm"},       {"ac3", "audio/ac3"},     {"caf", "audio/x-caf"},
    {"tta", "audio/x-tta"},       {"au", "audio/basic"},    {"mpc", "audio/x-musepack"},
}};

// Changes only a to z, whatever the locale; the bytes of a multi-byte UTF-8 character fall outside
// that range and pass through untouched.
char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameIgnoringCase(const QByteArray& a, const char* b) {
    const std::string_view known(b);
    // Equal sizes are required first because the loop indexes both texts up to the size of the
    // known one.
    if (static_cast<size_t>(a.size()) != known.size()) {
        return false;
    }
    for (size_t i = 0; i < known.size(); ++i) {
        if (upperAscii(a[static_cast<qsizetype>(i)]) != upperAscii(known[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The span views the static table itself, so it stays valid and callers need not copy it.
std::span<const AudioFileType> audioFileTypes() {
    return kTypes;
}

bool IsSupportedExtension(const QString& path) {
    // For "Song.MP3" this yields "MP3", which matches the row "mp3".
    const QByteArray extension = StringManager.AfterLast(QStringLiteral("."), path).toUtf8();
    for (const AudioFileType& type : kTypes) {
        if (sameIgnoringCase(extension, type.extension)) {
            return true;
        }
    }
    return false;
}

QStringList audioNameFilters() {
    QStringList patterns;
    for (const AudioFileType& type : kTypes) {
        patterns << QStringLiteral("*.") + QLatin1String(type.extension);
    }
    return {QStringLiteral("Supported Audio files (%1)").arg(patterns.join(u' ')),
            QStringLiteral("All files (*)")};
}

QStringList audioMimeTypes() {
    QStringList types;
    for (const AudioFileType& type : kTypes) {
        const QString mime = QLatin1String(type.mimeType);
        // Several extensions share a type: "mp4" and "m4a" both give audio/mp4, which is kept
        // once, at the place of "mp4".
        if (!types.contains(mime)) {
            types << mime;
        }
    }
    return types;
}
