// Tags and cover art carried into every output, read back with TagLib and with ffprobe.
#include <gtest/gtest.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "convert/core/Conversion.h"
#include "convert/core/Tags.h"
#include "convert_core/CoreSupport.h"
#include "support/Fixtures.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

using fixtures::bytesOf;

const OutputFormat kOutputs[] = {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma,
                                 OutputFormat::Ogg};

ConversionResult convert(const fs::path& source, const fs::path& output, OutputFormat format,
                         bool tags = true, int tempo = 100, int key = 0) {
    ConversionRequest r;
    r.source = q(source);
    r.output = q(output);
    r.format = format;
    r.copyTags = tags;
    r.tempoPercent = tempo;
    r.keyShift = key;
    TransferBlock buffer{};
    return runConversion(r, buffer);
}

// What TagLib reads back: every property (values joined by "|") and every picture.
struct TagLibView {
    std::map<std::string, std::string> properties;
    std::vector<std::string> pictures;
};

std::string str(const TagLib::String& s) {
    return s.to8Bit(true);
}

std::string str(const TagLib::ByteVector& v) {
    return std::string(v.data(), v.size());
}

void addApic(TagLib::ID3v2::Tag* tag, std::vector<std::string>& pictures) {
    if (tag == nullptr) {
        return;
    }
    for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            pictures.push_back(str(apic->picture()));
        }
    }
}

TagLibView readWithTagLib(const fs::path& path, OutputFormat format) {
    TagLibView view;
    const std::string name = path.string();
    TagLib::FileRef ref(name.c_str(), false);
    if (!ref.isNull()) {
        for (const auto& [key, values] : ref.file()->properties()) {
            view.properties[str(key)] = str(values.toString("|"));
        }
    }
    switch (format) {
        case OutputFormat::Mp3: {
            TagLib::MPEG::File file(name.c_str(), false);
            addApic(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, view.pictures);
            break;
        }
        case OutputFormat::Wav: {
            TagLib::RIFF::WAV::File file(name.c_str(), false);
            addApic(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, view.pictures);
            break;
        }
        case OutputFormat::Ogg: {
            TagLib::Ogg::Vorbis::File file(name.c_str(), false);
            if (file.tag() != nullptr) {
                for (const TagLib::FLAC::Picture* p : file.tag()->pictureList()) {
                    view.pictures.push_back(str(p->data()));
                }
            }
            break;
        }
        case OutputFormat::Wma: {
            TagLib::ASF::File file(name.c_str(), false);
            if (file.tag() != nullptr && file.tag()->attributeListMap().contains("WM/Picture")) {
                for (const auto& attribute : file.tag()->attribute("WM/Picture")) {
                    view.pictures.push_back(str(attribute.toPicture().picture()));
                }
            }
            break;
        }
    }
    return view;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// ffprobe's view: container and stream tags (keys in lower case, the first of each) and the
// bytes of every attached picture, as the packets FFmpeg demuxes.
struct ProbeView {
    std::map<std::string, std::string> tags;
    std::vector<std::string> pictures;
};

int hexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

ProbeView readWithFfprobe(const fs::path& path) {
    std::string text;
    fixtures::run({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags",
                   "-show_packets", "-show_data", "-of", "default=nw=1", path.string()},
                  &text);
    ProbeView view;
    bool video = false;
    std::string* data = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Hex dump lines: "00000010: 0002 0000 ...  ascii".
        if (data != nullptr && line.size() > 10 && line[8] == ':') {
            const std::string hex = line.substr(10, 40);
            for (size_t i = 0; i + 1 < hex.size(); ++i) {
                if (std::isxdigit(static_cast<unsigned char>(hex[i])) &&
                    std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
                    data->push_back(
                        static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
                    ++i;
                }
            }
            continue;
        }
        data = nullptr;
        const size_t eq = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos) {
            view.tags.emplace(lower(line.substr(4, eq - 4)), line.substr(eq + 1));
        } else if (line.rfind("codec_type=", 0) == 0) {
            video = line == "codec_type=video";
        } else if (line == "data=" && video) {
            view.pictures.emplace_back();
            data = &view.pictures.back();
        }
    }
    return view;
}

