/*
 * Makes the audio files and folders that tests work on, and measures the sound in results. ffmpeg
 * and ffprobe are started through run, which can capture standard output: makeTone uses it to
 * write files and decode to read them back as 16-bit samples. Pcm::mono turns those samples into
 * the floats that dominantFrequency and rms take. makeHostileTaggedMp3 and makeLibrary build on
 * makeTone, and a tool that fails ends in a std::runtime_error.
 */
#include "Fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fixtures {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("quillon-test-" + std::to_string(rd()));
        // create_directory returns false when the folder exists already, so creating it is also
        // the test for a free name; a clash just draws another number.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away write permission on the folder, which would keep its entries from
    // being removed. The error_code overloads report failures without throwing, as a destructor
    // must not.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// argv must hold at least the program name. Captured output is appended, so text already in the
// string stays; standard error is not captured.
int run(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // The argument array has to end with a null pointer.
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (pipe(pipeFds) != 0) {
            return -1;
        }
        // In the child the pipe becomes standard output, after which both original descriptors are
        // surplus and are closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The parent must give up its own write end before reading, or read would wait forever for
        // an end of file.
        close(pipeFds[1]);
        if (rc == 0) {
            char buffer[65536];
            ssize_t n;
            // The pipe is drained before waitpid: a child that writes more than the pipe holds
            // would block and never exit if it were waited for first.
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
                output->append(buffer, static_cast<size_t>(n));
            }
        }
        close(pipeFds[0]);
    }
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void makeTone(const fs::path& path, double frequency, double seconds, int rate, int channels,
              const std::vector<std::string>& codecArgs) {
    char source[160];
    // A 2.5 s tone of 440 Hz gives "sine=frequency=440:sample_rate=44100:duration=2.5". %g keeps
    // six significant digits.
    std::snprintf(source, sizeof source, "sine=frequency=%g:sample_rate=%d:duration=%g", frequency,
                  rate, seconds);
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     source,
                                     "-ac",
                                     std::to_string(channels)};
    // ffmpeg applies options to the next file named, so the codec arguments have to stand between
    // the input and the output path.
    argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
    argv.push_back(path.string());
    if (run(argv) != 0) {
        throw std::runtime_error("ffmpeg could not make " + path.string());
    }
}

std::vector<float> Pcm::mono() const {
    std::vector<float> out(frames());
    for (size_t f = 0; f < out.size(); ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            sum += samples[f * channels + c];
        }
        // Dividing by 32768 maps the lowest sample to exactly -1; a stereo frame of 16384 and 0
        // becomes 0.25. With zero channels frames() is 0, so this division is not reached.
        out[f] = sum / channels / 32768.0f;
    }
    return out;
}

Pcm decode(const fs::path& path) {
    std::string probe;
    if (run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=sample_rate,channels", "-of", "csv=p=0", path.string()},
            &probe) != 0) {
        throw std::runtime_error("ffprobe cannot read " + path.string());
    }
    Pcm pcm;
    // The expected text is like "44100,2". A file without an audio stream can leave it empty, and
    // then fewer than two numbers are read.
    if (std::sscanf(probe.c_str(), "%d,%d", &pcm.rate, &pcm.channels) != 2) {
        throw std::runtime_error("ffprobe gave no format for " + path.string());
    }
    std::string raw;
    if (run({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "s16le", "-acodec",
             "pcm_s16le", "-"},
            &raw) != 0) {
        throw std::runtime_error("ffmpeg cannot decode " + path.string());
    }
    // Two bytes make one sample; an odd byte at the end is dropped.
    pcm.samples.resize(raw.size() / 2);
    if (!pcm.samples.empty()) {  // an empty vector's data() may be null
        std::memcpy(pcm.samples.data(), raw.data(), pcm.samples.size() * 2);
    }
    return pcm;
}

double dominantFrequency(const std::vector<float>& mono, int rate) {
    // Skip the edges, where fades and filter settling live.
    const size_t begin = mono.size() / 10;
    const size_t end = mono.size() - mono.size() / 10;
    double first = -1;
    double last = -1;
    long crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        // Only upward crossings count, one for each period of a plain tone. The strict test on the
        // left sample also keeps the divisor below from being zero.
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            // Linear interpolation between the two samples: -0.25 followed by 0.75 puts the
            // crossing a quarter of a sample after i - 1.
            const double t = (i - 1) + mono[i - 1] / (mono[i - 1] - mono[i]);
            if (first < 0) {
                first = t;
            } else {
                ++crossings;
            }
            last = t;
        }
    }
    if (crossings == 0) {
        return 0.0;
    }
    // The first crossing only starts the measurement, so crossings is a number of whole periods.
    // Two periods over 200 samples at 44100 Hz give 441 Hz.
    return crossings * rate / (last - first);
}

