// The preview player without a window: files made at test time, SDL's dummy driver, and the
// audio thread's notifications waited for in the event loop, as the window receives them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "preview/core/PreviewPlayer.h"
#include "support/Fixtures.h"
#include "support/PartMix.h"
#include "util/PracticeLoop.h"

namespace {

using quillon::preview::PlayState;
using quillon::preview::PreviewPlayer;

// The player hands notifications to the application's main thread.
class CoreApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_preview_core";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QCoreApplication* app_ = nullptr;
};
const auto* const kCoreApp = ::testing::AddGlobalTestEnvironment(new CoreApp);

// Only a guard against a hang: every wait ends on the signal it waits for.
constexpr int kGuardMs = 20000;

class PreviewPlayerTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fixture file, made on first use (each test runs in a process of its own).
    static QString path(const char* name) {
        struct Tone {
            const char* name;
            double seconds;
            int rate;
            int channels;
        };
        // Long files at a low rate, mono: quick to make; short ones to play to their end.
        static const Tone kTones[] = {{"minute.wav", 60.0, 8000, 1},
                                      {"three-minutes.wav", 180.0, 8000, 1},
                                      {"short.wav", 0.5, 44100, 2},
                                      {"two-seconds.wav", 2.0, 44100, 2}};
        if (dir_ == nullptr) {
            dir_ = new fixtures::TempDir();
        }
        const std::filesystem::path file = *dir_ / name;
        for (const Tone& t : kTones) {
            if (std::string(name) == t.name && !std::filesystem::exists(file)) {
                fixtures::makeTone(file, 440, t.seconds, t.rate, t.channels);
            }
        }
        return QString::fromStdString(file.string());
    }

    void SetUp() override { ASSERT_TRUE(player_.initDevice()) << player_.errorCode(); }
    void TearDown() override { player_.shutdown(); }

    // Runs the event loop until the player has emitted `signal` `times` times more.
    template <class Signal>
    bool waitFor(Signal signal, int times = 1) {
        int seen = 0;
        QEventLoop loop;
        const QMetaObject::Connection c = QObject::connect(&player_, signal, &loop, [&] {
            if (++seen >= times) {
                loop.quit();
            }
        });
        QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(c);
        return seen >= times;
    }

    // Reopens the device on SDL's disk driver, which writes what it plays (stereo float) to `disk`.
    bool initDiskDevice(const std::filesystem::path& disk) {
        player_.shutdown();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
        const bool opened = player_.initDevice();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
        return opened;
    }
    static std::vector<float> readSamples(const std::filesystem::path& disk) {
        std::ifstream in(disk, std::ios::binary);
        std::vector<float> heard;
        for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) {
            heard.push_back(v);
        }
        return heard;
    }
    // Waits, in the event loop, until the stream has played past `seconds` of the file.
    bool playedPast(double seconds) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (player_.fileSeconds() >= seconds) {
                loop.quit();
            }
        });
        poll.start(5);
        QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
        loop.exec();
        return player_.fileSeconds() >= seconds;
    }
    // Waits, in the event loop, until the stream's settings last asked for are in effect (a
    // playing stream's change is applied on the library's thread).
    bool changeApplied() {
        QEventLoop loop;
        QTimer poll;
        const auto applied = [this] { return BASS_FX_TempoChangePending(player_.stream()) == 0; };
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (applied()) {
                loop.quit();
            }
        });
        poll.start(1);
        QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
        loop.exec();
        return applied();
    }
    // The largest step within one channel of interleaved stereo, in [from, to).
    static float largestStep(const std::vector<float>& x, size_t from, size_t to) {
        float worst = 0;
        for (size_t i = std::max<size_t>(from, 2); i < to; ++i) {
            worst = std::max(worst, std::fabs(x[i] - x[i - 2]));
        }
        return worst;
    }
    // Where the sound begins and ends in interleaved samples.
    static std::pair<size_t, size_t> audibleSpan(const std::vector<float>& x) {
        const auto loud = [](float v) { return std::abs(v) > 1e-3f; };
        const auto first = static_cast<size_t>(std::find_if(x.begin(), x.end(), loud) - x.begin());
        const auto last = static_cast<size_t>(x.rend() - std::find_if(x.rbegin(), x.rend(), loud));
        return {first, last};
    }

    static fixtures::TempDir* dir_;
    PreviewPlayer player_;
};

