#include "Tags.h"

#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "audio/audio.h"

namespace quillon::convert {

namespace {

using TagLib::ByteVector;
using TagLib::PropertyMap;

const QString kDamaged =
    QStringLiteral("the tags could not be copied: the source's tags are damaged");
const QString kPictureTooLarge =
    QStringLiteral("the cover art was not copied: it is larger than 16 MB");
const QString kTooManyFields = QStringLiteral(
    "not every tag was copied: the source holds thousands of tag fields of one kind");
const QString kTagTooLarge =
    QStringLiteral("the tags could not be copied: the source's ID3v2 tag is larger than 64 MB");

// A real tag holds a few dozen frames, a few of one kind (comments, user fields); a hostile one
// tens of thousands, which would cost this reader, and every reader of the output, seconds.
constexpr int kMaxFramesOfOneKind = 100;
constexpr int kMaxFrames = 1000;
// An ID3v2 tag is read into memory whole; the format allows 256 MB.
constexpr qint64 kMaxId3v2Bytes = 64LL * 1024 * 1024;
// Ogg header packets (comments with base64 pictures) read into memory, and WAV chunks walked.
constexpr qint64 kMaxOggPacketBytes = 48LL * 1024 * 1024;
constexpr int kMaxRiffChunks = 4096;

// The kinds of file whose tags are read, told from the first bytes.
enum class SourceKind { None, Mpeg, Wav, OggVorbis, OggOpus, OggSpeex, OggFlac, Flac, Asf, Mp4 };

// Properties never carried: picture fields that TagLib lists as text in old Vorbis comments.
const char* const kPictureFields[] = {"METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME"};

// Always false after a conversion: the source's encoder and its gapless data (and its length).
const char* const kEncoderFields[] = {"ENCODER",          "ENCODEDBY",        "ENCODING",
                                      "ENCODERSETTINGS",  "ENCODER_OPTIONS",  "ENCODINGTIME",
                                      "ITUNSMPB",         "COMMENT:ITUNSMPB", "ITUNPGAP",
                                      "COMMENT:ITUNPGAP", "GAPLESSPLAYBACK"};
const char* const kLengthFields[] = {"LENGTH"};
// False once tempo or key changed: loudness measured on the source's audio.
const char* const kLoudnessPrefixes[] = {"REPLAYGAIN_", "R128_", "MP3GAIN_"};
const char* const kLoudnessFields[] = {"ITUNNORM", "COMMENT:ITUNNORM"};

// RIFF INFO fields and the properties they hold. Read from a WAV source without ID3v2, written
// into WAV outputs beside the id3 chunk for readers that know only INFO.
struct InfoField {
    const char* id;
    const char* property;
    bool written;
};
const InfoField kInfoFields[] = {
    {"INAM", "TITLE", true},       {"IART", "ARTIST", true},       {"IPRD", "ALBUM", true},
    {"ICMT", "COMMENT", true},     {"IGNR", "GENRE", true},        {"ICRD", "DATE", true},
    {"ITRK", "TRACKNUMBER", true}, {"IPRT", "TRACKNUMBER", false}, {"ICOP", "COPYRIGHT", true},
    {"ILNG", "LANGUAGE", true},    {"ISFT", "ENCODER", false},     {"ITCH", "ENCODEDBY", false},
};

// A WAV output this close to the 32-bit size limit is not grown by tags.
constexpr qint64 kWavTagHeadroom = 64LL * 1024 * 1024;
constexpr qint64 kWavSizeLimit = 0xFFFFFFFFLL;

QString toQ(const TagLib::String& s) {
    return QString::fromStdString(s.to8Bit(true));
}

TagLib::String toT(const QString& s) {
    return TagLib::String(s.toUtf8().toStdString(), TagLib::String::UTF8);
}

QByteArray toBytes(const ByteVector& v) {
    return QByteArray(v.data(), static_cast<qsizetype>(v.size()));
}

ByteVector toVector(const QByteArray& a) {
    return ByteVector(a.constData(), static_cast<unsigned int>(a.size()));
}

QMap<QString, QStringList> fromPropertyMap(const PropertyMap& map) {
    QMap<QString, QStringList> properties;
    for (const auto& [key, values] : map) {
        const QString name = toQ(key).toUpper();
        if (std::any_of(std::begin(kPictureFields), std::end(kPictureFields),
                        [&name](const char* f) { return name == QLatin1String(f); })) {
            continue;
        }
        QStringList list;
        for (const TagLib::String& value : values) {
            list << toQ(value);
        }
        if (!list.isEmpty()) {
            properties[name] += list;
        }
    }
    return properties;
}

PropertyMap toPropertyMap(const QMap<QString, QStringList>& properties) {
    PropertyMap map;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        TagLib::StringList values;
        for (const QString& value : it.value()) {
            values.append(toT(value));
        }
        map.insert(toT(it.key()), values);
    }
    return map;
}

QString sniffMimeType(const QByteArray& data) {
    if (data.startsWith("\xFF\xD8\xFF")) {
        return QStringLiteral("image/jpeg");
    }
    if (data.startsWith("\x89PNG")) {
        return QStringLiteral("image/png");
    }
    if (data.startsWith("GIF8")) {
        return QStringLiteral("image/gif");
    }
    if (data.startsWith("BM")) {
        return QStringLiteral("image/bmp");
    }
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") {
        return QStringLiteral("image/webp");
    }
    return QStringLiteral("image/jpeg");
}

// Pictures found in a source, in the order its tags hold them.
using Pictures = std::vector<TagPicture>;

