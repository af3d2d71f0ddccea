// A lone job with cores to spare stretches its source in segments at once: the output must be
// the one-thread conversion's in length and pitch, with joins that neither click nor gap, and
// the very same bytes when nothing is stretched. Segments are a couple of seconds here (the
// program's are far longer) so that short fixtures hold several joins.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/core/Conversion.h"
#include "convert_core/CoreSupport.h"
#include "support/Fixtures.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

constexpr double kSegmentSeconds = 2.0;

// A 16-bit WAV of a tone (each channel its own phase) with an optional stretch of silence.
void writeToneWav(const fs::path& path, int rate, int channels, double seconds, double hertz,
                  double silenceFrom = -1, double silenceTo = -1) {
    const auto frames = static_cast<uint32_t>(std::llround(seconds * rate));
    const uint32_t dataBytes = frames * static_cast<uint32_t>(channels) * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (uint32_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const bool silent = t >= silenceFrom && t < silenceTo;
        for (int c = 0; c < channels; ++c) {
            const double v = silent ? 0.0 : 0.5 * std::sin(2 * M_PI * hertz * t + c * 0.7);
            u16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v * 32767))));
        }
    }
}

// The largest step between neighbouring samples of one channel within [from, to) frames.
int largestStep(const fixtures::Pcm& pcm, size_t from, size_t to) {
    int largest = 0;
    to = std::min(to, pcm.frames());
    for (size_t f = std::max<size_t>(from, 1); f < to; ++f) {
        for (int c = 0; c < pcm.channels; ++c) {
            const size_t i = f * pcm.channels + c;
            largest = std::max(largest, std::abs(pcm.samples[i] - pcm.samples[i - pcm.channels]));
        }
    }
    return largest;
}

int threadCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

struct Case {
    const char* name;
    int tempo;
    int key;
    int channels = 2;
    double seconds = 7.0;
    OutputFormat format = OutputFormat::Wav;
    bool mp3Source = false;
    bool silenceAtJoin = false;
    std::optional<double> start = std::nullopt;
    std::optional<double> end = std::nullopt;
    int threads = 2;
};

}  // namespace