fixtures::TempDir* PreviewPlayerTest::dir_ = nullptr;

TEST_F(PreviewPlayerTest, PlaysPausesStopsAndSeeksInPlaybackAndFileTime) {
    EXPECT_FALSE(player_.play());  // nothing loaded
    ASSERT_TRUE(player_.load(path("minute.wav")));
    EXPECT_EQ(player_.file(), path("minute.wav"));
    EXPECT_EQ(player_.lengthMs(), 60000);
    EXPECT_EQ(player_.scaledLengthSeconds(), 60);
    EXPECT_EQ(player_.totalText(), "01:00");
    EXPECT_EQ(player_.state(), PlayState::Stopped);

    ASSERT_TRUE(player_.play());
    EXPECT_EQ(player_.state(), PlayState::Playing);
    player_.pause();
    EXPECT_EQ(player_.state(), PlayState::Paused);
    ASSERT_TRUE(player_.play());
    EXPECT_TRUE(player_.isPlaying());
    player_.seekToFileSeconds(20.0);
    player_.stop();
    EXPECT_EQ(player_.state(), PlayState::Stopped);
    EXPECT_EQ(player_.fileSeconds(), 0.0);  // Stop goes back to the start

    // At 150 % a playback second is 1.5 file seconds.
    player_.setTempo(150);
    struct Case {
        int playback;
        double file;
    };
    for (const Case& c : {Case{30, 45.0}, Case{0, 0.0}, Case{40, 60.0}}) {
        SCOPED_TRACE(c.playback);
        player_.seekToPlaybackSecond(c.playback);
        EXPECT_NEAR(player_.fileSeconds(), c.file, 1.0 / 8000);
        EXPECT_EQ(player_.playbackSecond(), c.playback);
    }
    player_.seekToFileSeconds(12.0);
    EXPECT_EQ(player_.playbackSecond(), 8);
    EXPECT_EQ(player_.clockText(player_.playbackSecond()), "00:08 / 00:40");
}

TEST_F(PreviewPlayerTest, TempoScalesTheLengthAndIsAnnouncedOncePerChange) {
    std::vector<int> announced;
    QObject::connect(&player_, &PreviewPlayer::tempoChanged,
                     [&](int percent) { announced.push_back(percent); });
    // Set before the load: the stream opens at that tempo.
    player_.setTempo(200);
    ASSERT_TRUE(player_.load(path("three-minutes.wav")));
    EXPECT_EQ(player_.scaledLengthSeconds(), 90);
    EXPECT_EQ(player_.totalText(), "01:30");

    struct Case {
        int tempo;
        int seconds;
        const char* total;
    };
    for (const Case& c : {Case{150, 120, "02:00"}, Case{50, 360, "06:00"}, Case{57, 315, "05:15"},
                          Case{100, 180, "03:00"}}) {
        SCOPED_TRACE(c.tempo);
        player_.setTempo(c.tempo);
        player_.setTempo(c.tempo);  // the same again is no change
        EXPECT_EQ(player_.tempo(), c.tempo);
        EXPECT_EQ(player_.tempoFactor(), 100.0f / static_cast<float>(c.tempo));
        EXPECT_EQ(player_.scaledLengthSeconds(), c.seconds);
        EXPECT_EQ(player_.totalText(), c.total);
    }
    EXPECT_EQ(announced, (std::vector<int>{200, 150, 50, 57, 100}));

    // The developer page's scale: times as if at 25 %, the tempo itself unchanged.
    player_.scaleTimes(25);
    EXPECT_EQ(player_.tempoFactor(), 4.0f);
    EXPECT_EQ(player_.totalText(), "12:00");
    EXPECT_EQ(player_.tempo(), 100);
    EXPECT_EQ(announced.size(), 5u);
}