void addId3v2Pictures(TagLib::ID3v2::Tag* tag, Pictures& pictures) {
    if (tag == nullptr) {
        return;
    }
    for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        const auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (apic != nullptr && !apic->picture().isEmpty()) {
            TagPicture p;
            p.data = toBytes(apic->picture());
            p.mimeType = toQ(apic->mimeType());
            p.description = toQ(apic->description());
            p.type = static_cast<int>(apic->type());
            pictures.push_back(std::move(p));
        }
    }
}

void addApePictures(TagLib::APE::Tag* tag, Pictures& pictures) {
    if (tag == nullptr) {
        return;
    }
    for (const auto& [key, item] : tag->itemListMap()) {
        const QString name = toQ(key).toUpper();
        if (!name.startsWith(QLatin1String("COVER ART")) ||
            item.type() != TagLib::APE::Item::Binary) {
            continue;
        }
        // "file name", a zero byte, the image.
        const QByteArray value = toBytes(item.binaryData());
        const qsizetype zero = value.indexOf('\0');
        TagPicture p;
        p.data = zero < 0 ? value : value.mid(zero + 1);
        if (p.data.isEmpty()) {
            continue;
        }
        p.mimeType = sniffMimeType(p.data);
        p.type = name.contains(QLatin1String("FRONT"))  ? 3
                 : name.contains(QLatin1String("BACK")) ? 4
                                                        : 0;
        pictures.push_back(std::move(p));
    }
}

void addFlacPictures(const TagLib::List<TagLib::FLAC::Picture*>& list, Pictures& pictures) {
    for (const TagLib::FLAC::Picture* picture : list) {
        if (picture != nullptr && !picture->data().isEmpty()) {
            TagPicture p;
            p.data = toBytes(picture->data());
            p.mimeType = toQ(picture->mimeType());
            p.description = toQ(picture->description());
            p.type = static_cast<int>(picture->type());
            pictures.push_back(std::move(p));
        }
    }
}

void addAsfPictures(TagLib::ASF::Tag* tag, Pictures& pictures) {
    if (tag == nullptr || !tag->attributeListMap().contains("WM/Picture")) {
        return;
    }
    for (const TagLib::ASF::Attribute& attribute : tag->attribute("WM/Picture")) {
        const TagLib::ASF::Picture picture = attribute.toPicture();
        if (picture.isValid() && !picture.picture().isEmpty()) {
            TagPicture p;
            p.data = toBytes(picture.picture());
            p.mimeType = toQ(picture.mimeType());
            p.description = toQ(picture.description());
            p.type = static_cast<int>(picture.type());
            pictures.push_back(std::move(p));
        }
    }
}

void addMp4Pictures(TagLib::MP4::Tag* tag, Pictures& pictures) {
    if (tag == nullptr || !tag->contains("covr")) {
        return;
    }
    // MP4 has no picture types; its first picture is the cover.
    for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList()) {
        if (!art.data().isEmpty()) {
            TagPicture p;
            p.data = toBytes(art.data());
            p.mimeType = sniffMimeType(p.data);
            p.type = pictures.empty() ? 3 : 0;
            pictures.push_back(std::move(p));
        }
    }
}

// A TagLib file over bytes in memory, for tags this reader has cut out of a file and mended.
struct MemoryStream {
    explicit MemoryStream(const ByteVector& data) : stream(data) {}
    TagLib::ByteVectorStream stream;
};

class MemoryFile : private MemoryStream, public TagLib::File {
public:
    explicit MemoryFile(const ByteVector& data) : MemoryStream(data), TagLib::File(&stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

// A read-only view of a file from `start` on, so that TagLib looks for the tags at its end
// without parsing again the ID3v2 tag in front, which this reader has read itself.
class WindowStream : public TagLib::IOStream {
public:
    WindowStream(TagLib::IOStream* file, long start) : file_(file), start_(start) {}
    TagLib::FileName name() const override { return file_->name(); }
    ByteVector readBlock(unsigned long length) override { return file_->readBlock(length); }
    void writeBlock(const ByteVector&) override {}
    void insert(const ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return file_->isOpen(); }
    void seek(long offset, Position p) override {
        file_->seek(p == Beginning ? start_ + std::max(0L, offset) : offset, p);
        if (file_->tell() < start_) {
            file_->seek(start_, Beginning);
        }
    }
    void clear() override { file_->clear(); }
    long tell() const override { return file_->tell() - start_; }
    long length() override { return std::max(0L, file_->length() - start_); }
    void truncate(long) override {}

private:
    TagLib::IOStream* file_;
    long start_;
};

quint32 bigEndian(const QByteArray& b, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    }
    return v;
}

quint32 syncSafe(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 7) | (static_cast<unsigned char>(b[at + i]) & 0x7F);
    }
    return v;
}

QByteArray syncSafeBytes(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i) {
        b[i] = static_cast<char>(v & 0x7F);
        v >>= 7;
    }
    return b;
}

