// What copying tags and cover art costs per file, beside the conversion itself: a tagged MP3
// (title, artist, album, track, ReplayGain, a 1000x1000 JPEG cover) of SECONDS seconds (default
// 60) is converted into each output format without tags; then the tags are copied into fresh
// copies of that output, the way a job does after its audio is complete.
//
// Then hostile tags: a 3.5 s MP3 behind 20,000 comment frames, and one behind 10,000 user-field
// frames (each with a description of its own). For each: opening it for decoding, reading its
// tags, and whole conversions into each format with tags and without.
//
// Usage: bench_tags [SECONDS]
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "convert/core/Conversion.h"
#include "convert/core/Tags.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace quillon::convert;
using Clock = std::chrono::steady_clock;

namespace {

// Gives milliseconds, as the table heads say, because of the std::milli period.
double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty; the
// callers pass 3 or 7 values, both odd, so the result is a time really measured: 12, 40 and 15
// give 15.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Turns the path's bytes into a QString by Qt's rule for file names, the form the conversion and
// tag functions are given.
QString q(const fs::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

}  // namespace

// Makes one tagged source, times conversions and tag copies for each format, then repeats the
// conversions with sources that carry thousands of frames. Any failed step ends the program with
// 1, since a time from a failed call would spoil the medians.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    // BASS opens the formats of an add-on only once that add-on is loaded, so this comes before
    // any file is touched.
    BASS_PluginLoad("basswma.dll", 0);
    BASS_PluginLoad("bassaac.dll", 0);
    fixtures::TempDir dir;
    const fs::path tone = dir / "tone.wav";
    const fs::path cover = dir / "cover.jpg";
    const fs::path source = dir / "source.mp3";
    fixtures::makeTone(tone, 440.0, seconds);
    // The second command needs the cover that the first one makes, and the || runs it only if the
    // first succeeded. The JPEG is copied into the MP3 without being encoded again, and the title
    // holds non-ASCII letters.
    if (fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=1000x1000", "-frames:v", "1", "-q:v", "2", cover.string()}) !=
            0 ||
        fixtures::run({"ffmpeg",
                       "-nostdin",
                       "-v",
                       "error",
                       "-y",
                       "-i",
                       tone.string(),
                       "-i",
                       cover.string(),
                       "-map",
                       "0",
                       "-map",
                       "1",
                       "-c:a",
                       "libmp3lame",
                       "-b:a",
                       "192k",
                       "-c:v",
                       "copy",
                       "-metadata:s:v",
                       "comment=Cover (front)",
                       "-metadata",
                       "title=Ünïcødé title",
                       "-metadata",
                       "artist=Some Artist",
                       "-metadata",
                       "album=Some Album",
                       "-metadata",
                       "track=3/12",
                       "-metadata",
                       "REPLAYGAIN_TRACK_GAIN=-3.2 dB",
                       source.string()}) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the tagged source\n");
        return 1;
    }
    // This reading is not timed; it shows what the source really holds, with a cover size of 0
    // when no picture was found.
    const TagReadResult read = readTags(q(source));
    std::printf("source: %.0f s MP3, %lld bytes, %lld properties, cover %lld bytes\n", seconds,
                static_cast<long long>(fs::file_size(source)),
                static_cast<long long>(read.tags.properties.size()),
                static_cast<long long>(read.tags.picture ? read.tags.picture->data.size() : 0));
    std::printf("%-5s %12s %12s %12s %10s\n", "out", "convert ms", "read ms", "copy ms",
                "copy/conv");