// Tempo, key and volume set before a load are what the loaded file is heard at: SDL's disk
// driver writes what the device played.
TEST_F(PreviewPlayerTest, SettingsMadeBeforeTheLoadAreHeard) {
    player_.shutdown();
    const fixtures::TempDir out;
    const std::filesystem::path disk = out / "device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
    const bool opened = player_.initDevice();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_TRUE(opened) << player_.errorCode();

    player_.setTempo(200);
    player_.setKey(12);
    player_.setVolume(50);
    ASSERT_TRUE(player_.load(path("two-seconds.wav")));
    ASSERT_TRUE(player_.play());
    ASSERT_TRUE(waitFor(&PreviewPlayer::ended));
    player_.shutdown();  // completes the file

    // Stereo float frames at 44100 Hz, channels averaged; the audible part.
    std::ifstream in(disk, std::ios::binary);
    std::vector<float> frames;
    for (float pair[2]; in.read(reinterpret_cast<char*>(pair), sizeof pair);) {
        frames.push_back((pair[0] + pair[1]) / 2);
    }
    const auto loud = [](float x) { return std::abs(x) > 1e-4f; };
    const auto first = std::find_if(frames.begin(), frames.end(), loud);
    const auto last = std::find_if(frames.rbegin(), frames.rend(), loud).base();
    ASSERT_LT(first, last);
    const std::vector<float> heard(first, last);
    const std::vector<float> middle(heard.begin() + heard.size() / 4,
                                    heard.end() - heard.size() / 4);
    const fixtures::Pcm source = fixtures::decode(path("two-seconds.wav").toStdString());
    EXPECT_NEAR(heard.size() / 44100.0, 1.0, 0.1);                                 // twice as fast
    EXPECT_NEAR(fixtures::dominantFrequency(middle, 44100), 880.0, 4.0);           // an octave up
    EXPECT_NEAR(fixtures::rms(middle) / fixtures::rms(source.mono()), 0.5, 0.03);  // half as loud
}

TEST_F(PreviewPlayerTest, TheEndStopsAndRewindsOnTheMainThreadAndLateNewsIsDropped) {
    ASSERT_TRUE(player_.load(path("short.wav")));
    std::vector<QThread*> endedOn;
    QObject::connect(&player_, &PreviewPlayer::ended,
                     [&] { endedOn.push_back(QThread::currentThread()); });
    ASSERT_TRUE(player_.play());
    ASSERT_TRUE(waitFor(&PreviewPlayer::ended));
    ASSERT_EQ(endedOn.size(), 1u);
    EXPECT_EQ(endedOn[0], QCoreApplication::instance()->thread());
    EXPECT_EQ(player_.state(), PlayState::Stopped);
    EXPECT_EQ(player_.fileSeconds(), 0.0);
    EXPECT_TRUE(player_.isLoaded());

    // News for a stream that has been replaced, or released, reaches nobody. Notices are handed
    // over in order, so once one for the stream held now has arrived, the earlier ones are done.
    const HSTREAM ended = player_.stream();
    ASSERT_TRUE(player_.load(path("minute.wav")));
    ASSERT_TRUE(player_.play());
    const HSTREAM released = player_.stream();
    player_.release();
    ASSERT_TRUE(player_.load(path("minute.wav")));
    ASSERT_TRUE(player_.play());
    std::vector<int> passes;
    QObject::connect(&player_, &PreviewPlayer::loopPassed, [&](int n) { passes.push_back(n); });
    PreviewPlayer::onStreamEnd(0, ended, 0, nullptr);
    PreviewPlayer::onLoopPass(0, ended, 1, nullptr);
    PreviewPlayer::onStreamEnd(0, released, 0, nullptr);
    PreviewPlayer::onLoopPass(0, released, 2, nullptr);
    PreviewPlayer::onLoopPass(0, player_.stream(), 7, nullptr);
    ASSERT_TRUE(waitFor(&PreviewPlayer::loopPassed));
    EXPECT_EQ(passes, std::vector<int>{7});
    EXPECT_EQ(endedOn.size(), 1u);
    EXPECT_TRUE(player_.isPlaying());
}