bool isFrameId(const QByteArray& id) {
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The frames that become properties or the cover: text and link frames, comments, lyrics,
// involved people, unique file identifiers, iTunes's movement, grouping and podcast frames,
// and pictures (ID3v2.2 names them with three letters).
bool isCopiedFrame(const QByteArray& id) {
    static const QByteArray kOthers[] = {"COMM", "USLT", "IPLS", "UFID", "MVNM", "MVIN", "GRP1",
                                         "PCST", "APIC", "COM",  "ULT",  "IPL",  "UFI",  "PIC"};
    return id.startsWith('T') || id.startsWith('W') ||
           std::find(std::begin(kOthers), std::end(kOthers), id) != std::end(kOthers);
}

struct MendedId3v2 {
    QByteArray tag;
    bool capped = false;  // frames were left out
};

// An ID3v2 tag (header, body, perhaps a footer) as TagLib 1.13 reads it right: without the
// extended header, whose size it misreads (a v2.3 one hides every frame, a v2.4 one the last
// few), without v2.2/v2.3 whole-tag unsynchronisation, with only the frames that are copied, at
// most kMaxFramesOfOneKind of one ID and kMaxFrames in all. Frames it cannot walk stay as they
// are.
MendedId3v2 mendId3v2(const QByteArray& raw) {
    MendedId3v2 mended;
    if (raw.size() < 10 || !raw.startsWith("ID3")) {
        mended.tag = raw;
        return mended;
    }
    const int version = static_cast<unsigned char>(raw[3]);
    char flags = raw[5];
    QByteArray body = raw.mid(10, syncSafe(raw, 6));
    if ((version == 2 || version == 3) && (flags & 0x80)) {
        const ByteVector decoded =
            TagLib::ID3v2::SynchData::decode(ByteVector(body.constData(), body.size()));
        body = toBytes(decoded);
        flags = static_cast<char>(flags & ~0x80);
    }
    if (version >= 3 && (flags & 0x40) && body.size() >= 4) {
        const qsizetype extended =
            version == 3 ? 4 + static_cast<qsizetype>(bigEndian(body, 0, 4)) : syncSafe(body, 0);
        body = extended <= body.size() ? body.mid(extended) : QByteArray();
        flags = static_cast<char>(flags & ~0x40);
    }
    flags = static_cast<char>(flags & ~0x10);  // the footer is not copied
    const int headerBytes = version == 2 ? 6 : 10;
    const int idBytes = version == 2 ? 3 : 4;
    QByteArray frames;
    std::map<QByteArray, int> ofKind;
    int kept = 0;
    qsizetype at = 0;
    while (at + headerBytes <= body.size()) {
        const QByteArray id = body.mid(at, idBytes);
        if (id[0] == '\0') {
            break;  // padding
        }
        qsizetype size = 0;
        if (version == 2) {
            size = bigEndian(body, at + 3, 3);
        } else if (version == 3 ||
                   (body[at + 4] | body[at + 5] | body[at + 6] | body[at + 7]) & 0x80) {
            size = bigEndian(body, at + 4, 4);  // iTunes writes v2.3 sizes into v2.4 tags
        } else {
            size = syncSafe(body, at + 4);
        }
        const qsizetype end = at + headerBytes + size;
        if (!isFrameId(id) || end > body.size()) {
            frames += body.mid(at);
            break;
        }
        if (!isCopiedFrame(id)) {
            // Chapters, private and binary frames are never copied: not worth parsing.
        } else if (++ofKind[id] <= kMaxFramesOfOneKind && kept < kMaxFrames) {
            frames += body.mid(at, end - at);
            ++kept;
        } else {
            mended.capped = true;
        }
        at = end;
    }
    mended.tag = raw.left(5) + QByteArray(1, flags) +
                 syncSafeBytes(static_cast<quint32>(frames.size())) + frames;
    return mended;
}

struct Id3v2Read {
    QMap<QString, QStringList> properties;
    Pictures pictures;
    bool capped = false;
};

Id3v2Read readId3v2(const QByteArray& raw) {
    Id3v2Read read;
    const MendedId3v2 mended = mendId3v2(raw);
    read.capped = mended.capped;
    MemoryFile file(toVector(mended.tag));
    TagLib::ID3v2::Tag tag(&file, 0, TagLib::ID3v2::FrameFactory::instance());
    read.properties = fromPropertyMap(tag.properties());
    addId3v2Pictures(&tag, read.pictures);
    return read;
}

// The size of the ID3v2 tag at the start of a file, its footer included; 0 when there is none.
qint64 id3v2Size(const QByteArray& header) {
    if (header.size() < 10 || !header.startsWith("ID3") ||
        static_cast<unsigned char>(header[3]) == 0xFF ||
        ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0) {
        return 0;
    }
    const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
    return 10 + syncSafe(header, 6) + (footer ? 10 : 0);
}

// Adds what `more` has and `properties` lacks, key by key: the richer tag wins where both have
// a field, the poorer one fills its gaps.
void fillFrom(QMap<QString, QStringList>& properties, const QMap<QString, QStringList>& more) {
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        if (!properties.contains(it.key())) {
            properties.insert(it.key(), it.value());
        }
    }
}

// The comment header of the first audio stream of an Ogg file, which may follow a video
// stream's pages (a Theora film with Vorbis sound): its comment bytes, without the codec's
// prefix, and whether the pages could be walked to it.
struct OggComment {
    QByteArray data;
    bool found = false;
};

