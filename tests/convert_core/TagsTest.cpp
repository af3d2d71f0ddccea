// Tags and cover art carried into every output, read back with TagLib and with ffprobe.
#include <gtest/gtest.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

const OutputFormat kOutputs[] = {OutputFormat::Wav, OutputFormat::Mp3,  OutputFormat::Wma,
                                 OutputFormat::Ogg, OutputFormat::Flac, OutputFormat::Opus,
                                 OutputFormat::M4a};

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
        case OutputFormat::Flac: {
            TagLib::FLAC::File file(name.c_str(), false);
            for (const TagLib::FLAC::Picture* p : file.pictureList()) {
                view.pictures.push_back(str(p->data()));
            }
            break;
        }
        case OutputFormat::Opus: {
            TagLib::Ogg::Opus::File file(name.c_str(), false);
            if (file.tag() != nullptr) {
                for (const TagLib::FLAC::Picture* p : file.tag()->pictureList()) {
                    view.pictures.push_back(str(p->data()));
                }
            }
            break;
        }
        case OutputFormat::M4a: {
            TagLib::MP4::File file(name.c_str(), false);
            if (file.tag() != nullptr && file.tag()->contains("covr")) {
                for (const auto& cover : file.tag()->item("covr").toCoverArtList()) {
                    view.pictures.push_back(str(cover.data()));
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
    fixtures::run({"ffprobe", "-v", "error", "-show_entries",
                   "format_tags:stream_tags:stream=index:stream_disposition=attached_pic",
                   "-show_packets", "-show_data", "-of", "default=nw=1", path.string()},
                  &text);
    ProbeView view;
    // Packets come first, then the streams: which of them are attached pictures (a video
    // stream's packets are not) is known at the end.
    std::vector<std::pair<int, std::string>> packets;
    std::set<int> attached;
    int packetStream = -1;
    int stream = -1;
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
        } else if (line.rfind("stream_index=", 0) == 0) {
            packetStream = std::atoi(line.c_str() + eq + 1);
        } else if (line.rfind("index=", 0) == 0) {
            stream = std::atoi(line.c_str() + eq + 1);
        } else if (line == "DISPOSITION:attached_pic=1") {
            attached.insert(stream);
        } else if (line == "data=") {
            packets.emplace_back(packetStream, std::string());
            data = &packets.back().second;
        }
    }
    for (auto& [index, bytes] : packets) {
        if (attached.count(index) != 0) {
            view.pictures.push_back(std::move(bytes));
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

// What an output keeps of a source's tags, where it is less than everything.
enum Loss : unsigned {
    KeepsAll = 0,
    // Several values in one ID3v2.4 frame or MP4 atom, as the standards have them: FFmpeg 5.1
    // reads the first.
    FfprobeSeesFirstArtist = 1,
    // ASF holds a picture over 64 KB only in its metadata library, which FFmpeg does not read;
    // FFmpeg reads no GIF from MP4's covr.
    FfprobeSeesNoCover = 2,
    // ASF's author is one text: several artists go into it with "; " between.
    ArtistsJoined = 4,
};

// Every tag family the program reads, and the corpus files whose tags were once read wrong or
// lost: what the source holds (as TagLib and ffprobe read it) and what each output keeps.
struct TaggedSource {
    const char* file;  // under tests/corpus
    const char* title;
    const char* artists;  // every value, "|" between; "" when the source has none
    const char* album;
    int track;  // 0 when the source has none
    bool picture;
    unsigned wav, mp3, wma, ogg;  // Loss, by output format
    unsigned flac = KeepsAll, opus = KeepsAll, m4a = KeepsAll;
};

void PrintTo(const TaggedSource& s, std::ostream* out) {
    *out << s.file;
}

constexpr unsigned kAll = KeepsAll;
constexpr unsigned kFirst = FfprobeSeesFirstArtist;
constexpr unsigned kNoCover = FfprobeSeesNoCover;

const TaggedSource kTaggedSources[] = {
    // ID3v2.3 with JPEG and PNG pictures.
    {"mp3/picard2015-musicbee.mp3", "TitleDATA", "ArtistDATA1/ArtistDATA2", "AlbumDATA", 1, true,
     kAll, kAll, kAll, kAll},
    // ID3v2.4, unsynchronised, Ethiopic text.
    {"mp3/taglib-sharp-sample_v2_4_unsynch.mp3", "MP3 title unicode (ኢትዮጵያ)",
     "MP3 artist unicode (ኃይሌ ገብረሥላሴ)", "MP3 album", 6, false, kAll, kAll, kAll, kAll},
    // ID3v2.3 with an extended header, and an ID3v1 tag that says otherwise.
    {"mp3/taglib-sharp-sample_v2_3_ext_header.mp3", "Title v2", "Interpret v2", "Album v2", 2,
     false, kAll, kAll, kAll, kAll},
    {"mp2/tinytag-mpeg1_id3v1.mp2", "some title", "", "", 0, false, kAll, kAll, kAll, kAll},
    // ADTS with APEv2 at the end.
    {"aac/picard-test-apev2.aac", "Test AAC with APEv2 tags", "The Artist", "", 2, false, kAll,
     kAll, kAll, kAll},
    // WAV with an ID3v2 chunk and a picture; WAV with RIFF INFO only.
    {"wav/mutagen-silence-2s-PCM-44100-16-ID3v23.wav", "Silence", "piman / jzig",
     "Quod Libet Test Data", 2, true, kAll, kAll, kAll, kAll},
    {"wav/tinytag-test-riff-tags.wav", "thetitle", "theartisst", "", 0, false, kAll, kAll, kAll,
     kAll},
    // GSM and MS ADPCM in WAV: RIFF INFO beside an ID3v2.4 chunk with an extended header.
    {"wav/tinytag-gsm_6_10.wav", "track", "artist", "album", 99, false, kAll, kAll, kAll, kAll},
    {"wav/tinytag-adpcm.wav", "test title", "test artist", "test album", 1, false, kAll, kAll, kAll,
     kAll},
    // Vorbis comments with two artists and METADATA_BLOCK_PICTURE; Opus; FLAC in Ogg.
    // (Its front cover is a GIF: covr holds it, FFmpeg shows covr's JPEG, PNG and BMP only.)
    {"ogg/picard2015-mediamonkey.ogg", "TitleDATA", "ArtistDATA1|ArtistDATA2", "AlbumDATA1", 1,
     true, kAll, kFirst, ArtistsJoined, kAll, kAll, kAll, kFirst | kNoCover},
    {"ogg/music-metadata-audio.flac.ogg", "audio.flac", "", "", 0, false, kAll, kAll, kAll, kAll},
    // Vorbis after a Theora stream; a cover of 92 KB in a file with a page flag missing.
    {"ogg/taglib-multiplex.ogg", "Paper Lights", "", "", 0, false, kAll, kAll, kAll, kAll},
    {"ogg/taglib-sharp-missing_flag.ogg", "Loom", "Yellow Magic Orchestra", "BGM", 10, true, kAll,
     kAll, kNoCover, kAll},
    // ASF attributes with WM/Picture; MP4 atoms with covr.
    {"wma/picard2015-musicbee.wma", "TitleDATA", "ArtistDATA1", "AlbumDATA", 1, true, kAll, kAll,
     kAll, kAll},
    {"m4a/picard2015-musicbee.m4a", "TitleDATA", "ArtistDATA2", "AlbumDATA", 1, true, kAll, kAll,
     kAll, kAll},
    // A cut audiobook whose cover is the first image of its chapter track, in no tag.
    {"m4a/taglib-sharp-apple_tags.m4a", "", "", "", 0, true, kAll, kAll, kNoCover, kAll},
    // ID3v2.4 with a picture, in a file without an extension.
    {"other-ext/beets-no_ext", "1 Second of Silence", "Anar Software LLC", "Blank Audio", 0, true,
     kAll, kAll, kAll, kAll},
};

std::string joined(const QStringList& values) {
    return values.join(QLatin1Char('|')).toStdString();
}

class TagsInEveryOutput : public testing::TestWithParam<TaggedSource> {};

TEST_P(TagsInEveryOutput, ReadBackByTagLibAndFfprobe) {
    const TaggedSource& s = GetParam();
    const fs::path source = fixtures::corpusDir() / s.file;
    const std::string firstArtist = first(s.artists);

    // The source: what ffprobe sees is what the table says, and what the program reads too.
    const ProbeView sourceProbe = readWithFfprobe(source);
    const std::vector<std::string>& sourcePictures = sourceProbe.pictures;
    const auto sourceTag = [&sourceProbe](const char* key) {
        const auto it = sourceProbe.tags.find(key);
        return it == sourceProbe.tags.end() ? std::string() : it->second;
    };
    // (Their artists differ where a file holds several tags, and ffprobe takes another one.)
    EXPECT_EQ(sourceTag("title"), s.title);
    EXPECT_EQ(!sourcePictures.empty(), s.picture);
    const TagReadResult read = readTags(q(source));
    EXPECT_TRUE(read.warning.isEmpty()) << read.warning.toStdString();
    EXPECT_EQ(joined(read.tags.properties.value("TITLE")), s.title);
    EXPECT_EQ(joined(read.tags.properties.value("ARTIST")), s.artists);
    EXPECT_EQ(read.tags.picture.has_value(), s.picture);

    const std::map<OutputFormat, unsigned> losses = {
        {OutputFormat::Wav, s.wav}, {OutputFormat::Mp3, s.mp3},   {OutputFormat::Wma, s.wma},
        {OutputFormat::Ogg, s.ogg}, {OutputFormat::Flac, s.flac}, {OutputFormat::Opus, s.opus},
        {OutputFormat::M4a, s.m4a}};
    for (OutputFormat format : kOutputs) {
        SCOPED_TRACE(formatName(format).toStdString());
        const unsigned loss = losses.at(format);
        fixtures::TempDir dir;
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        const ConversionResult result = convert(source, output, format);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        // A cut source may earn a warning of its own; none is about tags.
        for (const QString& warning : result.warnings) {
            EXPECT_FALSE(warning.contains("tag") || warning.contains("cover"))
                << warning.toStdString();
        }

        const TagLibView tagLib = readWithTagLib(output, format);
        const ProbeView probe = readWithFfprobe(output);
        const auto tagLibValues = [&tagLib](const char* key) {
            const auto it = tagLib.properties.find(key);
            return it == tagLib.properties.end() ? std::string() : it->second;
        };
        const auto probeValue = [&probe](const char* key) {
            const auto it = probe.tags.find(key);
            return it == probe.tags.end() ? std::string() : it->second;
        };
        EXPECT_EQ(tagLibValues("TITLE"), s.title);
        EXPECT_EQ(probeValue("title").rfind(s.title, 0), 0u) << probeValue("title");
        // Every artist, each its own value, for TagLib; for ffprobe as far as it reads them.
        if (loss & ArtistsJoined) {
            EXPECT_EQ(tagLibValues("ARTIST"), QString(s.artists).replace('|', "; ").toStdString());
        } else {
            EXPECT_EQ(tagLibValues("ARTIST"), s.artists);
        }
        if (loss & FfprobeSeesFirstArtist) {
            EXPECT_EQ(probeValue("artist"), firstArtist);
        } else {
            std::stringstream artists(s.artists);
            for (std::string artist; std::getline(artists, artist, '|');) {
                EXPECT_NE(probeValue("artist").find(artist), std::string::npos)
                    << probeValue("artist");
            }
        }
        EXPECT_NE(tagLibValues("ALBUM").find(s.album), std::string::npos);
        EXPECT_NE(probeValue("album").find(s.album), std::string::npos) << probeValue("album");
        if (s.track != 0) {
            EXPECT_EQ(leadingNumber(tagLibValues("TRACKNUMBER")), s.track);
            EXPECT_EQ(leadingNumber(probeValue("track")), s.track);
        }
        // Nothing of the source's encoder or length comes along.
        for (const char* gone : {"ENCODEDBY", "ENCODING", "LENGTH", "ENCODER"}) {
            EXPECT_EQ(tagLib.properties.count(gone), 0u) << gone;
        }

        if (s.picture) {
            // One picture, the same bytes for both readers and one of the source's pictures.
            ASSERT_EQ(tagLib.pictures.size(), 1u);
            EXPECT_NE(std::find(sourcePictures.begin(), sourcePictures.end(), tagLib.pictures[0]),
                      sourcePictures.end());
            if (loss & FfprobeSeesNoCover) {
                EXPECT_TRUE(probe.pictures.empty());
            } else {
                ASSERT_EQ(probe.pictures.size(), 1u);
                EXPECT_EQ(probe.pictures[0], tagLib.pictures[0]);
            }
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
        // (A FLAC file keeps a padding block for its tags, which they take without growing it.)
        if (format != OutputFormat::Flac) {
            EXPECT_GT(fs::file_size(dir / ("tagged." + ext)), fs::file_size(dir / ("bare." + ext)));
        }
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

// Tens of thousands of comment or user-field frames, each of its own description: the audio
// converts whole with tags and without, the title comes along, and a hundred frames of a kind
// at most, with a warning, so that the output does not stall its own readers.
TEST(Tags, ThousandsOfFramesAreCutNotCopied) {
    fixtures::TempDir dir;
    struct Hostile {
        const char* name;
        const char* frame;
        int count;
        const char* key;  // TagLib's property for the frames
    };
    const Hostile hostiles[] = {{"comments.mp3", "COMM", 20000, "COMMENT:"},
                                {"fields.mp3", "TXXX", 10000, "FIELD "}};
    for (const Hostile& h : hostiles) {
        const fs::path source = dir / h.name;
        fixtures::makeHostileTaggedMp3(source, h.frame, h.count);
        for (OutputFormat format : kOutputs) {
            for (bool tags : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << h.name << " to " << formatName(format).toStdString()
                             << (tags ? " with tags" : " without tags"));
                fixtures::TempDir out;
                const fs::path output = out / ("out." + formatExtension(format).toStdString());
                const ConversionResult result = convert(source, output, format, tags);
                ASSERT_TRUE(result.ok()) << result.reason.toStdString();
                EXPECT_NEAR(fixtures::decode(output).seconds(), 3.5, 0.06);
                const TagLibView view = readWithTagLib(output, format);
                const auto kept =
                    std::count_if(view.properties.begin(), view.properties.end(),
                                  [&h](const auto& p) { return p.first.rfind(h.key, 0) == 0; });
                if (tags) {
                    EXPECT_EQ(result.warnings,
                              QStringList{"not every tag was copied: the source holds thousands "
                                          "of tag fields of one kind"});
                    EXPECT_EQ(view.properties.at("TITLE"), "Hostile");
                    // ID3v2 outputs hold both kinds; Vorbis comments and ASF take no
                    // described comments, ASF no free-named fields.
                    if (format == OutputFormat::Mp3 || format == OutputFormat::Wav) {
                        EXPECT_GT(kept, 0);
                    }
                    EXPECT_LE(kept, 100);
                } else {
                    EXPECT_TRUE(result.warnings.isEmpty());
                    EXPECT_EQ(view.properties.count("TITLE"), 0u);
                    EXPECT_EQ(kept, 0);
                }
            }
        }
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