TEST_F(PreviewPlayerTest, LoopPointsBelongToTheFileAndPassesArriveAsSignals) {
    int changes = 0;
    QObject::connect(&player_, &PreviewPlayer::loopChanged, [&] { ++changes; });
    EXPECT_FALSE(player_.setLoopStart());  // nothing loaded: no position
    ASSERT_TRUE(player_.load(path("minute.wav")));
    player_.seekToFileSeconds(2.0);
    ASSERT_TRUE(player_.setLoopStart());
    EXPECT_NEAR(*player_.loopStart(), 2.0, 1e-3);
    EXPECT_FALSE(player_.loopSpan());  // no B yet
    player_.seekToFileSeconds(1.0);
    ASSERT_TRUE(player_.setLoopEnd());  // B before A: the span runs from B to A
    ASSERT_TRUE(player_.loopSpan());
    EXPECT_NEAR(player_.loopSpan()->start, 1.0, 1e-3);
    EXPECT_NEAR(player_.loopSpan()->end, 2.0, 1e-3);
    EXPECT_EQ(changes, 2);

    // Released for a conversion and loaded again, the file keeps its loop; another file does not.
    player_.release();
    EXPECT_FALSE(player_.isLoaded());
    EXPECT_EQ(player_.file(), path("minute.wav"));
    ASSERT_TRUE(player_.load(path("minute.wav")));
    EXPECT_TRUE(player_.loopSpan());
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(player_.load(path("three-minutes.wav")));
    EXPECT_FALSE(player_.loopStart());
    EXPECT_FALSE(player_.loopEnd());
    EXPECT_EQ(changes, 3);

    // Playing starts inside the loop, and each pass is reported on the main thread.
    player_.setLoopPoints(1.0, 1.3);
    std::vector<int> passes;
    std::vector<QThread*> threads;
    QObject::connect(&player_, &PreviewPlayer::loopPassed, [&](int n) {
        passes.push_back(n);
        threads.push_back(QThread::currentThread());
    });
    ASSERT_TRUE(player_.play());
    EXPECT_GE(player_.fileSeconds(), 1.0);
    ASSERT_TRUE(waitFor(&PreviewPlayer::loopPassed, 3));
    EXPECT_EQ(passes, (std::vector<int>{1, 2, 3}));
    for (QThread* t : threads) {
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    }
    EXPECT_TRUE(player_.isPlaying());
    EXPECT_EQ(player_.tempo(), 100);  // speed-up is off unless asked for

    player_.clearLoop();
    EXPECT_FALSE(player_.loopSpan());
    EXPECT_EQ(changes, 5);
}

TEST_F(PreviewPlayerTest, SpeedUpRaisesTheTempoEachPassUpToItsLimit) {
    using namespace quillon::practice;
    const int step = option(OptionId::SpeedUpStep).defaultValue;
    const int limit = option(OptionId::SpeedUpLimit).defaultValue;
    std::vector<int> tempos;
    QObject::connect(&player_, &PreviewPlayer::tempoChanged,
                     [&](int percent) { tempos.push_back(percent); });
    EXPECT_FALSE(player_.speedUp());
    player_.setSpeedUp(true);
    player_.setTempo(limit - 2 * step);
    ASSERT_TRUE(player_.load(path("minute.wav")));
    player_.setLoopPoints(1.0, 1.3);
    ASSERT_TRUE(player_.play());
    // Two passes reach the limit; three more stay there.
    ASSERT_TRUE(waitFor(&PreviewPlayer::loopPassed, 5));
    EXPECT_EQ(tempos, (std::vector<int>{limit - 2 * step, limit - step, limit}));
    EXPECT_EQ(player_.tempo(), limit);
    EXPECT_EQ(player_.scaledLengthSeconds(), 60 * 100 / limit);

    // Switched off, passes leave the tempo alone.
    player_.setSpeedUp(false);
    player_.setTempo(80);
    ASSERT_TRUE(waitFor(&PreviewPlayer::loopPassed, 2));
    EXPECT_EQ(player_.tempo(), 80);
    EXPECT_EQ(tempos.back(), 80);
}