OggComment readOggComment(QFile& file) {
    OggComment result;
    enum class Codec { None, Vorbis, Opus, Speex, Flac } codec = Codec::None;
    qint64 serial = -1;
    int packets = 0;  // complete packets of the chosen stream so far
    QByteArray packet;
    while (!result.found) {
        const QByteArray header = file.read(27);
        if (header.size() < 27 || !header.startsWith("OggS")) {
            return result;
        }
        const int segments = static_cast<unsigned char>(header[26]);
        const QByteArray lacing = file.read(segments);
        if (lacing.size() < segments) {
            return result;
        }
        qint64 bodySize = 0;
        for (char l : lacing) {
            bodySize += static_cast<unsigned char>(l);
        }
        const QByteArray body = file.read(bodySize);
        if (body.size() < bodySize) {
            return result;
        }
        const qint64 pageSerial =
            static_cast<qint64>(static_cast<quint32>(static_cast<unsigned char>(header[14])) |
                                static_cast<quint32>(static_cast<unsigned char>(header[15])) << 8 |
                                static_cast<quint32>(static_cast<unsigned char>(header[16])) << 16 |
                                static_cast<quint32>(static_cast<unsigned char>(header[17])) << 24);
        const bool firstPage = (header[5] & 0x02) != 0;
        if (serial < 0) {
            if (!firstPage) {
                return result;  // every stream has begun and none is audio
            }
            if (body.startsWith("\x01vorbis")) {
                codec = Codec::Vorbis;
            } else if (body.startsWith("OpusHead")) {
                codec = Codec::Opus;
            } else if (body.startsWith("Speex   ")) {
                codec = Codec::Speex;
            } else if (body.startsWith("\x7F"
                                       "FLAC")) {
                codec = Codec::Flac;
            } else {
                continue;  // another stream's first page
            }
            serial = pageSerial;
        } else if (pageSerial != serial) {
            continue;
        }
        qsizetype at = 0;
        for (char l : lacing) {
            const int length = static_cast<unsigned char>(l);
            packet += body.mid(at, length);
            at += length;
            if (packet.size() > kMaxOggPacketBytes) {
                return result;
            }
            if (length == 255) {
                continue;  // the packet goes on
            }
            ++packets;
            const QByteArray done = std::exchange(packet, QByteArray());
            switch (codec) {
                case Codec::Vorbis:
                    if (packets == 2 && done.startsWith("\x03vorbis")) {
                        result.data = done.mid(7);
                        result.found = true;
                    }
                    break;
                case Codec::Opus:
                    if (packets == 2 && done.startsWith("OpusTags")) {
                        result.data = done.mid(8);
                        result.found = true;
                    }
                    break;
                case Codec::Speex:
                    if (packets == 2) {
                        result.data = done;
                        result.found = true;
                    }
                    break;
                case Codec::Flac:
                    // Metadata blocks follow the mapping header; type 4 holds the comments.
                    if (packets >= 2 && !done.isEmpty() && (done[0] & 0x7F) == 4) {
                        result.data = done.mid(4);
                        result.found = true;
                    } else if (packets >= 2 && !done.isEmpty() && (done[0] & 0x80)) {
                        return result;  // the last metadata block, and no comments
                    }
                    break;
                case Codec::None:
                    break;
            }
            if (result.found || (codec != Codec::Flac && packets >= 2)) {
                result.found = true;
                return result;
            }
        }
    }
    return result;
}

// The RIFF chunks of a WAV file that hold tags.
struct RiffTags {
    QByteArray id3;   // an "id3 " chunk
    QByteArray info;  // a LIST chunk of type INFO, from its type on
    bool valid = false;
};

RiffTags readRiffTags(QFile& file) {
    RiffTags tags;
    const QByteArray head = file.read(12);
    const bool rf64 = head.startsWith("RF64");
    if (head.size() < 12 || !(head.startsWith("RIFF") || rf64) || head.mid(8, 4) != "WAVE") {
        return tags;
    }
    tags.valid = true;
    const auto little = [](const QByteArray& b, int at, int bytes) {
        quint64 v = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        }
        return v;
    };
    quint64 rf64Data = 0;
    const qint64 size = file.size();
    for (int chunks = 0; chunks < kMaxRiffChunks; ++chunks) {
        const qint64 at = file.pos();
        const QByteArray header = file.read(8);
        if (header.size() < 8) {
            break;
        }
        const QByteArray id = header.left(4);
        quint64 length = little(header, 4, 4);
        if (rf64 && id == "data" && length == 0xFFFFFFFFu) {
            length = rf64Data;
        }
        if (length > static_cast<quint64>(size - at - 8)) {
            break;  // a cut file: nothing after this chunk
        }
        const bool wanted =
            id == "ds64" || id == "id3 " || id == "ID3 " || (id == "LIST" && tags.info.isEmpty());
        if (wanted && static_cast<qint64>(length) <= kMaxId3v2Bytes) {
            const QByteArray data = file.read(static_cast<qint64>(length));
            if (id == "ds64" && data.size() >= 16) {
                rf64Data = little(data, 8, 8);
            } else if (id == "LIST" && data.startsWith("INFO")) {
                tags.info = data;
            } else if (id != "LIST" && tags.id3.isEmpty()) {
                tags.id3 = data;
            }
        }
        if (!file.seek(at + 8 + static_cast<qint64>(length) + (length & 1))) {
            break;
        }
    }
    return tags;
}

SourceKind detectKind(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return SourceKind::None;
    }
    const QByteArray head = file.read(128);
    if (head.isEmpty()) {
        return SourceKind::None;
    }
    if ((head.startsWith("RIFF") || head.startsWith("RF64")) && head.mid(8, 4) == "WAVE") {
        return SourceKind::Wav;
    }
    if (head.startsWith("OggS")) {
        // The first page's first packet names the codec of the first logical stream.
        if (head.size() < 27) {
            return SourceKind::None;
        }
        const QByteArray packet = head.mid(27 + static_cast<unsigned char>(head[26]));
        if (packet.startsWith("\x01vorbis")) {
            return SourceKind::OggVorbis;
        }
        if (packet.startsWith("OpusHead")) {
            return SourceKind::OggOpus;
        }
        if (packet.startsWith("Speex   ")) {
            return SourceKind::OggSpeex;
        }
        if (packet.startsWith("\x7F"
                              "FLAC")) {
            return SourceKind::OggFlac;
        }
        // Another stream first (video): the audio stream's pages come after its first page.
        return SourceKind::OggVorbis;
    }
    if (head.startsWith("fLaC")) {
        return SourceKind::Flac;
    }
    static const QByteArray asfHeader = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C");
    if (head.startsWith(asfHeader)) {
        return SourceKind::Asf;
    }
    if (head.mid(4, 4) == "ftyp") {
        return SourceKind::Mp4;
    }
    // MPEG audio and ADTS, with or without an ID3v2 tag in front; TagLib finds APE and ID3v1
    // tags at the end by itself.
    return SourceKind::Mpeg;
}

