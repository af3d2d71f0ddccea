// The waveform's peaks: built on a worker thread and handed over on the main thread, the loud
// and the silent part where they are, and the cache that makes the next build instant.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "preview/core/Waveform.h"
#include "support/Fixtures.h"

using quillon::preview::WaveformBuilder;
using quillon::preview::WaveformPeaks;
namespace fs = std::filesystem;

namespace {

// Half a second of a tone at half the full scale, then half a second of silence.
fs::path loudThenSilent(const fixtures::TempDir& dir) {
    const fs::path path = dir / "half.wav";
    const std::string channel = "if(lt(t\\,0.5)\\,0.5*sin(2*PI*440*t)\\,0)";
    EXPECT_EQ(
        fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "aevalsrc=" + channel + "|" + channel + ":s=44100:d=1", path.string()}),
        0);
    return path;
}

bool waitFinished(WaveformBuilder& builder) {
    if (builder.peaks().complete) {
        return true;
    }
    QEventLoop loop;
    QObject::connect(&builder, &WaveformBuilder::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // only a guard against a hang
    loop.exec();
    return builder.peaks().complete;
}

class CacheFolder {
public:
    explicit CacheFolder(const fs::path& path) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) {
            old_ = old;
        }
        setenv("XDG_CACHE_HOME", path.c_str(), 1);
    }
    ~CacheFolder() {
        if (old_.empty()) {
            unsetenv("XDG_CACHE_HOME");
        } else {
            setenv("XDG_CACHE_HOME", old_.c_str(), 1);
        }
    }

private:
    std::string old_;
};

}  // namespace

TEST(Waveform, PeaksShowWhereTheSoundIsAndComeFromTheCacheNextTime) {
    fixtures::TempDir dir;
    const CacheFolder cache(dir / "cache");
    const fs::path file = loudThenSilent(dir);
    const QString path = QFile::decodeName(QByteArray::fromStdString(file.string()));

    WaveformBuilder builder;
    int grew = 0;
    QObject::connect(&builder, &WaveformBuilder::grew, [&] { ++grew; });
    builder.build(path);
    ASSERT_TRUE(waitFinished(builder));
    EXPECT_GE(grew, 1);
    const WaveformPeaks& peaks = builder.peaks();
    ASSERT_EQ(peaks.slices(), 100u);  // 10 ms slices of one second
    for (size_t i = 0; i < peaks.slices(); ++i) {
        SCOPED_TRACE(i);
        if (i < 49) {
            EXPECT_NEAR(peaks.high[i], 0.5, 0.01);
            EXPECT_NEAR(peaks.low[i], -0.5, 0.01);
        } else if (i > 50) {
            EXPECT_EQ(peaks.high[i], 0.0f);
            EXPECT_EQ(peaks.low[i], 0.0f);
        }
    }

    // Cached: a new builder has it at once, the same to the bit.
    const QString cached = WaveformBuilder::cachePath(path);
    ASSERT_FALSE(cached.isEmpty());
    EXPECT_TRUE(cached.startsWith(QFile::decodeName((dir / "cache").c_str())));
    EXPECT_TRUE(QFile::exists(cached));
    WaveformBuilder again;
    again.build(path);
    EXPECT_TRUE(again.peaks().complete);  // without waiting
    EXPECT_EQ(again.peaks().high, peaks.high);
    EXPECT_EQ(again.peaks().low, peaks.low);

    // The file changed (another modification time): another key, built afresh.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    EXPECT_NE(WaveformBuilder::cachePath(path), cached);

    // A damaged cache file is not taken.
    QFile damaged(cached);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("QWF1 but short");
    damaged.close();
    WaveformPeaks read;
    EXPECT_FALSE(WaveformBuilder::readCache(cached, read));
}

// Another file in the middle of a build: the old build's pieces never reach the new waveform.
TEST(Waveform, AnotherFileReplacesABuildThatRuns) {
    fixtures::TempDir dir;
    const CacheFolder cache(dir / "cache");
    fixtures::makeTone(dir / "long.wav", 440, 60.0, 8000, 1);
    const fs::path shortFile = loudThenSilent(dir);
    WaveformBuilder builder;
    builder.build(QFile::decodeName((dir / "long.wav").c_str()));
    builder.build(QFile::decodeName(shortFile.c_str()));
    ASSERT_TRUE(waitFinished(builder));
    EXPECT_EQ(builder.peaks().slices(), 100u);
    // Nothing more arrives for it afterwards.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(builder.peaks().slices(), 100u);

    WaveformBuilder missing;
    missing.build(QFile::decodeName((dir / "no-such.wav").c_str()));
    ASSERT_TRUE(waitFinished(missing));
    EXPECT_EQ(missing.peaks().slices(), 0u);
}