// The trainer: from its start tempo, a step every two passes up to its target, and a pause at A
// between passes, after which playback goes on by itself.
TEST_F(PreviewPlayerTest, TrainerStepsEveryFewPassesAndPausesAtA) {
    using namespace quillon::practice;
    std::vector<int> tempos;
    QObject::connect(&player_, &PreviewPlayer::tempoChanged,
                     [&](int percent) { tempos.push_back(percent); });
    player_.setTempo(100);
    player_.setTrainer(Trainer{30, 10, 2, 50, 0});
    ASSERT_TRUE(player_.load(path("minute.wav")));
    player_.setLoopPoints(1.0, 1.1);
    player_.setSpeedUp(true);
    EXPECT_EQ(player_.tempo(), 30);  // switched on: the start tempo
    ASSERT_TRUE(player_.play());
    ASSERT_TRUE(waitFor(&PreviewPlayer::loopPassed, 6));
    EXPECT_EQ(tempos, (std::vector<int>{30, 40, 50}));
    player_.setSpeedUp(false);

    // With a pause: each pass ends in a wait at A, which ends by itself.
    player_.setTrainer(Trainer{0, 5, 1, 100, 200});
    player_.setSpeedUp(true);
    EXPECT_EQ(player_.tempo(), 50);  // no start tempo: from the tempo set
    std::vector<bool> pauses;
    std::vector<PlayState> states;
    std::vector<double> at;
    QObject::connect(&player_, &PreviewPlayer::passPauseChanged, [&](bool pausing) {
        pauses.push_back(pausing);
        states.push_back(player_.state());
        at.push_back(player_.fileSeconds());
    });
    ASSERT_TRUE(waitFor(&PreviewPlayer::passPauseChanged, 4));
    ASSERT_GE(pauses.size(), 4u);
    EXPECT_EQ(pauses[0], true);
    EXPECT_EQ(pauses[1], false);
    EXPECT_EQ(states[0], PlayState::Paused);
    EXPECT_NEAR(at[0], 1.0, 1e-3);  // held at A
    EXPECT_TRUE(player_.isPlaying() || player_.inPassPause());
    EXPECT_GE(player_.tempo(), 55);

    // Stop ends a pause for good.
    ASSERT_TRUE(waitFor(&PreviewPlayer::passPauseChanged, 1));
    player_.stop();
    EXPECT_FALSE(player_.inPassPause());
    EXPECT_EQ(player_.state(), PlayState::Stopped);
}

// Cents tune the stream on top of the key, and stay with the player across loads.
TEST_F(PreviewPlayerTest, CentsAreHeard) {
    player_.shutdown();
    const fixtures::TempDir out;
    const std::filesystem::path disk = out / "device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
    const bool opened = player_.initDevice();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_TRUE(opened) << player_.errorCode();

    player_.setCents(25);
    ASSERT_TRUE(player_.load(path("two-seconds.wav")));
    EXPECT_EQ(player_.cents(), 25);
    ASSERT_TRUE(player_.play());
    ASSERT_TRUE(waitFor(&PreviewPlayer::ended));
    player_.shutdown();

    std::ifstream in(disk, std::ios::binary);
    std::vector<float> frames;
    for (float pair[2]; in.read(reinterpret_cast<char*>(pair), sizeof pair);) {
        frames.push_back((pair[0] + pair[1]) / 2);
    }
    const auto loud = [](float x) { return std::abs(x) > 1e-4f; };
    const auto first = std::find_if(frames.begin(), frames.end(), loud);
    const auto last = std::find_if(frames.rbegin(), frames.rend(), loud).base();
    ASSERT_LT(first, last);
    const std::vector<float> heard(first, last);
    EXPECT_NEAR(fixtures::dominantFrequency(heard, 44100), 446.4, 0.5);
}

// The part filter switched while playing, as SDL's disk driver hears it: the centre's voice
// goes, and neither switch leaves a step larger than the mix's own.
TEST_F(PreviewPlayerTest, PartFilterChangesWhilePlayingWithoutAClick) {
    const fixtures::TempDir out;
    const std::filesystem::path mix = out / "mix.wav";
    const auto samples = partmix::stereoMix(partmix::parts(), 44100, 3.0);
    ASSERT_TRUE(partmix::writeWav16(mix, samples, 2, 44100));
    const std::filesystem::path disk = out / "device.raw";
    ASSERT_TRUE(initDiskDevice(disk)) << player_.errorCode();

    ASSERT_TRUE(player_.load(QString::fromStdString(mix.string())));
    ASSERT_TRUE(player_.play());
    ASSERT_TRUE(playedPast(1.0));
    player_.setPart(BASS_FX_PART_CENTRE_OUT, 0, 0, 0);
    ASSERT_TRUE(changeApplied());
    ASSERT_TRUE(playedPast(2.0));
    player_.setPart(BASS_FX_PART_CENTRE_OUT, -6, 0, 0);
    ASSERT_TRUE(changeApplied());
    ASSERT_TRUE(waitFor(&PreviewPlayer::ended));
    player_.shutdown();
    EXPECT_EQ(player_.partChannels(), static_cast<int>(BASS_FX_PART_CENTRE_OUT));

    const std::vector<float> heard = readSamples(disk);
    ASSERT_GE(heard.size(), samples.size());
    // Steps within one channel, away from the start and the end (where the mix itself starts
    // and stops at once).
    const auto [first, last] = audibleSpan(heard);
    ASSERT_GT(last, first + 800);
    EXPECT_LT(largestStep(heard, first + 400, last - 400),
              largestStep(samples, 400, samples.size() - 400) * 1.25f);
    // The voice is there in the first second and gone in the last, the guitar in both.
    const auto level = [&](const std::vector<double>& hertz, double from) {
        const auto frames = static_cast<size_t>(from * 44100);
        return partmix::levelDb(heard, 2, 44100, hertz, frames, 8820);
    };
    const auto parts = partmix::parts();
    const double start = static_cast<double>(first / 2) / 44100;
    EXPECT_LT(level(parts[0].hertz, start + 2.6) - level(parts[0].hertz, start + 0.3), -20.0);
    EXPECT_NEAR(level(parts[1].hertz, start + 2.6) - level(parts[1].hertz, start + 0.3), 0.0, 1.5);
}