// Each case converts the same source on one thread and in segments and compares the two.
TEST(SegmentedConversion, MatchesTheOneThreadConversion) {
    const Case cases[] = {
        {"half speed, stereo", 50, 0},
        {"80 %, up a fourth, mono", 80, 5, 1},
        {"150 %, stereo", 150, 0},
        {"double speed, up a fourth", 200, 5},
        {"silence across the first join", 80, 0, 2, 7.0, OutputFormat::Wav, false, true},
        {"MP3 source, 150 % up three", 150, 3, 2, 7.0, OutputFormat::Wav, true},
        {"to MP3", 80, 0, 2, 7.0, OutputFormat::Mp3, false, false, std::nullopt, std::nullopt, 3},
        // lame takes one of the two: the stretch is left whole.
        {"to MP3 on two threads", 80, 0, 2, 7.0, OutputFormat::Mp3},
        {"to WMA (16-bit stream)", 150, 0, 2, 7.0, OutputFormat::Wma},
        {"a span", 80, 2, 2, 9.0, OutputFormat::Wav, false, false, 0.7, 8.1},
        {"shorter than two segments", 80, 0, 2, 3.5},
        {"nothing stretched", 100, 0},
    };
    fixtures::TempDir dir;
    TransferBlock buffer{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double hertz = 440.0;
        fs::path source = dir / "source.wav";
        const double silenceFrom = c.silenceAtJoin ? 1.8 : -1;
        const double silenceTo = c.silenceAtJoin ? 3.0 : -1;  // the first join is at 2.33 s
        if (c.mp3Source) {
            source = dir / "source.mp3";
            fixtures::makeTone(source, hertz, c.seconds, 44100, c.channels,
                               {"-c:a", "libmp3lame", "-b:a", "192k"});
        } else {
            writeToneWav(source, 44100, c.channels, c.seconds, hertz, silenceFrom, silenceTo);
        }
        const std::string extension = "." + formatExtension(c.format).toStdString();
        ConversionRequest r;
        r.source = q(source);
        r.format = c.format;
        r.rate = 0;
        r.channels = c.channels;
        r.tempoPercent = c.tempo;
        r.keyShift = c.key;
        r.start = c.start;
        r.end = c.end;
        r.segmentSeconds = kSegmentSeconds;

        r.output = q(dir / ("one" + extension));
        const ConversionResult one = runConversion(r, buffer);
        ASSERT_TRUE(one.ok()) << one.reason.toStdString();
        EXPECT_FALSE(one.segmented);
        r.output = q(dir / ("cut" + extension));
        r.threads = c.threads;
        const ConversionResult cut = runConversion(r, buffer);
        ASSERT_TRUE(cut.ok()) << cut.reason.toStdString();

        const bool stretched = c.tempo != 100 || c.key != 0;
        const double spanSeconds = c.end.value_or(c.seconds) - c.start.value_or(0.0);
        const bool longEnough = spanSeconds >= 2 * kSegmentSeconds;
        const int stretchThreads = c.threads - (c.format == OutputFormat::Mp3 ? 1 : 0);
        EXPECT_EQ(cut.segmented, stretched && longEnough && stretchThreads > 1);
        if (!cut.segmented) {
            EXPECT_EQ(fixtures::bytesOf(dir / ("cut" + extension)),
                      fixtures::bytesOf(dir / ("one" + extension)));
            continue;
        }
        const fixtures::Pcm a = fixtures::decode(dir / ("one" + extension));
        const fixtures::Pcm b = fixtures::decode(dir / ("cut" + extension));
        ASSERT_EQ(b.channels, a.channels);
        EXPECT_EQ(b.frames(), a.frames());
        const double speed = c.tempo / 100.0;
        // Measured where the tone plays on after the silence, if any.
        const auto tone = [&](const fixtures::Pcm& pcm) {
            std::vector<float> mono = pcm.mono();
            const auto skip =
                static_cast<size_t>(std::max(0.0, silenceTo + 0.2) / speed * pcm.rate);
            mono.erase(mono.begin(), mono.begin() + static_cast<ptrdiff_t>(skip));
            return fixtures::dominantFrequency(mono, pcm.rate);
        };
        const double expected = hertz * std::pow(2.0, c.key / 12.0);
        EXPECT_NEAR(tone(b), expected, 0.5);
        EXPECT_NEAR(tone(b), tone(a), 0.2);
        EXPECT_NEAR(cut.loudness.integratedLufs, one.loudness.integratedLufs, 0.2);
        EXPECT_EQ(cut.loudness.clippedSamples, one.loudness.clippedSamples);

        // Where the joins fall in the output, and what the steady signal's own steps are (the
        // one-thread output, ends left out).
        const double span = std::floor(spanSeconds * 44100.0 + 0.5);
        const int segments = static_cast<int>(span / std::llround(kSegmentSeconds * 44100));
        const size_t edge = a.rate / 10;
        const int steady = largestStep(a, edge, a.frames() - edge);
        const bool lossy = c.format != OutputFormat::Wav || c.mp3Source;
        for (int k = 1; k < segments; ++k) {
            SCOPED_TRACE(testing::Message() << "join " << k);
            const auto join = static_cast<size_t>(
                std::llround(std::floor(span * k / segments) / speed) * b.rate / 44100);
            const size_t from = join - b.rate / 20;
            const int step = largestStep(b, from, join + b.rate / 100);
            EXPECT_LE(step, steady + (lossy ? steady / 20 : 2));
            if (c.silenceAtJoin && k == 1) {
                // The silence stays silent (well inside it, away from the tone's edges).
                EXPECT_LE(largestStep(b, join - b.rate / 5, join + b.rate / 5), 2);
            }
        }
        // The first segment is what one run makes, up to its join.
        if (!lossy) {
            const size_t firstJoin =
                static_cast<size_t>(std::llround(std::floor(span / segments) / speed)) -
                b.rate / 50;
            EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + firstJoin * a.channels,
                                   b.samples.begin()));
        }
    }
}

// A cancelled job in segments leaves neither its output nor one of its threads behind.
TEST(SegmentedConversion, CancelLeavesNoOutputAndNoThread) {
    fixtures::TempDir dir;
    const fs::path source = dir / "source.wav";
    writeToneWav(source, 44100, 2, 9.0, 440.0);
    // ThreadSanitizer starts a thread of its own with the program's first: it is up before
    // the count.
    std::thread([] {}).join();
    const int threadsBefore = threadCount();
    for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Mp3}) {
        SCOPED_TRACE(formatName(format).toStdString());
        ConversionRequest r;
        r.source = q(source);
        r.output = q(dir / ("out." + formatExtension(format).toStdString()));
        r.format = format;
        r.tempoPercent = 70;
        r.threads = format == OutputFormat::Mp3 ? 3 : 2;  // lame takes one
        r.segmentSeconds = kSegmentSeconds;
        int blocks = 0;
        int threadsDuring = 0;
        ConversionHooks hooks;
        hooks.afterBlock = [&] {
            if (++blocks == 50) {
                threadsDuring = threadCount();
            }
        };
        hooks.cancelled = [&] { return blocks >= 50; };
        TransferBlock buffer{};
        const ConversionResult result = runConversion(r, buffer, hooks);
        EXPECT_TRUE(result.cancelled());
        EXPECT_GE(threadsDuring, threadsBefore + 2);  // its workers were there
        EXPECT_EQ(threadCount(), threadsBefore);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"source.wav"});
    }
}