// The properties of a WAV source that has only RIFF INFO.
QMap<QString, QStringList> infoProperties(TagLib::RIFF::Info::Tag* tag) {
    QMap<QString, QStringList> properties;
    if (tag == nullptr) {
        return properties;
    }
    const TagLib::RIFF::Info::FieldListMap fields = tag->fieldListMap();
    for (const InfoField& field : kInfoFields) {
        const auto it = fields.find(ByteVector(field.id));
        const QString name = QLatin1String(field.property);
        if (it != fields.end() && !it->second.isEmpty() && !properties.contains(name)) {
            properties[name] << toQ(it->second);
        }
    }
    return properties;
}

struct SourceRead {
    QMap<QString, QStringList> properties;
    Pictures pictures;
    bool valid = true;
    QString warning;  // what was left out of tags that were read
};

// MPEG audio and ADTS: the ID3v2 tag in front, read here; APE and ID3v1 at the end, read by
// TagLib from a view that starts after the ID3v2 tag. ID3v2 beats APE beats ID3v1 field by
// field (ID3v1 holds 30 Latin-1 characters a field, APE any length of UTF-8).
void readMpeg(QFile& raw, TagLib::IOStream& stream, SourceRead& read) {
    const qint64 tagSize = id3v2Size(raw.read(10));
    if (tagSize > kMaxId3v2Bytes) {
        read.warning = kTagTooLarge;
    } else if (tagSize > 0) {
        raw.seek(0);
        const Id3v2Read id3 = readId3v2(raw.read(tagSize));
        read.properties = id3.properties;
        read.pictures = id3.pictures;
        if (id3.capped) {
            read.warning = kTooManyFields;
        }
    }
    WindowStream rest(&stream, static_cast<long>(std::min(tagSize, raw.size())));
    TagLib::MPEG::File file(&rest, TagLib::ID3v2::FrameFactory::instance(), false);
    read.valid = file.isValid();
    if (!read.valid) {
        return;
    }
    if (tagSize == 0 && file.hasID3v2Tag()) {
        // Not at the start: TagLib found it after some garbage, before the first frame.
        read.properties = fromPropertyMap(file.ID3v2Tag()->properties());
        addId3v2Pictures(file.ID3v2Tag(), read.pictures);
    }
    if (file.hasAPETag()) {
        fillFrom(read.properties, fromPropertyMap(file.APETag()->properties()));
        addApePictures(file.APETag(), read.pictures);
    }
    if (file.hasID3v1Tag()) {
        fillFrom(read.properties, fromPropertyMap(file.ID3v1Tag()->properties()));
    }
}

// WAV: an id3 chunk over RIFF INFO, field by field, whatever the codec of the audio.
void readWav(QFile& raw, SourceRead& read) {
    const RiffTags tags = readRiffTags(raw);
    read.valid = tags.valid;
    if (!tags.id3.isEmpty()) {
        const Id3v2Read id3 = readId3v2(tags.id3);
        read.properties = id3.properties;
        read.pictures = id3.pictures;
        if (id3.capped) {
            read.warning = kTooManyFields;
        }
    }
    if (!tags.info.isEmpty()) {
        TagLib::RIFF::Info::Tag info(toVector(tags.info));
        fillFrom(read.properties, infoProperties(&info));
    }
}

// Ogg: the comment header of the first audio stream, found by its pages' serial number.
void readOgg(QFile& raw, SourceRead& read) {
    const OggComment comment = readOggComment(raw);
    read.valid = comment.found;
    if (comment.found && !comment.data.isEmpty()) {
        TagLib::Ogg::XiphComment tag(toVector(comment.data));
        read.properties = fromPropertyMap(tag.properties());
        addFlacPictures(tag.pictureList(), read.pictures);
    }
}

SourceRead readSource(const QString& path) {
    SourceRead read;
    const SourceKind kind = detectKind(path);
    if (kind == SourceKind::None) {
        return read;
    }
    // Opened read-only: a source is never written, whatever TagLib would like to do.
    const QByteArray name = QFile::encodeName(path);
    TagLib::FileStream stream(name.constData(), true);
    QFile raw(path);
    if (!stream.isOpen() || !raw.open(QIODevice::ReadOnly)) {
        read.valid = false;
        return read;
    }
    TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
    switch (kind) {
        case SourceKind::Mpeg:
            readMpeg(raw, stream, read);
            break;
        case SourceKind::Wav:
            readWav(raw, read);
            break;
        case SourceKind::OggVorbis:
        case SourceKind::OggOpus:
        case SourceKind::OggSpeex:
        case SourceKind::OggFlac:
            readOgg(raw, read);
            break;
        case SourceKind::Flac: {
            TagLib::FLAC::File file(&stream, frames, false);
            read.valid = file.isValid();
            if (read.valid) {
                read.properties = fromPropertyMap(file.properties());
                addFlacPictures(file.pictureList(), read.pictures);
            }
            break;
        }
        case SourceKind::Asf: {
            TagLib::ASF::File file(&stream, false);
            read.valid = file.isValid();
            if (read.valid && file.tag() != nullptr) {
                read.properties = fromPropertyMap(file.tag()->properties());
                addAsfPictures(file.tag(), read.pictures);
            }
            break;
        }
        case SourceKind::Mp4: {
            TagLib::MP4::File file(&stream, false);
            read.valid = file.isValid();
            if (read.valid && file.tag() != nullptr) {
                read.properties = fromPropertyMap(file.tag()->properties());
                addMp4Pictures(file.tag(), read.pictures);
            }
            if (read.pictures.empty()) {
                // An audiobook's cover may be its chapter track's first image, in no tag; the
                // tags TagLib refuses in a cut file are lost, the cover is not.
                DWORD length = 0;
                if (const void* data = BASS_FileGetPicture(name.constData(), &length)) {
                    TagPicture p;
                    p.data = QByteArray(static_cast<const char*>(data), length);
                    p.mimeType = sniffMimeType(p.data);
                    read.pictures.push_back(std::move(p));
                    read.valid = true;
                }
            }
            break;
        }
        case SourceKind::None:
            break;
    }
    return read;
}