// The same with the high-quality engine stretching (80 %), whose fresh engine takes longer to
// make than a device buffer lasts: what is heard is the stretched file decoded without a switch,
// sample for sample before the first switch and as long in all (no buffer missing, none twice),
// with no run of silence at the switches (two asked for at once)
// and no step larger than the mix's own.
TEST_F(PreviewPlayerTest, PartFilterChangesWithTheHighEngineLeaveNoGap) {
    const fixtures::TempDir out;
    const std::filesystem::path mix = out / "mix.wav";
    constexpr int kRate = 44100;
    const auto samples = partmix::stereoMix(partmix::parts(), kRate, 3.0);
    ASSERT_TRUE(partmix::writeWav16(mix, samples, 2, kRate));
    const std::filesystem::path disk = out / "device.raw";
    ASSERT_TRUE(initDiskDevice(disk)) << player_.errorCode();

    std::vector<float> reference;
    {
        const HSTREAM decoder =
            BASS_StreamCreateFile(0, mix.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        const HSTREAM tempo = BASS_FX_TempoCreate(
            decoder, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_FX_FREESOURCE);
        ASSERT_NE(tempo, 0u);
        ASSERT_TRUE(BASS_FX_TempoSetQuality(tempo, BASS_FX_STRETCH_HIGH));
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, -20, -100, 0));
        std::vector<float> block(8192);
        for (;;) {
            const DWORD got = BASS_ChannelGetData(tempo, block.data(), 8192 * 4);
            if (got == 0 || got == static_cast<DWORD>(-1)) {
                break;
            }
            reference.insert(reference.end(), block.begin(), block.begin() + got / 4);
        }
        BASS_StreamFree(tempo);
    }

    player_.setHighQualityStretch(true);
    player_.setTempo(80);
    ASSERT_TRUE(player_.load(QString::fromStdString(mix.string())));
    ASSERT_TRUE(player_.play());
    ASSERT_TRUE(playedPast(0.8));
    player_.setPart(BASS_FX_PART_CENTRE_OUT, 0, 0, 0);
    player_.setPart(BASS_FX_PART_CENTRE_OUT, -6, 0, 0);
    ASSERT_TRUE(changeApplied());
    ASSERT_TRUE(playedPast(1.9));
    player_.setPart(BASS_FX_PART_BOTH, 0, 0, 0);
    ASSERT_TRUE(changeApplied());
    ASSERT_TRUE(waitFor(&PreviewPlayer::ended));
    player_.shutdown();

    const std::vector<float> heard = readSamples(disk);
    const auto [first, last] = audibleSpan(heard);
    const auto [refFirst, refLast] = audibleSpan(reference);
    ASSERT_GT(last, first + 800);
    ASSERT_GT(refLast, refFirst + 2 * kRate);
    // Before the first switch (0.8 s of the file, 1 s heard), the very samples.
    const size_t before = 2 * kRate * 3 / 4;
    ASSERT_GE(heard.size(), first + before);
    EXPECT_TRUE(std::equal(heard.begin() + static_cast<ptrdiff_t>(first),
                           heard.begin() + static_cast<ptrdiff_t>(first + before),
                           reference.begin() + static_cast<ptrdiff_t>(refFirst)));
    // As long as the continuous signal, to well within a device buffer (512 frames).
    EXPECT_NEAR(static_cast<double>(last - first) / 2, static_cast<double>(refLast - refFirst) / 2,
                64.0);
    // No run of silence in between: the mix always sounds in at least one channel.
    size_t quiet = 0;
    size_t longestQuiet = 0;
    for (size_t i = first - first % 2; i + 1 < last; i += 2) {
        const bool silent = std::abs(heard[i]) < 1e-3f && std::abs(heard[i + 1]) < 1e-3f;
        quiet = silent ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, 16u);
    EXPECT_LT(largestStep(heard, first + 400, last - 400),
              largestStep(samples, 400, samples.size() - 400) * 1.25f);
    // The voice is gone between the switches and back after the last, the guitar throughout.
    const auto level = [&](const std::vector<double>& hertz, double fileSeconds) {
        const auto from = first / 2 + static_cast<size_t>(fileSeconds / 0.8 * kRate);
        return partmix::levelDb(heard, 2, kRate, hertz, from, 8820);
    };
    const auto parts = partmix::parts();
    EXPECT_LT(level(parts[0].hertz, 1.5) - level(parts[0].hertz, 0.3), -20.0);
    EXPECT_NEAR(level(parts[0].hertz, 2.7) - level(parts[0].hertz, 0.3), 0.0, 1.5);
    EXPECT_NEAR(level(parts[1].hertz, 1.5) - level(parts[1].hertz, 0.3), 0.0, 1.5);
}