    constexpr int kRuns = 3;
    // Tag work is short beside a conversion, so it can be repeated more often for a steadier
    // median.
    constexpr int kTagRuns = 7;
    // One block serves all the conversions, which is possible because they run one after another.
    TransferBlock buffer{};
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
        const std::string ext = formatExtension(format).toStdString();
        const fs::path bare = dir / ("bare." + ext);
        std::vector<double> convert;
        for (int i = 0; i < kRuns; ++i) {
            ConversionRequest request;
            request.source = q(source);
            request.output = q(bare);
            request.format = format;
            // The same 90 is passed to copyTags() below, so the tags are copied for the tempo this
            // output was made with.
            request.tempoPercent = 90;
            const auto start = Clock::now();
            const ConversionResult result = runConversion(request, buffer);
            // The time is taken before the result is checked, so the check and any message stay
            // out of it.
            convert.push_back(since(start));
            if (!result.ok()) {
                std::fprintf(stderr, "%s: %s\n", ext.c_str(), qPrintable(result.reason));
                return 1;
            }
        }
        std::vector<double> reading;
        std::vector<double> copying;
        for (int i = 0; i < kTagRuns; ++i) {
            const fs::path tagged = dir / ("tagged." + ext);
            // Each run starts from the untagged output again; otherwise the second copy would meet
            // a file that already has tags. The file copy itself is done before the clock starts.
            fs::copy_file(bare, tagged, fs::copy_options::overwrite_existing);
            auto start = Clock::now();
            const TagReadResult tags = readTags(q(source));
            reading.push_back(since(start));
            start = Clock::now();
            // copyTags() is given the source's path, not the tags just read, so the read and copy
            // columns are separate measurements and neither is subtracted from the other.
            const TagCopyResult copied = copyTags(q(source), q(tagged), format, 90, 0);
            copying.push_back(since(start));
            // An empty result counts as a failure too, since reading or copying nothing would look
            // very fast.
            if (!copied.ok() || tags.tags.isEmpty()) {
                std::fprintf(stderr, "%s: %s\n", ext.c_str(), qPrintable(copied.warning));
                return 1;
            }
        }
        const double conv = median(convert);
        const double copy = median(copying);
        // The last column sets the copy against the conversion: 10 ms beside 2000 ms prints 0.50%.
        std::printf("%-5s %12.1f %12.2f %12.2f %9.2f%%\n", ext.c_str(), conv, median(reading), copy,
                    100.0 * copy / conv);
    }

    std::printf("\nhostile tags (ms, median of %d)\n", kRuns);
    std::printf("%-14s %8s %8s %-5s %12s %12s\n", "source", "open", "read", "out", "with tags",
                "no tags");
    // Each entry gives the row's name, the frame type to repeat and how often; the file is made
    // from the last two.
    const struct {
        const char* name;
        const char* frame;
        int count;
    } hostiles[] = {{"20000 COMM", "COMM", 20000}, {"10000 TXXX", "TXXX", 10000}};
    for (const auto& h : hostiles) {
        // Both sources use the same path, so the second takes the place of the first once all rows
        // of the first are printed.
        const fs::path hostile = dir / "hostile.mp3";
        fixtures::makeHostileTaggedMp3(hostile, h.frame, h.count);
        std::vector<double> opening;
        std::vector<double> reading;
        for (int i = 0; i < kRuns; ++i) {
            auto start = Clock::now();
            // Only the opening is timed: the stream is made for decoding, no data is pulled from
            // it, and it is freed after the clock is read.
            const HSTREAM stream =
                BASS_StreamCreateFile(0, hostile.c_str(), 0, 0, BASS_STREAM_DECODE);
            opening.push_back(since(start));
            BASS_StreamFree(stream);
            start = Clock::now();
            const TagReadResult tags = readTags(q(hostile));
            reading.push_back(since(start));
            // The handle is already freed here, but its number still tells whether the opening
            // worked: BASS returns 0 when it fails.
            if (stream == 0 || tags.tags.isEmpty()) {
                std::fprintf(stderr, "%s: cannot open or read\n", h.name);
                return 1;
            }
        }
        for (OutputFormat format :
             {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
            const std::string ext = formatExtension(format).toStdString();
            // Index 0 holds the median with tags and index 1 the one without, in the order of the
            // printed columns.
            double times[2] = {};
            for (bool tags : {true, false}) {
                std::vector<double> converting;
                for (int i = 0; i < kRuns; ++i) {
                    // No tempo is set here, unlike in the first table, so the two tables'
                    // conversion times should not be compared. Within a row only copyTags differs,
                    // and the gap between the two columns is the cost of the tags.
                    ConversionRequest request;
                    request.source = q(hostile);
                    request.output = q(dir / ("hostile-out." + ext));
                    request.format = format;
                    request.copyTags = tags;
                    const auto start = Clock::now();
                    const ConversionResult result = runConversion(request, buffer);
                    converting.push_back(since(start));
                    if (!result.ok()) {
                        std::fprintf(stderr, "%s: %s\n", ext.c_str(), qPrintable(result.reason));
                        return 1;
                    }
                }
                times[tags ? 0 : 1] = median(converting);
            }
            // Opening and reading were measured once per source, before the formats, so their
            // medians repeat in each of its four rows.
            std::printf("%-14s %8.1f %8.1f %-5s %12.1f %12.1f\n", h.name, median(opening),
                        median(reading), ext.c_str(), times[0], times[1]);
        }
    }
    return 0;
}