bool isOneOf(const QString& key, const char* const* begin, const char* const* end) {
    return std::any_of(begin, end, [&key](const char* name) { return key == QLatin1String(name); });
}

bool isEncoderField(const QString& key) {
    return isOneOf(key, std::begin(kEncoderFields), std::end(kEncoderFields));
}

bool isLoudnessField(const QString& key) {
    return isOneOf(key, std::begin(kLoudnessFields), std::end(kLoudnessFields)) ||
           std::any_of(
               std::begin(kLoudnessPrefixes), std::end(kLoudnessPrefixes),
               [&key](const char* prefix) { return key.startsWith(QLatin1String(prefix)); });
}

// The BPM of audio played at this tempo; nothing for a value that is not a number.
std::optional<QString> scaledBpm(const QString& value, int tempoPercent) {
    bool ok = false;
    const double bpm = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(bpm) || bpm <= 0.0) {
        return std::nullopt;
    }
    const double scaled = bpm * tempoPercent / 100.0;
    return value.contains(QLatin1Char('.')) ? QString::number(scaled, 'f', 2)
                                            : QString::number(std::lround(scaled));
}

// Keeps the output's own encoder fields (oggenc names itself) beside the source's tags.
PropertyMap withOwnEncoderFields(PropertyMap map, const PropertyMap& existing) {
    for (const auto& [key, values] : existing) {
        if (isEncoderField(toQ(key).toUpper()) && !map.contains(key)) {
            map.insert(key, values);
        }
    }
    return map;
}

QString writeFailed() {
    return QStringLiteral("the tags could not be copied: the output could not be updated");
}

TagLib::ID3v2::AttachedPictureFrame* pictureFrame(const TagPicture& picture) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setTextEncoding(TagLib::String::UTF8);
    frame->setPicture(toVector(picture.data));
    frame->setMimeType(toT(picture.mimeType));
    frame->setDescription(toT(picture.description));
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
    return frame;
}

void setId3v2(TagLib::ID3v2::Tag* tag, const TagSet& tags) {
    tag->setProperties(withOwnEncoderFields(toPropertyMap(tags.properties), tag->properties()));
    tag->removeFrames("APIC");
    if (tags.picture) {
        tag->addFrame(pictureFrame(*tags.picture));
    }
}

bool writeMp3(const QByteArray& name, const TagSet& tags) {
    TagLib::MPEG::File file(name.constData(), false);
    if (!file.isValid()) {
        return false;
    }
    setId3v2(file.ID3v2Tag(true), tags);
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                     TagLib::File::DoNotDuplicate);
}

// Vorbis comments, as Ogg Vorbis, Ogg Opus and FLAC files hold them, with the picture as a
// FLAC picture block.
void setXiphComment(TagLib::Ogg::XiphComment* comment, const TagSet& tags) {
    comment->setProperties(
        withOwnEncoderFields(toPropertyMap(tags.properties), comment->properties()));
    comment->removeAllPictures();
    if (tags.picture) {
        auto* picture = new TagLib::FLAC::Picture;
        picture->setData(toVector(tags.picture->data));
        picture->setMimeType(toT(tags.picture->mimeType));
        picture->setDescription(toT(tags.picture->description));
        picture->setType(static_cast<TagLib::FLAC::Picture::Type>(tags.picture->type));
        comment->addPicture(picture);  // the comment owns it now
    }
}

bool writeOgg(const QByteArray& name, const TagSet& tags) {
    TagLib::Ogg::Vorbis::File file(name.constData(), false);
    TagLib::Ogg::XiphComment* comment = file.isValid() ? file.tag() : nullptr;
    if (comment == nullptr) {
        return false;
    }
    setXiphComment(comment, tags);
    return file.save();
}

bool writeOpus(const QByteArray& name, const TagSet& tags) {
    TagLib::Ogg::Opus::File file(name.constData(), false);
    TagLib::Ogg::XiphComment* comment = file.isValid() ? file.tag() : nullptr;
    if (comment == nullptr) {
        return false;
    }
    setXiphComment(comment, tags);
    return file.save();
}

// FLAC keeps its pictures in PICTURE blocks of its own, not in the comment.
bool writeFlac(const QByteArray& name, const TagSet& tags) {
    TagLib::FLAC::File file(name.constData(), false);
    TagLib::Ogg::XiphComment* comment = file.isValid() ? file.xiphComment(true) : nullptr;
    if (comment == nullptr) {
        return false;
    }
    comment->setProperties(
        withOwnEncoderFields(toPropertyMap(tags.properties), comment->properties()));
    comment->removeAllPictures();
    file.removePictures();
    if (tags.picture) {
        auto* picture = new TagLib::FLAC::Picture;
        picture->setData(toVector(tags.picture->data));
        picture->setMimeType(toT(tags.picture->mimeType));
        picture->setDescription(toT(tags.picture->description));
        picture->setType(static_cast<TagLib::FLAC::Picture::Type>(tags.picture->type));
        file.addPicture(picture);  // the file owns it now
    }
    return file.save();
}