TEST_F(PreviewPlayerTest, AFileThatCannotBeOpenedLoadsNothing) {
    const auto garbage = fixtures::corpusDir() / "broken" / "tinytag-invalid_file.wav";
    for (const QString& name : {path("missing.wav"), QString::fromStdString(garbage.string()),
                                QString::fromStdString(dir_->path().string())}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(player_.load(path("minute.wav")));
        EXPECT_FALSE(player_.load(name));
        EXPECT_NE(player_.errorCode(), BASS_OK);
        EXPECT_FALSE(player_.isLoaded());  // the file before is gone too
        EXPECT_EQ(player_.file(), name);
        EXPECT_EQ(player_.lengthMs(), -1000);
        EXPECT_FALSE(player_.play());
        EXPECT_NE(player_.errorCode(), BASS_OK);
        EXPECT_FALSE(player_.setLoopStart());
    }
    EXPECT_EQ(player_.errorCode(), BASS_ERROR_HANDLE);
    ASSERT_FALSE(player_.load(path("missing.wav")));
    EXPECT_EQ(player_.errorCode(), BASS_ERROR_FILEOPEN);
}

// open() returns before the file is open; the stream, its length and the loop come with opened.
TEST_F(PreviewPlayerTest, OpenReturnsAtOnceAndThePlayerTakesTheFileLater) {
    ASSERT_TRUE(player_.load(path("minute.wav")));
    player_.setLoopPoints(10.0, 20.0);
    QStringList started;
    QObject::connect(&player_, &PreviewPlayer::openStarted,
                     [&](const QString& file) { started << file; });
    QList<bool> results;
    QObject::connect(&player_, &PreviewPlayer::opened, [&](bool ok) { results << ok; });

    player_.open(path("minute.wav"));
    // Nothing of the event loop has run: the old stream is gone, the new one not yet there.
    EXPECT_TRUE(player_.isOpening());
    EXPECT_FALSE(player_.isLoaded());
    EXPECT_EQ(player_.file(), path("minute.wav"));
    EXPECT_EQ(started, QStringList{path("minute.wav")});
    EXPECT_TRUE(results.isEmpty());
    ASSERT_TRUE(waitFor(&PreviewPlayer::opened));
    EXPECT_EQ(results, QList<bool>{true});
    EXPECT_FALSE(player_.isOpening());
    ASSERT_TRUE(player_.isLoaded());
    EXPECT_EQ(player_.lengthMs(), 60000);
    EXPECT_EQ(BASS_ChannelGetLength(player_.stream()), 60u * 8000 * sizeof(float));
    // The same file keeps its loop, and the stream loops there.
    ASSERT_TRUE(player_.loopSpan());
    EXPECT_DOUBLE_EQ(player_.loopSpan()->start, 10.0);
    ASSERT_TRUE(player_.play());
    // At the loop's start, not the file's; the device may already have taken its first buffer.
    EXPECT_GE(player_.fileSeconds(), 10.0 - 1e-3);
    EXPECT_LT(player_.fileSeconds(), 10.5);
    EXPECT_EQ(PreviewPlayer::opensRunning(), 0);
}

