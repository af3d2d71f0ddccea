// Tags and cover art carried from a source file into its converted output, with TagLib.
//
// Runs entirely on the calling thread and shares no state between calls: every call opens its
// own TagLib file objects, so jobs on different threads may copy tags side by side.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "convert/core/Conversion.h"

namespace quillon::convert {

// A larger picture is left out (with a warning): nobody's cover art is that big, and a hostile
// file must not make every output carry it.
constexpr qsizetype kMaxPictureBytes = 16 * 1024 * 1024;

struct TagPicture {
    QByteArray data;
    QString mimeType;
    QString description;
    int type = 3;  // the ID3v2 / FLAC picture type; 3 is the front cover
};

struct TagSet {
    // TagLib's property names (upper case: TITLE, ARTIST, TRACKNUMBER, …) and their values.
    QMap<QString, QStringList> properties;
    // The front cover, else the first picture.
    std::optional<TagPicture> picture;

    bool isEmpty() const { return properties.isEmpty() && !picture; }
};

struct TagReadResult {
    TagSet tags;
    QString warning;  // why the tags could not be read whole; empty otherwise
};

// The tags of a source file of any format the program reads; the file's kind is told from its
// first bytes, not from its name.
TagReadResult readTags(const QString& path);

// Leaves out what a conversion at this tempo and key makes false: lengths, the source's encoder
// and gapless data always; loudness values and the musical key when the audio changed (a key or
// tuning shift, another tempo, or only a part of the source kept). BPM follows the tempo.
TagSet withoutFalseTags(TagSet tags, int tempoPercent, int keyShift, int cents = 0,
                        bool partOnly = false);

// Writes the tags into a finished output of this format (the file's name plays no part). The
// output's own encoder fields stay. Returns why it failed; empty when it worked.
QString writeTags(const QString& path, OutputFormat format, const TagSet& tags);

// Whether the tags hold loudness values of any kind (ReplayGain, R128, MP3Gain, iTunes).
bool hasLoudnessTags(const TagSet& tags);

// The tags with every loudness value taken out and the track's ReplayGain put in, from the
// output's figures (which must be measured): REPLAYGAIN_TRACK_GAIN and _PEAK, or for Opus,
// whose players take no ReplayGain fields, R128_TRACK_GAIN.
TagSet withTrackGain(TagSet tags, OutputFormat format, const LoudnessFigures& figures);

// Adds the album's gain (REPLAYGAIN_ALBUM_GAIN and _PEAK, or R128_ALBUM_GAIN for Opus) to a
// finished output, keeping its other tags: the file is copied to a hidden temporary beside it,
// the copy tagged and renamed over the output, so a failure leaves the output as it was.
// Returns why it failed; empty when it worked.
QString writeAlbumGain(const QString& path, OutputFormat format, double albumLufs,
                       double albumPeakDbtp);

struct TagCopyResult {
    QString warning;  // one sentence for the job's report; empty when all went well
    bool ok() const { return warning.isEmpty(); }
};

// readTags, withoutFalseTags and writeTags in one: never throws and never touches the source.
TagCopyResult copyTags(const QString& source, const QString& output, OutputFormat format,
                       int tempoPercent, int keyShift);

}  // namespace quillon::convert