bool writeM4a(const QByteArray& name, const TagSet& tags) {
    TagLib::MP4::File file(name.constData(), false);
    TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (tag == nullptr) {
        return false;
    }
    tag->setProperties(withOwnEncoderFields(toPropertyMap(tags.properties), tag->properties()));
    // TagLib's MP4 properties know no loudness fields: they go in as iTunes freeform items,
    // under the lower-case names players look for.
    for (auto it = tags.properties.begin(); it != tags.properties.end(); ++it) {
        if (it.key().startsWith(QLatin1String("REPLAYGAIN_"))) {
            TagLib::StringList values;
            for (const QString& v : it.value()) {
                values.append(toT(v));
            }
            tag->setItem("----:com.apple.iTunes:" + toT(it.key().toLower()),
                         TagLib::MP4::Item(values));
        }
    }
    tag->removeItem("covr");
    if (tags.picture) {
        // covr names JPEG, PNG, GIF and BMP; anything else is stored as of unknown kind.
        const QString mime = tags.picture->mimeType.toLower();
        const auto kind = mime.contains(QLatin1String("png"))   ? TagLib::MP4::CoverArt::PNG
                          : mime.contains(QLatin1String("jp"))  ? TagLib::MP4::CoverArt::JPEG
                          : mime.contains(QLatin1String("gif")) ? TagLib::MP4::CoverArt::GIF
                          : mime.contains(QLatin1String("bmp")) ? TagLib::MP4::CoverArt::BMP
                                                                : TagLib::MP4::CoverArt::Unknown;
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(kind, toVector(tags.picture->data)));
        tag->setItem("covr", TagLib::MP4::Item(covers));
    }
    return file.save();
}

bool writeWma(const QByteArray& name, const TagSet& tags) {
    TagLib::ASF::File file(name.constData(), false);
    TagLib::ASF::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (tag == nullptr) {
        return false;
    }
    tag->setProperties(withOwnEncoderFields(toPropertyMap(tags.properties), tag->properties()));
    // The content description's fields hold one text each, where TagLib joins several values
    // with a bare space; readers separate artists by "; ".
    const QStringList artists = tags.properties.value(QStringLiteral("ARTIST"));
    if (artists.size() > 1) {
        tag->setArtist(toT(artists.join(QStringLiteral("; "))));
    }
    // Nor do its ASF properties: loudness fields are attributes of their own name.
    for (auto it = tags.properties.begin(); it != tags.properties.end(); ++it) {
        if (it.key().startsWith(QLatin1String("REPLAYGAIN_")) && !it.value().isEmpty()) {
            tag->setAttribute(toT(it.key()), TagLib::ASF::Attribute(toT(it.value().first())));
        }
    }
    tag->removeItem("WM/Picture");
    if (tags.picture) {
        TagLib::ASF::Picture picture;
        picture.setPicture(toVector(tags.picture->data));
        picture.setMimeType(toT(tags.picture->mimeType));
        picture.setDescription(toT(tags.picture->description));
        picture.setType(static_cast<TagLib::ASF::Picture::Type>(tags.picture->type));
        tag->setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
    }
    return file.save();
}

// Empty when written, else why not.
QString writeWav(const QByteArray& name, const QString& path, const TagSet& tags) {
    // TagLib writes 32-bit RIFF sizes: an RF64 file, or one near the limit, is left bare.
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly)) {
        return writeFailed();
    }
    if (!raw.read(4).startsWith("RIFF") || raw.size() > kWavSizeLimit - kWavTagHeadroom) {
        return QStringLiteral("the tags could not be copied: the WAV file is too large for them");
    }
    raw.close();
    TagLib::RIFF::WAV::File file(name.constData(), false);
    if (!file.isValid()) {
        return writeFailed();
    }
    setId3v2(file.ID3v2Tag(), tags);
    TagLib::RIFF::Info::Tag* info = file.InfoTag();
    for (const InfoField& field : kInfoFields) {
        const QStringList values = tags.properties.value(QLatin1String(field.property));
        if (field.written && !values.isEmpty()) {
            info->setFieldText(ByteVector(field.id), toT(values.join(QStringLiteral("; "))));
        }
    }
    return file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v4)
               ? QString()
               : writeFailed();
}

}  // namespace

TagReadResult readTags(const QString& path) {
    TagReadResult result;
    const SourceRead read = readSource(path);
    if (!read.valid) {
        result.warning = kDamaged;
        return result;
    }
    result.tags.properties = read.properties;
    bool tooLarge = false;
    Pictures pictures;
    for (const TagPicture& picture : read.pictures) {
        if (picture.data.size() > kMaxPictureBytes) {
            tooLarge = true;
        } else {
            pictures.push_back(picture);
        }
    }
    const auto front = std::find_if(pictures.begin(), pictures.end(),
                                    [](const TagPicture& p) { return p.type == 3; });
    if (front != pictures.end()) {
        result.tags.picture = *front;
    } else if (!pictures.empty()) {
        result.tags.picture = pictures.front();
    }
    if (tooLarge) {
        result.warning = kPictureTooLarge;
    } else if (!read.warning.isEmpty()) {
        result.warning = read.warning;
    }
    return result;
}