// Opens that follow each other before the first is done: the last one wins, whichever of them
// finishes first, and what the others opened is freed; a load or a release supersedes as well.
TEST_F(PreviewPlayerTest, ALaterOpenSupersedesOneStillRunning) {
    const QString longer = path("three-minutes.wav");
    const QString shorter = path("minute.wav");
    struct Case {
        const char* name;
        std::function<void()> after;  // done after open(longer)
        QString file;                 // what the player holds at the end
        bool loaded;
    };
    const Case cases[] = {
        {"open", [&] { player_.open(shorter); }, shorter, true},
        {"load", [&] { ASSERT_TRUE(player_.load(shorter)); }, shorter, true},
        {"release", [&] { player_.release(); }, longer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player_.release();
        QStringList loaded;
        const QMetaObject::Connection watch = QObject::connect(
            &player_, &PreviewPlayer::fileLoaded, [&](const QString& file) { loaded << file; });
        player_.open(longer);
        c.after();
        // Every worker has handed over its result and the main thread has taken or dropped it.
        QEventLoop loop;
        while (PreviewPlayer::opensRunning() > 0) {
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QObject::disconnect(watch);
        EXPECT_EQ(player_.file(), c.file);
        EXPECT_FALSE(player_.isOpening());
        EXPECT_EQ(player_.isLoaded(), c.loaded);
        EXPECT_EQ(loaded, c.loaded ? QStringList{shorter} : QStringList{});
        if (c.loaded) {
            EXPECT_EQ(player_.lengthMs(), 60000);
            EXPECT_EQ(BASS_ChannelGetLength(player_.stream()), 60u * 8000 * sizeof(float));
        }
    }
}

// A file that cannot be opened says so with the audio library's cause, as load does.
TEST_F(PreviewPlayerTest, AFailedOpenReportsItsCause) {
    const auto garbage = fixtures::corpusDir() / "broken" / "tinytag-invalid_file.wav";
    struct Case {
        QString file;
        int error;
    };
    const Case cases[] = {{path("missing.wav"), BASS_ERROR_FILEOPEN},
                          {QString::fromStdString(garbage.string()), BASS_ERROR_FILEFORM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ASSERT_TRUE(player_.load(path("minute.wav")));
        QList<bool> results;
        const QMetaObject::Connection watch =
            QObject::connect(&player_, &PreviewPlayer::opened, [&](bool ok) { results << ok; });
        player_.open(c.file);
        ASSERT_TRUE(waitFor(&PreviewPlayer::opened));
        QObject::disconnect(watch);
        EXPECT_EQ(results, QList<bool>{false});
        EXPECT_FALSE(player_.isLoaded());
        EXPECT_EQ(player_.file(), c.file);
        EXPECT_EQ(player_.errorCode(), c.error);
        EXPECT_EQ(player_.lengthMs(), -1000);
    }
}

// A player gone while its open still runs: the opened stream is freed, nothing waits or crashes.
TEST_F(PreviewPlayerTest, APlayerDestroyedWhileOpeningDropsTheResult) {
    {
        PreviewPlayer other;
        other.open(path("three-minutes.wav"));
        EXPECT_TRUE(other.isOpening());
    }
    QEventLoop loop;
    while (PreviewPlayer::opensRunning() > 0) {
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // The player of the fixture was never asked to open anything.
    EXPECT_FALSE(player_.isLoaded());
    EXPECT_TRUE(player_.file().isEmpty());
}

TEST(PreviewPlayerDevice, OpensOnceAndReportsWhyItCannot) {
    const char* old = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = old ? old : "dummy";
    PreviewPlayer player;
    setenv("SDL_AUDIODRIVER", "quillon-no-such-driver", 1);
    EXPECT_FALSE(player.initDevice());
    EXPECT_EQ(player.errorCode(), BASS_ERROR_DRIVER);
    setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    ASSERT_TRUE(player.initDevice()) << player.errorCode();
    EXPECT_EQ(player.errorCode(), BASS_OK);
    EXPECT_FALSE(player.initDevice());
    EXPECT_EQ(player.errorCode(), BASS_ERROR_ALREADY);
    // Shut down, the device can be opened afresh.
    player.shutdown();
    EXPECT_TRUE(player.initDevice());
    player.shutdown();
}

}  // namespace