int leadingNumber(const std::string& text) {
    return std::atoi(text.c_str());
}

std::string first(const std::string& joined) {
    return joined.substr(0, joined.find('|'));
}

}  // namespace

// A tagged source of every tag family the program reads, and what it says.
struct TaggedSource {
    const char* file;  // under tests/corpus
    const char* title;
    const char* artist;  // "" when the source has none
    const char* album;
    int track;  // 0 when the source has none
    bool picture;
};

void PrintTo(const TaggedSource& s, std::ostream* out) {
    *out << s.file;
}

const TaggedSource kTaggedSources[] = {
    // ID3v2.3 with JPEG and PNG pictures.
    {"mp3/picard2015-musicbee.mp3", "TitleDATA", "ArtistDATA1", "AlbumDATA", 1, true},
    // ID3v2.4, unsynchronised, Ethiopic text.
    {"mp3/taglib-sharp-sample_v2_4_unsynch.mp3", "MP3 title unicode (ኢትዮጵያ)",
     "MP3 artist unicode (ኃይሌ ገብረሥላሴ)", "MP3 album", 6, false},
    {"mp2/tinytag-mpeg1_id3v1.mp2", "some title", "", "", 0, false},
    // ADTS with APEv2 at the end.
    {"aac/picard-test-apev2.aac", "Test AAC with APEv2 tags", "The Artist", "", 2, false},
    // WAV with an ID3v2 chunk and a picture; WAV with RIFF INFO only.
    {"wav/mutagen-silence-2s-PCM-44100-16-ID3v23.wav", "Silence", "piman", "Quod Libet Test Data",
     2, true},
    {"wav/tinytag-test-riff-tags.wav", "thetitle", "theartisst", "", 0, false},
    // Vorbis comments with METADATA_BLOCK_PICTURE; Opus; FLAC in Ogg.
    {"ogg/picard2015-mediamonkey.ogg", "TitleDATA", "ArtistDATA1", "AlbumDATA1", 1, true},
    {"ogg/music-metadata-audio.flac.ogg", "audio.flac", "", "", 0, false},
    // ASF attributes with WM/Picture; MP4 atoms with covr.
    {"wma/picard2015-musicbee.wma", "TitleDATA", "ArtistDATA1", "AlbumDATA", 1, true},
    {"m4a/picard2015-musicbee.m4a", "TitleDATA", "ArtistDATA", "AlbumDATA", 1, true},
    // ID3v2.4 with a picture, in a file without an extension.
    {"other-ext/beets-no_ext", "1 Second of Silence", "Anar Software LLC", "Blank Audio", 0, true},
};

class TagsInEveryOutput : public testing::TestWithParam<TaggedSource> {};

