#include "Tags.h"

#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace quillon::convert {

namespace {

using TagLib::ByteVector;
using TagLib::PropertyMap;

const QString kDamaged =
    QStringLiteral("the tags could not be copied: the source's tags are damaged");
const QString kPictureTooLarge =
    QStringLiteral("the cover art was not copied: it is larger than 16 MB");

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
        return SourceKind::None;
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
};

SourceRead readSource(const QString& path) {
    SourceRead read;
    const SourceKind kind = detectKind(path);
    if (kind == SourceKind::None) {
        return read;
    }
    // Opened read-only: a source is never written, whatever TagLib would like to do.
    const QByteArray name = QFile::encodeName(path);
    TagLib::FileStream stream(name.constData(), true);
    if (!stream.isOpen()) {
        read.valid = false;
        return read;
    }
    TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
    const auto xiph = [&read](auto& file) {
        read.valid = file.isValid();
        if (read.valid && file.tag() != nullptr) {
            read.properties = fromPropertyMap(file.tag()->properties());
            addFlacPictures(file.tag()->pictureList(), read.pictures);
        }
    };
    switch (kind) {
        case SourceKind::Mpeg: {
            TagLib::MPEG::File file(&stream, frames, false);
            read.valid = file.isValid();
            if (read.valid) {
                read.properties = fromPropertyMap(file.properties());
                addId3v2Pictures(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, read.pictures);
                addApePictures(file.hasAPETag() ? file.APETag() : nullptr, read.pictures);
            }
            break;
        }
        case SourceKind::Wav: {
            TagLib::RIFF::WAV::File file(&stream, false);
            read.valid = file.isValid();
            if (read.valid) {
                if (file.hasID3v2Tag() && !file.ID3v2Tag()->isEmpty()) {
                    read.properties = fromPropertyMap(file.ID3v2Tag()->properties());
                    addId3v2Pictures(file.ID3v2Tag(), read.pictures);
                }
                if (read.properties.isEmpty() && file.hasInfoTag()) {
                    read.properties = infoProperties(file.InfoTag());
                }
            }
            break;
        }
        case SourceKind::OggVorbis: {
            TagLib::Ogg::Vorbis::File file(&stream, false);
            xiph(file);
            break;
        }
        case SourceKind::OggOpus: {
            TagLib::Ogg::Opus::File file(&stream, false);
            xiph(file);
            break;
        }
        case SourceKind::OggSpeex: {
            TagLib::Ogg::Speex::File file(&stream, false);
            xiph(file);
            break;
        }
        case SourceKind::OggFlac: {
            TagLib::Ogg::FLAC::File file(&stream, false);
            xiph(file);
            break;
        }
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

bool writeOgg(const QByteArray& name, const TagSet& tags) {
    TagLib::Ogg::Vorbis::File file(name.constData(), false);
    TagLib::Ogg::XiphComment* comment = file.isValid() ? file.tag() : nullptr;
    if (comment == nullptr) {
        return false;
    }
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
    return file.save();
}

bool writeWma(const QByteArray& name, const TagSet& tags) {
    TagLib::ASF::File file(name.constData(), false);
    TagLib::ASF::Tag* tag = file.isValid() ? file.tag() : nullptr;
    if (tag == nullptr) {
        return false;
    }
    tag->setProperties(withOwnEncoderFields(toPropertyMap(tags.properties), tag->properties()));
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
    }
    return result;
}

TagSet withoutFalseTags(TagSet tags, int tempoPercent, int keyShift) {
    const bool audioChanged = tempoPercent != 100 || keyShift != 0;
    for (auto it = tags.properties.begin(); it != tags.properties.end();) {
        const QString& key = it.key();
        bool drop = isEncoderField(key) ||
                    isOneOf(key, std::begin(kLengthFields), std::end(kLengthFields)) ||
                    (audioChanged && isLoudnessField(key)) ||
                    (keyShift != 0 && key == QLatin1String("INITIALKEY"));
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
    }
    return writeFailed();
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