double rms(const std::vector<float>& mono) {
    double sum = 0;
    for (float v : mono) {
        sum += double(v) * v;
    }
    return mono.empty() ? 0.0 : std::sqrt(sum / mono.size());
}

// The environment variable wins over the path built in; the last resort is relative and depends on
// the working directory.
fs::path corpusDir() {
    const char* dir = std::getenv("QUILLON_CORPUS");
#ifdef QUILLON_CORPUS_DIR
    // Tests discovered by CTest do not always get the environment; the build knows the path.
    if (!dir) {
        dir = QUILLON_CORPUS_DIR;
    }
#endif
    return dir ? fs::path(dir) : fs::path("tests/corpus");
}

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

std::string syncSafe(size_t n) {
    // Each byte carries seven bits and leaves its top bit clear, so 257 becomes 0, 0, 2, 1. Sizes
    // of 2^28 and above do not fit.
    return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

std::string id3v24Frame(const std::string& id, const std::string& body) {
    // The size counts the body alone, without the id, the size itself and the two flag bytes.
    return id + syncSafe(body.size()) + std::string(2, '\0') + body;
}

}  // namespace

void makeHostileTaggedMp3(const fs::path& path, const std::string& frameId, int count) {
    const fs::path tone = path.string() + ".tone.mp3";
    // ffmpeg's own tags are switched off, so the tag built below is the only one in the file.
    makeTone(tone, 440.0, 3.5, 44100, 2,
             {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_id3v1", "0"});
    const std::string audio = bytesOf(tone);
    fs::remove(tone);
    std::string frames = id3v24Frame("TIT2", "\x03Hostile");
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // The literals are split after \x03 because a hex escape takes in every hex digit that
        // follows, such as the "e" of "eng" or the "f" of "field". The zero that ends the
        // description is added as a char, since inside a literal it would cut the text short.
        frames += frameId == "COMM" ? id3v24Frame("COMM",
                                                  "\x03eng"
                                                  "note " +
                                                      n + '\0' + "comment number " + n)
                                    : id3v24Frame(frameId,
                                                  "\x03"
                                                  "field " +
                                                      n + '\0' + "value " + n);
    }
    std::ofstream(path, std::ios::binary)
        << "ID3\x04" << std::string(2, '\0') << syncSafe(frames.size()) << frames << audio;
}

Library makeLibrary(const fs::path& root) {
    Library library;
    const struct {
        const char* path;
        double frequency;
        double seconds;
        std::vector<std::string> codec;
    } tracks[] = {
        {"ArtistA/Album1/01 Intro.flac", 440, 1, {}},
        {"ArtistA/Album1/02 Song.opus", 550, 1, {"-c:a", "libopus"}},
        {"ArtistB/Album2/01 Intro.flac", 660, 2, {}},
        {"ArtistB/Album2/02 Song.aiff", 770, 3, {}},
    };
    for (const auto& t : tracks) {
        // ffmpeg does not create missing folders.
        fs::create_directories((root / t.path).parent_path());
        makeTone(root / t.path, t.frequency, t.seconds, 48000, 2, t.codec);
        library.tracks.push_back(t.path);
        library.seconds.push_back(t.seconds);
    }
    fs::create_directories(root / ".trash");
    // The hidden entries hold real audio, so a search that looks into them finds extra tracks.
    makeTone(root / ".trash/old.flac", 440, 0.5);
    makeTone(root / "ArtistA/.hidden.wav", 440, 0.5);
    std::ofstream(root / "ArtistA/Album1/notes.txt") << "liner notes";
    std::ofstream(root / "ArtistB/Album2/.quillon-abcdefghijkl.part") << "left by a killed run";
    // The target is resolved from the link's own folder, Album2, so two steps up lead to root.
    fs::create_directory_symlink("../..", root / "ArtistB/Album2/up");
    return library;
}

}  // namespace fixtures