TEST_P(TagsInEveryOutput, ReadBackByTagLibAndFfprobe) {
    const TaggedSource& s = GetParam();
    const fs::path source = fixtures::corpusDir() / s.file;
    const std::vector<std::string> sourcePictures = readWithFfprobe(source).pictures;
    for (OutputFormat format : kOutputs) {
        SCOPED_TRACE(formatName(format).toStdString());
        fixtures::TempDir dir;
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        const ConversionResult result = convert(source, output, format);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join("; ").toStdString();

        const TagLibView tagLib = readWithTagLib(output, format);
        const ProbeView probe = readWithFfprobe(output);
        const auto tagLibValue = [&tagLib](const char* key) {
            const auto it = tagLib.properties.find(key);
            return it == tagLib.properties.end() ? std::string() : first(it->second);
        };
        const auto probeValue = [&probe](const char* key) {
            const auto it = probe.tags.find(key);
            return it == probe.tags.end() ? std::string() : it->second;
        };
        EXPECT_EQ(tagLibValue("TITLE"), s.title);
        EXPECT_EQ(probeValue("title").rfind(s.title, 0), 0u) << probeValue("title");
        EXPECT_NE(tagLibValue("ARTIST").find(s.artist), std::string::npos);
        EXPECT_NE(probeValue("artist").find(s.artist), std::string::npos) << probeValue("artist");
        EXPECT_NE(tagLibValue("ALBUM").find(s.album), std::string::npos);
        EXPECT_NE(probeValue("album").find(s.album), std::string::npos) << probeValue("album");
        if (s.track != 0) {
            EXPECT_EQ(leadingNumber(tagLibValue("TRACKNUMBER")), s.track);
            EXPECT_EQ(leadingNumber(probeValue("track")), s.track);
        }
        // Nothing of the source's encoder or length comes along.
        for (const char* gone : {"ENCODEDBY", "ENCODING", "LENGTH", "ENCODER"}) {
            EXPECT_EQ(tagLib.properties.count(gone), 0u) << gone;
        }

        if (s.picture) {
            // One picture, the same bytes for both readers and one of the source's pictures.
            ASSERT_EQ(tagLib.pictures.size(), 1u);
            ASSERT_EQ(probe.pictures.size(), 1u);
            EXPECT_EQ(probe.pictures[0], tagLib.pictures[0]);
            EXPECT_NE(std::find(sourcePictures.begin(), sourcePictures.end(), tagLib.pictures[0]),
                      sourcePictures.end());
        } else {
            EXPECT_TRUE(tagLib.pictures.empty());
            EXPECT_TRUE(probe.pictures.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, TagsInEveryOutput, testing::ValuesIn(kTaggedSources));

// A source with loudness values (ReplayGain, R128, iTunes), gapless and length data, an encoder,
// a BPM and a key. What the conversion makes false stays behind; the rest comes along.
TEST(Tags, OnlyWhatStaysTrueIsCarried) {
    fixtures::TempDir dir;
    const fs::path source = dir / "source.mp3";
    fixtures::makeTone(source, 440.0, 1.0, 44100, 2,
                       {"-c:a",      "libmp3lame",
                        "-b:a",      "64k",
                        "-metadata", "title=Ünïcødé ✓ 日本 ኢትዮጵያ",
                        "-metadata", "REPLAYGAIN_TRACK_GAIN=-3.20 dB",
                        "-metadata", "R128_TRACK_GAIN=-512",
                        "-metadata", "iTunNORM= 000003E8 000003E8",
                        "-metadata", "iTunSMPB= 00000000 00000210 00000A2C",
                        "-metadata", "TLEN=1000",
                        "-metadata", "TENC=Some Encoder",
                        "-metadata", "TBPM=120",
                        "-metadata", "TKEY=Am"});
    struct Case {
        int tempo;
        int key;
        bool loudnessKept;
        const char* bpm;
        bool keyKept;
    };
    const Case cases[] = {
        {100, 0, true, "120", true}, {150, 0, false, "180", true}, {100, 2, false, "120", false}};
    for (const Case& c : cases) {
        for (OutputFormat format : {OutputFormat::Mp3, OutputFormat::Ogg}) {
            SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " key " << c.key << " "
                                            << formatName(format).toStdString());
            const fs::path output = dir / ("out." + formatExtension(format).toStdString());
            ASSERT_TRUE(convert(source, output, format, true, c.tempo, c.key).ok());
            TagLibView view = readWithTagLib(output, format);
            const auto probe = readWithFfprobe(output).tags;
            for (const char* key : {"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN", "ITUNNORM"}) {
                EXPECT_EQ(view.properties.count(key), c.loudnessKept ? 1u : 0u) << key;
            }
            EXPECT_EQ(probe.count("replaygain_track_gain"), c.loudnessKept ? 1u : 0u);
            for (const char* key : {"ITUNSMPB", "LENGTH", "ENCODEDBY", "ENCODING"}) {
                EXPECT_EQ(view.properties.count(key), 0u) << key;
            }
            EXPECT_EQ(view.properties["BPM"], c.bpm);
            EXPECT_EQ(view.properties.count("INITIALKEY"), c.keyKept ? 1u : 0u);
            EXPECT_EQ(view.properties["TITLE"], "Ünïcødé ✓ 日本 ኢትዮጵያ");
            EXPECT_EQ(probe.at("title"), "Ünïcødé ✓ 日本 ኢትዮጵያ");
        }
    }
}

TEST(Tags, WithoutTheOptionOutputsStayBare) {
    const fs::path source = fixtures::corpusDir() / "mp3/picard2015-musicbee.mp3";
    for (OutputFormat format : kOutputs) {
        SCOPED_TRACE(formatName(format).toStdString());
        fixtures::TempDir dir;
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        ASSERT_TRUE(convert(source, output, format, false).ok());
        TagLibView view = readWithTagLib(output, format);
        EXPECT_EQ(view.properties.count("TITLE"), 0u);
        EXPECT_EQ(view.properties.count("ARTIST"), 0u);
        EXPECT_TRUE(view.pictures.empty());
        EXPECT_TRUE(readWithFfprobe(output).pictures.empty());
    }
}

// Tags are written beside the audio, never over it: the decoded audio is the same with and
// without them.
TEST(Tags, TheAudioIsTheSameWithAndWithoutTags) {
    const fs::path source = fixtures::corpusDir() / "mp3/picard2015-mediamonkey.mp3";
    for (OutputFormat format : kOutputs) {
        SCOPED_TRACE(formatName(format).toStdString());
        fixtures::TempDir dir;
        const std::string ext = formatExtension(format).toStdString();
        ASSERT_TRUE(convert(source, dir / ("bare." + ext), format, false).ok());
        ASSERT_TRUE(convert(source, dir / ("tagged." + ext), format, true).ok());
        EXPECT_GT(fs::file_size(dir / ("tagged." + ext)), fs::file_size(dir / ("bare." + ext)));
        const fixtures::Pcm bare = fixtures::decode(dir / ("bare." + ext));
        const fixtures::Pcm tagged = fixtures::decode(dir / ("tagged." + ext));
        EXPECT_GT(bare.samples.size(), 0u);
        EXPECT_TRUE(bare.samples == tagged.samples);
    }
}

// An MP4 whose tag atom claims more bytes than its parent holds: TagLib refuses the file, FFmpeg
// still plays it. The output lands, bare, and the report says why.
TEST(Tags, DamagedTagsCostAWarningNotTheJob) {
    fixtures::TempDir dir;
    const fs::path source = dir / "damaged.m4a";
    ASSERT_EQ(
        fixtures::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a",
                       "aac", "-b:a", "64k", "-metadata", "title=Broken", source.string()}),
        0);
    std::string bytes = bytesOf(source);
    const size_t ilst = bytes.find("ilst");
    ASSERT_NE(ilst, std::string::npos);
    bytes.replace(ilst - 4, 4, std::string("\x7f\xff\xff\xf0", 4));
    std::ofstream(source, std::ios::binary) << bytes;

    for (OutputFormat format : kOutputs) {
        SCOPED_TRACE(formatName(format).toStdString());
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        const ConversionResult result = convert(source, output, format);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        ASSERT_EQ(result.warnings.size(), 1);
        EXPECT_TRUE(result.warnings[0].startsWith("the tags could not be copied"))
            << result.warnings[0].toStdString();
        EXPECT_NEAR(fixtures::decode(output).seconds(), 1.0, 0.1);
        EXPECT_EQ(bytesOf(source), bytes) << "the source is never touched";
    }
}