TagSet withoutFalseTags(TagSet tags, int tempoPercent, int keyShift, int cents, bool partOnly) {
    const bool pitchChanged = keyShift != 0 || cents != 0;
    const bool audioChanged = tempoPercent != 100 || pitchChanged || partOnly;
    for (auto it = tags.properties.begin(); it != tags.properties.end();) {
        const QString& key = it.key();
        bool drop = isEncoderField(key) ||
                    isOneOf(key, std::begin(kLengthFields), std::end(kLengthFields)) ||
                    (audioChanged && isLoudnessField(key)) ||
                    (pitchChanged && key == QLatin1String("INITIALKEY"));
        if (!drop && key == QLatin1String("BPM") && tempoPercent != 100) {
            QStringList scaled;
            for (const QString& value : it.value()) {
                if (const auto bpm = scaledBpm(value, tempoPercent)) {
                    scaled << *bpm;
                }
            }
            it.value() = scaled;
            drop = scaled.isEmpty();
        }
        it = drop ? tags.properties.erase(it) : std::next(it);
    }
    return tags;
}

QString writeTags(const QString& path, OutputFormat format, const TagSet& tags) {
    if (tags.isEmpty()) {
        return {};
    }
    const QByteArray name = QFile::encodeName(path);
    switch (format) {
        case OutputFormat::Mp3:
            return writeMp3(name, tags) ? QString() : writeFailed();
        case OutputFormat::Ogg:
            return writeOgg(name, tags) ? QString() : writeFailed();
        case OutputFormat::Wma:
            return writeWma(name, tags) ? QString() : writeFailed();
        case OutputFormat::Wav:
            return writeWav(name, path, tags);
        case OutputFormat::Flac:
            return writeFlac(name, tags) ? QString() : writeFailed();
        case OutputFormat::Opus:
            return writeOpus(name, tags) ? QString() : writeFailed();
        case OutputFormat::M4a:
            return writeM4a(name, tags) ? QString() : writeFailed();
    }
    return writeFailed();
}

bool hasLoudnessTags(const TagSet& tags) {
    const auto& keys = tags.properties.keys();
    return std::any_of(keys.begin(), keys.end(), isLoudnessField);
}

TagSet withTrackGain(TagSet tags, OutputFormat format, const LoudnessFigures& figures) {
    for (auto it = tags.properties.begin(); it != tags.properties.end();) {
        it = isLoudnessField(it.key()) ? tags.properties.erase(it) : std::next(it);
    }
    if (format == OutputFormat::Opus) {
        tags.properties.insert(QStringLiteral("R128_TRACK_GAIN"),
                               {r128GainText(figures.integratedLufs)});
    } else {
        tags.properties.insert(QStringLiteral("REPLAYGAIN_TRACK_GAIN"),
                               {replayGainText(figures.integratedLufs)});
        tags.properties.insert(QStringLiteral("REPLAYGAIN_TRACK_PEAK"),
                               {replayGainPeakText(figures.truePeakDbtp)});
    }
    return tags;
}

QString writeAlbumGain(const QString& path, OutputFormat format, double albumLufs,
                       double albumPeakDbtp) {
    const QString failed = QStringLiteral("the album gain could not be written");
    const QByteArray finalName = QFile::encodeName(path);
    const int in = ::open(finalName.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return failed;
    }
    // A name the sweep of left-over temporaries knows, locked while written like a job's.
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray tempName;
    int out = -1;
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        QString random;
        for (int i = 0; i < 12; ++i) {
            random += QLatin1Char(
                "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
        }
        tempName = QFile::encodeName(folder + QStringLiteral("/.quillon-") + random +
                                     QStringLiteral(".part"));
        out = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (out < 0) {
        ::close(in);
        return failed;
    }
    ::flock(out, LOCK_EX);
    bool copied = true;
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, block.data() + done, static_cast<size_t>(got - done));
            if (put <= 0) {
                copied = false;
                break;
            }
            done += put;
        }
        if (!copied) {
            break;
        }
    }
    struct stat st;
    if (copied && ::fstat(in, &st) == 0) {
        ::fchmod(out, st.st_mode & 07777);
    }
    ::close(in);
    QString failure = copied ? QString() : failed;
    if (failure.isEmpty()) {
        try {
            const QString temp = QFile::decodeName(tempName);
            TagReadResult read = readTags(temp);
            TagSet tags = std::move(read.tags);
            if (format == OutputFormat::Opus) {
                tags.properties.insert(QStringLiteral("R128_ALBUM_GAIN"),
                                       {r128GainText(albumLufs)});
            } else {
                tags.properties.insert(QStringLiteral("REPLAYGAIN_ALBUM_GAIN"),
                                       {replayGainText(albumLufs)});
                tags.properties.insert(QStringLiteral("REPLAYGAIN_ALBUM_PEAK"),
                                       {replayGainPeakText(albumPeakDbtp)});
            }
            failure = read.warning.isEmpty() ? writeTags(temp, format, tags) : failed;
        } catch (...) {
            failure = failed;
        }
    }
    if (failure.isEmpty() && ::fsync(out) == 0 &&
        ::rename(tempName.constData(), finalName.constData()) == 0) {
        ::close(out);
        return {};
    }
    ::unlink(tempName.constData());
    ::close(out);
    return failure.isEmpty() ? failed : failure;
}

TagCopyResult copyTags(const QString& source, const QString& output, OutputFormat format,
                       int tempoPercent, int keyShift) {
    TagCopyResult result;
    try {
        TagReadResult read = readTags(source);
        const QString failure = writeTags(
            output, format, withoutFalseTags(std::move(read.tags), tempoPercent, keyShift));
        result.warning = failure.isEmpty() ? read.warning : failure;
    } catch (...) {
        // Nothing a tag library meets in a file may cost the job.
        result.warning = kDamaged;
    }
    return result;
}

}  // namespace quillon::convert
