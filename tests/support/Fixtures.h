// Test fixtures made at test time with the ffmpeg CLI, and audio facts measured on results.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// Sets PATH for the lifetime of the object, so that encoders are looked up elsewhere.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) : old_(std::getenv("PATH")) {
        setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Runs a program found on PATH with these arguments (no shell); returns its exit status
// (-1 when it could not be started or did not exit normally). Output goes to `output` if given.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

// A sine tone written by ffmpeg; the format follows the extension unless `codecArgs` say more
// (e.g. {"-c:a", "libmp3lame", "-b:a", "128k"}).
void makeTone(const fs::path& path, double frequency, double seconds, int rate = 44100,
              int channels = 2, const std::vector<std::string>& codecArgs = {});

struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
    double seconds() const { return rate ? double(frames()) / rate : 0.0; }
    std::vector<float> mono() const;  // channels averaged, -1..1
};

// Decodes any file with the ffmpeg CLI to 16-bit interleaved PCM at its own rate and channels.
Pcm decode(const fs::path& path);

// Frequency of the strongest tone, from interpolated zero crossings of the middle part.
double dominantFrequency(const std::vector<float>& mono, int rate);

// Root mean square level of the samples (-1..1 scale).
double rms(const std::vector<float>& mono);

// tests/corpus of the source tree, from QUILLON_CORPUS.
fs::path corpusDir();

// The whole content of a file; empty when it cannot be read.
std::string bytesOf(const fs::path& p);

// An MP3 of a 3.5 s tone behind an ID3v2.4 tag of a title ("Hostile") and `count` frames of one
// kind, each with a description of its own: "COMM" comments or "TXXX" user fields. Such tags
// once stalled every reader for seconds.
void makeHostileTaggedMp3(const fs::path& path, const std::string& frameId, int count);

// A small music library as users keep one, made under `root` (which must exist):
//   ArtistA/Album1/01 Intro.flac   (1 s, 440 Hz)     ArtistB/Album2/01 Intro.flac  (2 s, 660 Hz)
//   ArtistA/Album1/02 Song.opus    (1 s)             ArtistB/Album2/02 Song.aiff   (3 s)
// and what a search must pass over: a hidden folder and a hidden file holding audio, a text
// file, a stale temporary file of this program, and a symbolic link from Album2 back up to
// `root` (a loop).
struct Library {
    // The audio files a search finds, in the order of their paths (relative to `root`).
    std::vector<std::string> tracks;
    // The length of each track in seconds, in the same order.
    std::vector<double> seconds;
};
Library makeLibrary(const fs::path& root);

}  // namespace fixtures