// Fuzzed ID3v2 frames and a 17 MB picture: never a crash, the audio always lands; the picture
// is left out with a warning while the text tags still come along.
TEST(Tags, HostileTagsNeverStopTheOutput) {
    fixtures::TempDir dir;
    const fs::path tone = dir / "tone.mp3";
    fixtures::makeTone(tone, 440.0, 1.0, 44100, 2,
                       {"-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "title=Fuzzed"});
    const std::string clean = bytesOf(tone);
    ASSERT_EQ(clean.compare(0, 3, "ID3"), 0);

    const fs::path big = dir / "big.mp3";
    fs::copy_file(tone, big);
    {
        TagLib::MPEG::File file(big.string().c_str(), false);
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType("image/jpeg");
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(TagLib::ByteVector(17 * 1024 * 1024, 'x'));
        file.ID3v2Tag(true)->addFrame(frame);
        ASSERT_TRUE(file.save());
    }
    {
        fixtures::TempDir out;
        const ConversionResult result = convert(big, out / "out.ogg", OutputFormat::Ogg);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        ASSERT_EQ(result.warnings.size(), 1);
        EXPECT_TRUE(result.warnings[0].contains("16 MB")) << result.warnings[0].toStdString();
        TagLibView view = readWithTagLib(out / "out.ogg", OutputFormat::Ogg);
        EXPECT_TRUE(view.pictures.empty());
        EXPECT_EQ(view.properties["TITLE"], "Fuzzed");
    }

    // Every byte of the tag body after its header, one at a time in steps, set to junk.
    const size_t tagEnd =
        10 + ((size_t(uint8_t(clean[6])) << 21) | (size_t(uint8_t(clean[7])) << 14) |
              (size_t(uint8_t(clean[8])) << 7) | size_t(uint8_t(clean[9])));
    for (size_t at = 10; at < tagEnd; at += 7) {
        std::string fuzzed = clean;
        fuzzed[at] = static_cast<char>(0xFF ^ static_cast<unsigned char>(fuzzed[at]));
        fuzzed[std::min(at + 4, tagEnd - 1)] = '\x7f';
        const fs::path source = dir / "fuzzed.mp3";
        std::ofstream(source, std::ios::binary | std::ios::trunc) << fuzzed;
        const fs::path output = dir / "fuzzed.wav";
        const ConversionResult result = convert(source, output, OutputFormat::Wav);
        ASSERT_TRUE(result.ok()) << at << ": " << result.reason.toStdString();
        ASSERT_TRUE(fs::exists(output)) << at;
        fs::remove(output);
    }
}

// Of several pictures the front cover travels, whatever its place; mime type and description
// come with it.
TEST(Tags, TheFrontCoverIsTheOneCarried) {
    fixtures::TempDir dir;
    const fs::path source = dir / "covers.mp3";
    fixtures::makeTone(source, 440.0, 0.5, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "64k"});
    {
        TagLib::MPEG::File file(source.string().c_str(), false);
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        for (const auto type : {TagLib::ID3v2::AttachedPictureFrame::BackCover,
                                TagLib::ID3v2::AttachedPictureFrame::FrontCover,
                                TagLib::ID3v2::AttachedPictureFrame::Artist}) {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setMimeType("image/png");
            frame->setType(type);
            frame->setDescription(TagLib::String("Ünïcødé ", TagLib::String::UTF8) +
                                  TagLib::String::number(type));
            frame->setPicture(TagLib::ByteVector("\x89PNG picture ") +
                              TagLib::ByteVector::fromUInt(type));
            tag->addFrame(frame);
        }
        ASSERT_TRUE(file.save());
    }
    const TagReadResult read = readTags(q(source));
    ASSERT_TRUE(read.tags.picture.has_value());
    EXPECT_EQ(read.tags.picture->type, 3);
    EXPECT_EQ(read.tags.picture->mimeType, "image/png");
    EXPECT_EQ(read.tags.picture->description, QString::fromUtf8("Ünïcødé 3"));
    for (OutputFormat format : kOutputs) {
        SCOPED_TRACE(formatName(format).toStdString());
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        ASSERT_TRUE(convert(source, output, format).ok());
        const TagLibView view = readWithTagLib(output, format);
        ASSERT_EQ(view.pictures.size(), 1u);
        EXPECT_EQ(view.pictures[0], std::string("\x89PNG picture \0\0\0\x03", 17));
    }
}

// TagLib writes 32-bit RIFF sizes: an RF64 output is left exactly as it was, with a warning.
TEST(Tags, AnRf64OutputIsLeftAsItIs) {
    fixtures::TempDir dir;
    const fs::path output = dir / "big.wav";
    fixtures::makeTone(output, 440.0, 0.2);
    std::string bytes = bytesOf(output);
    bytes.replace(0, 4, "RF64");
    std::ofstream(output, std::ios::binary | std::ios::trunc) << bytes;
    TagSet tags;
    tags.properties["TITLE"] = QStringList{"x"};
    const QString failure = writeTags(q(output), OutputFormat::Wav, tags);
    EXPECT_TRUE(failure.startsWith("the tags could not be copied")) << failure.toStdString();
    EXPECT_EQ(bytesOf(output), bytes);
}
