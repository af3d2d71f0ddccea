// Playback through the output device, on SDL's dummy driver (real-time pace, no sound card)
// and its disk driver (writes the device's stereo float output to a file we then inspect).
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>

#include "PlaybackSupport.h"
#include "audio/audio.h"
#include "support/Fixtures.h"

using namespace playback;

namespace {

// What end syncs saw.
struct SyncLog {
    // Guards the fields below: logSync writes them on the library's thread while a test reads them
    // on its own.
    std::mutex mutex;
    int calls = 0;
    HSYNC sync = 0;
    DWORD channel = 0;
    // Starts away from the 0 that the end sync is expected to pass, so a callback that never
    // stored it would fail the check.
    DWORD data = 99;
    void* user = nullptr;
    std::thread::id thread;
    DWORD stateDuringCall = 99;

    // Takes the lock so a test can poll while logSync writes. The mutex is not recursive, so a
    // caller that already holds it must read calls directly.
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The user pointer must be a SyncLog that outlives the registration, because it is cast back
// without a check.
void logSync(HSYNC sync, DWORD channel, DWORD data, void* user) {
    auto& log = *static_cast<SyncLog*>(user);
    // Asked before log.mutex is taken, so this callback makes no library call with the log locked.
    const DWORD state = BASS_ChannelIsActive(channel);
    std::lock_guard lock(log.mutex);
    ++log.calls;
    log.sync = sync;
    log.channel = channel;
    log.data = data;
    log.user = user;
    log.thread = std::this_thread::get_id();
    log.stateDuringCall = state;
}

// The peak is 0.5. The product is formed in double before the division by rate, so nothing is
// truncated: 1000 Hz at rate 8000 gives 0.5 * sin(pi / 2) = 0.5 for frame 2.
float sine(int64_t frame, int rate, double frequency) {
    return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * frame / rate));
}

// Walks through the device's states in order: never opened, failed to open, open, and closed
// again. The streams are made before the first open and used throughout.
TEST_F(Playback, CallsFailCleanlyWithTheirCodes) {
    Made stream = makeCounter(1.0);
    Made decoding =
        makeChannel({kRate, 2, SampleType::Float}, 1.0, counterValue, BASS_STREAM_DECODE);

    // The fixture's SetUp only chooses a driver, so no device is open yet.
    EXPECT_FALSE(BASS_ChannelPlay(stream.handle, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);

    // A machine without a usable output: the program shows its error box with this code.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    // The failed open must leave nothing half open: initDummy next puts a working driver name back
    // and requires its own BASS_Init to succeed.
    EXPECT_FALSE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DRIVER);

    initDummy();
    EXPECT_FALSE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);

    // One call that must be refused. DWORD holds the result of both the BOOL calls and the one
    // that returns a sync handle, since each reports failure as 0.
    struct Case {
        const char* what;
        std::function<DWORD()> call;
        int code;
    };
    // In the attribute calls -1 (rate, volume) and -101 (pan) mean "leave unchanged", so each row
    // offers just one bad value. That is also why the pan row uses -102: -101 would be accepted.
    const std::vector<Case> cases = {
        {"play handle 0", [] { return BASS_ChannelPlay(0, 0); }, BASS_ERROR_HANDLE},
        {"play a decoding channel", [&] { return BASS_ChannelPlay(decoding.handle, 0); },
         BASS_ERROR_DECODE},
        {"pause what is not playing", [&] { return BASS_ChannelPause(stream.handle); },
         BASS_ERROR_NOPLAY},
        {"stop handle 0", [] { return BASS_ChannelStop(0); }, BASS_ERROR_HANDLE},
        {"sync on a decoding channel",
         [&] { return BASS_ChannelSetSync(decoding.handle, BASS_SYNC_END, 0, logSync, nullptr); },
         BASS_ERROR_DECODE},
        {"sync of an unknown type",
         [&] { return BASS_ChannelSetSync(stream.handle, 99, 0, logSync, nullptr); },
         BASS_ERROR_ILLTYPE},
        {"sync without a callback",
         [&] { return BASS_ChannelSetSync(stream.handle, BASS_SYNC_END, 0, nullptr, nullptr); },
         BASS_ERROR_ILLPARAM},
        {"volume above 100",
         [&] { return BASS_ChannelSetAttributes(stream.handle, -1, 101, -101); },
         BASS_ERROR_ILLPARAM},
        {"pan beyond -100", [&] { return BASS_ChannelSetAttributes(stream.handle, -1, -1, -102); },
         BASS_ERROR_ILLPARAM},
        {"another playback rate",
         [&] { return BASS_ChannelSetAttributes(stream.handle, 48000, -1, -101); },
         BASS_ERROR_NOTAVAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call stands in its own statement before the code is read, because BASS_ErrorGetCode
        // reports on the latest call.
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.code);
    }
    // A rejected attribute change leaves the others alone too.
    EXPECT_FLOAT_EQ(stream.channel->volume.load(), 1.0f);

    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
    EXPECT_TRUE(BASS_ChannelPause(stream.handle));
    EXPECT_EQ(BASS_ChannelIsActive(stream.handle), BASS_ACTIVE_PAUSED);
    // A second pause gives ALREADY, where the table above expects NOPLAY for a stream that was
    // never started.
    EXPECT_FALSE(BASS_ChannelPause(stream.handle));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);

    // Closing the device stops everything; later playback calls fail, the stream stays valid.
    ASSERT_TRUE(BASS_Free());
    EXPECT_EQ(BASS_ChannelIsActive(stream.handle), BASS_ACTIVE_STOPPED);
    EXPECT_FALSE(BASS_ChannelPlay(stream.handle, 1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(BASS_ChannelStop(stream.handle));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    // Freeing needs no open device, unlike play and stop just above.
    EXPECT_TRUE(BASS_StreamFree(stream.handle));
    EXPECT_TRUE(BASS_StreamFree(decoding.handle));
}

// The program must still end on Ctrl+C or a SIGTERM once the device is open.
TEST_F(Playback, InitLeavesSignalHandlersAlone) {
    // A null new action makes sigaction report the current handler without changing it. SDL can
    // install its own SIGINT and SIGTERM handlers when it starts, which is what the comparison
    // would reveal.
    struct sigaction before[2];
    sigaction(SIGINT, nullptr, &before[0]);
    sigaction(SIGTERM, nullptr, &before[1]);
    initDummy();
    struct sigaction after[2];
    sigaction(SIGINT, nullptr, &after[0]);
    sigaction(SIGTERM, nullptr, &after[1]);
    EXPECT_EQ(after[0].sa_handler, before[0].sa_handler);
    EXPECT_EQ(after[1].sa_handler, before[1].sa_handler);
}

// Plays a short stream to its end and checks what the callback was given, on which thread it ran
// and which state it saw.
TEST_F(Playback, EndSyncComesOnceOnALibraryThread) {
    initDummy();
    Made stream = makeCounter(0.25);
    SyncLog log;
    const HSYNC sync = BASS_ChannelSetSync(stream.handle, BASS_SYNC_END, 0, logSync, &log);
    ASSERT_NE(sync, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
    EXPECT_EQ(BASS_ChannelIsActive(stream.handle), BASS_ACTIVE_PLAYING);

    ASSERT_TRUE(waitUntil([&] { return log.count() > 0; }, std::chrono::seconds(3)));
    // Waits longer than the whole 0.25 s stream lasts, so that a repeated sync would have time to
    // be counted.
    sleepMs(300);
    // From here the fields are read directly; log.count() would lock the same mutex again.
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.calls, 1);
    EXPECT_NE(log.thread, std::this_thread::get_id());
    EXPECT_EQ(log.sync, sync);
    EXPECT_EQ(log.channel, stream.handle);
    EXPECT_EQ(log.data, 0u);
    EXPECT_EQ(log.user, &log);
    // The stream must already count as stopped when the callback runs, so a callback can tell that
    // playback is over.
    EXPECT_EQ(log.stateDuringCall, BASS_ACTIVE_STOPPED);
    // Both are byte counts: 0.25 s is 11025 frames, or 88200 bytes at 8 bytes per stereo float
    // frame.
    EXPECT_EQ(BASS_ChannelGetPosition(stream.handle), BASS_ChannelGetLength(stream.handle));
    BASS_StreamFree(stream.handle);
}

// While a sync runs, the caller's thread must be able to use the library: the sync holds no
// lock of it. A sync may also use the library itself (here: play the stream again).
TEST_F(Playback, SyncHoldsNoLockAndMayCallTheLibrary) {
    initDummy();
    Made stream = makeCounter(0.15);
    Made other = makeCounter(5.0);

    // Meeting point of the two threads, guarded by mutex. The callback announces itself through
    // calls, the test answers through callerDone, and both signal on the same condition variable.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        bool callerDone = false;
        bool callerDoneWhileSyncRan = false;
        BOOL restarted = 0;
    } shared;
    // Captures nothing, so it converts to the plain function pointer the library takes; its state
    // arrives through user. The first call waits and restarts the stream, and the second is only
    // counted.
    auto sync = [](HSYNC, DWORD channel, DWORD, void* user) {
        auto& s = *static_cast<Shared*>(user);
        std::unique_lock lock(s.mutex);
        if (++s.calls == 1) {
            s.changed.notify_all();
            // Held until the caller is through: calls that needed the sync's end never are.
            s.callerDoneWhileSyncRan =
                s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.callerDone; });
            // The mutex is let go around the library call, so the callback never holds it while
            // inside the library. The result waits in a local until the lock is back.
            lock.unlock();
            const BOOL restarted = BASS_ChannelPlay(channel, 1);
            lock.lock();
            s.restarted = restarted;
        }
        // Wakes the test after either call; after the first one its wait for calls == 2 simply
        // continues.
        s.changed.notify_all();
    };
    ASSERT_NE(BASS_ChannelSetSync(stream.handle, BASS_SYNC_END, 0, sync, &shared), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
    {
        // The inner scope ends the lock before the library calls that follow.
        std::unique_lock lock(shared.mutex);
        ASSERT_TRUE(shared.changed.wait_for(lock, std::chrono::seconds(3),
                                            [&] { return shared.calls == 1; }));
    }

    // The callback is still waiting during these calls. One that needed it to finish would block
    // until the 30 s wait ran out, leaving callerDoneWhileSyncRan false: a failed test instead of
    // a hang.
    EXPECT_NE(BASS_ChannelGetPosition(stream.handle), static_cast<QWORD>(-1));
    EXPECT_TRUE(BASS_ChannelSetAttributes(other.handle, -1, 50, -101));
    EXPECT_TRUE(BASS_ChannelPlay(other.handle, 0));
    EXPECT_TRUE(BASS_ChannelPause(other.handle));
    EXPECT_TRUE(BASS_ChannelStop(other.handle));
    EXPECT_TRUE(BASS_StreamFree(other.handle));

    // Held from setting callerDone until the wait begins, so the second call cannot slip in
    // between unnoticed.
    std::unique_lock lock(shared.mutex);
    shared.callerDone = true;
    shared.changed.notify_all();
    // The restart from inside the sync plays the stream to its end once more.
    EXPECT_TRUE(
        shared.changed.wait_for(lock, std::chrono::seconds(30), [&] { return shared.calls == 2; }));
    EXPECT_TRUE(shared.callerDoneWhileSyncRan);
    EXPECT_TRUE(shared.restarted);
    lock.unlock();
    BASS_StreamFree(stream.handle);
}

// The order is the whole test: block the sync thread, let the second stream end, free it, and only
// then unblock.
TEST_F(Playback, FreeingAStreamCancelsItsQueuedSync) {
    initDummy();
    // `blocker` holds the sync thread while `ended` reaches its end, so the sync of `ended`
    // is still queued when we free it.
    Made blocker = makeCounter(0.05);
    Made ended = makeCounter(0.1);
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    } gate;
    // Occupies the sync thread until the gate opens. The 5 s limit keeps a failed test from
    // blocking it for good, yet must outlast the playing of the 0.1 s stream, or its sync could
    // run before the free.
    auto hold = [](HSYNC, DWORD, DWORD, void* user) {
        auto& g = *static_cast<Gate*>(user);
        std::unique_lock lock(g.mutex);
        g.entered = true;
        g.changed.notify_all();
        g.changed.wait_for(lock, std::chrono::seconds(5), [&] { return g.open; });
    };
    SyncLog log;
    ASSERT_NE(BASS_ChannelSetSync(blocker.handle, BASS_SYNC_END, 0, hold, &gate), 0u);
    ASSERT_NE(BASS_ChannelSetSync(ended.handle, BASS_SYNC_END, 0, logSync, &log), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(blocker.handle, 0));
    {
        // The second stream may start only once the callback is known to be inside; otherwise its
        // sync might not have to queue.
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(
            gate.changed.wait_for(lock, std::chrono::seconds(3), [&] { return gate.entered; }));
    }
    ASSERT_TRUE(BASS_ChannelPlay(ended.handle, 0));
    ASSERT_TRUE(waitStopped(ended.handle));
    EXPECT_TRUE(BASS_StreamFree(ended.handle));
    {
        // Set under the mutex so the callback cannot check the flag, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    // Gives the released sync thread time to deliver a sync that was not cancelled.
    sleepMs(200);
    EXPECT_EQ(log.count(), 0);
    BASS_StreamFree(blocker.handle);
}

// Pauses a stream partway, resumes it, and then looks in the recorded output for the gap and for
// the frame that follows it.
TEST_F(Playback, PauseAndResumeKeepThePosition) {
    initDisk();
    Made stream = makeCounter(0.8);
    const int frameBytes = stream.channel->format().bytesPerFrame();
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
    sleepMs(200);
    ASSERT_TRUE(BASS_ChannelPause(stream.handle));
    const QWORD paused = BASS_ChannelGetPosition(stream.handle);
    EXPECT_GT(paused, 0u);
    sleepMs(250);
    EXPECT_EQ(BASS_ChannelIsActive(stream.handle), BASS_ACTIVE_PAUSED);
    EXPECT_EQ(BASS_ChannelGetPosition(stream.handle), paused);
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
    EXPECT_EQ(BASS_ChannelIsActive(stream.handle), BASS_ACTIVE_PLAYING);
    ASSERT_TRUE(waitStopped(stream.handle));
    const Output out = finish();

    // Every frame heard once, in order, with a silent gap where it was paused; the reported
    // position at the pause is exactly what had been played.
    const std::vector<HeardRun> runs = counterRuns(out);
    // counterRuns skips silence and extends a run only with the very next source frame, so a lost
    // or repeated frame at the pause would start a second run.
    ASSERT_EQ(runs.size(), 1u);
    // 0.8 s is 35280 frames, so the last index is 35279. HeardRun's comparison ignores the third
    // member.
    EXPECT_EQ(runs[0], (HeardRun{0, static_cast<int64_t>(0.8 * kRate) - 1, 0}));
    size_t gapStart = 0;
    size_t gapFrames = 0;
    // Finds the longest silence between heard frames. A silence is measured only when a heard
    // frame ends it, so the tail after the stream does not count. If 3 silent frames precede a
    // heard frame at 10, gapFrames is 3 and gapStart is 7, and their sum is the first frame after
    // the gap.
    for (size_t i = runs[0].at, silent = 0; i < out.frames(); ++i) {
        if (counterIndex(out, i) >= 0) {
            if (silent > gapFrames) {
                gapFrames = silent;
                gapStart = i - silent;
            }
            silent = 0;
        } else {
            ++silent;
        }
    }
    EXPECT_GT(gapFrames, kFramesIn100Ms);
    // A byte position of 8 * n means frames 0 to n - 1 were played, so the first frame after the
    // gap must be n. A position that included audio fetched ahead but not yet output would fail
    // here.
    EXPECT_EQ(counterIndex(out, gapStart + gapFrames), static_cast<int64_t>(paused / frameBytes));
    BASS_StreamFree(stream.handle);
}

TEST_F(Playback, StopThenPlayResumesOrRestarts) {
    initDisk();
    Made stream = makeCounter(0.6);
    const int frameBytes = stream.channel->format().bytesPerFrame();
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
    sleepMs(150);
    ASSERT_TRUE(BASS_ChannelStop(stream.handle));
    EXPECT_EQ(BASS_ChannelIsActive(stream.handle), BASS_ACTIVE_STOPPED);
    const QWORD stoppedAt = BASS_ChannelGetPosition(stream.handle);
    sleepMs(100);
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));  // resumes where it stopped
    sleepMs(150);
    ASSERT_TRUE(BASS_ChannelStop(stream.handle));
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 1));  // from the start
    // Only a bound, since the device may already have played a little: 4410 frames of 8 bytes, or
    // 35280 bytes.
    EXPECT_LT(BASS_ChannelGetPosition(stream.handle), kFramesIn100Ms * frameBytes);
    ASSERT_TRUE(waitStopped(stream.handle));
    const Output out = finish();

    const int64_t last = static_cast<int64_t>(0.6 * kRate) - 1;
    const std::vector<HeardRun> runs = counterRuns(out);
    // The resume joins the first run because its first frame directly follows the last one heard;
    // only the restart from 0 begins a new run.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first, 0);
    // Going past stoppedAt proves that the resumed part was heard, and staying below last shows
    // that the second stop came before the end.
    EXPECT_GT(runs[0].last, static_cast<int64_t>(stoppedAt / frameBytes));
    EXPECT_LT(runs[0].last, last);
    EXPECT_EQ(runs[1], (HeardRun{0, last, 0}));
    BASS_StreamFree(stream.handle);
}

TEST_F(Playback, SeekWhilePlayingIsHeardAtOnceWithoutStaleAudio) {
    initDisk();
    Made stream = makeCounter(2.0);
    const int frameBytes = stream.channel->format().bytesPerFrame();
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));

    // A jump forward, then one back to before anything heard so far.
    const std::vector<int64_t> targets = {static_cast<int64_t>(1.5 * kRate), kRate / 20};
    std::vector<size_t> marks;
    // The first target leaves 0.5 s of the 2 s stream, so the 250 ms wait before the next step
    // does not reach its end.
    for (int64_t target : targets) {
        sleepMs(250);
        // Taken before the seek, so the new run cannot rightly begin earlier in the output than
        // this.
        marks.push_back(framesWritten(disk_));
        ASSERT_TRUE(BASS_ChannelSetPosition(stream.handle, target * frameBytes));
        const QWORD now = BASS_ChannelGetPosition(stream.handle);
        // A range, because playback continues between the seek and this query.
        EXPECT_GE(now, static_cast<QWORD>(target * frameBytes));
        EXPECT_LT(now, static_cast<QWORD>((target + kFramesIn100Ms) * frameBytes));
    }
    sleepMs(250);
    ASSERT_TRUE(BASS_ChannelStop(stream.handle));
    const Output out = finish();

    const std::vector<HeardRun> runs = counterRuns(out);
    // One run from the start and one per seek. Old audio surfacing after a jump would add further
    // runs.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 0);
    for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(i);
        // Each run after a seek starts exactly at the target, and goes on until the next one.
        EXPECT_EQ(runs[i + 1].first, targets[i]);
        EXPECT_GT(runs[i + 1].last - runs[i + 1].first, static_cast<int64_t>(kFramesIn100Ms));
        EXPECT_GE(runs[i + 1].at, marks[i]);
        // Limits the delay to 4410 output frames. Both values are unsigned, so a run before the
        // mark would wrap to a huge number and fail here too.
        EXPECT_LT(runs[i + 1].at - marks[i], kFramesIn100Ms);
    }
    BASS_StreamFree(stream.handle);
}

TEST_F(Playback, VolumeAndPanScaleTheOutput) {
    // The last two members are the expected gain of each side. Pan lowers only the side it moves
    // away from: pan 50 at volume 100 leaves right at 1 and halves left.
    struct Case {
        int volume;
        int pan;
        float left;
        float right;
    };
    const Case cases[] = {
        {100, -101, 1.0f, 1.0f},  // pan left unchanged: centred
        {50, 0, 0.5f, 0.5f},     {0, 0, 0.0f, 0.0f}, {100, -100, 1.0f, 0.0f}, {100, 50, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        // Each case opens the device afresh on a removed file, so the recording holds that case
        // alone.
        initDisk();
        Made stream = makeCounter(0.3);
        // Set before playing, so the new gain has to apply from the very first frame; the loop
        // below allows no ramp.
        ASSERT_TRUE(BASS_ChannelSetAttributes(stream.handle, -1, c.volume, c.pan));
        ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
        ASSERT_TRUE(waitStopped(stream.handle));
        const Output out = finish();
        ASSERT_GT(out.frames(), static_cast<size_t>(0.3 * kRate));

        // Find where it started from the louder side; then every frame is the counter scaled.
        size_t start = 0;
        // The device may write silence before the stream begins. The bound is tested first because
        // a silent case runs to the end of the samples.
        while (start < out.frames() && out.left(start) == 0.0f && out.right(start) == 0.0f) {
            ++start;
        }
        if (c.left == 0.0f && c.right == 0.0f) {
            EXPECT_EQ(start, out.frames()) << "volume 0 must be silent";
            BASS_StreamFree(stream.handle);
            continue;
        }
        const size_t frames = static_cast<size_t>(0.3 * kRate);
        ASSERT_LE(start + frames, out.frames());
        size_t wrong = 0;
        for (size_t i = 0; i < frames; ++i) {
            // Exact comparison works because the counter values are exact in float and the gains
            // are 0, 0.5 or 1. A muted right side gives -0.0, which equals 0. Mismatches are
            // summed so a fault yields one failure, not thousands.
            wrong += out.left(start + i) != counterValue(i, 0) * c.left ||
                     out.right(start + i) != counterValue(i, 1) * c.right;
        }
        EXPECT_EQ(wrong, 0u);
        BASS_StreamFree(stream.handle);
    }
}

TEST_F(Playback, VolumeChangeWhilePlayingGlidesWithin100Ms) {
    initDisk();
    // With a constant source, each output sample shows the gain directly, so the glide can be read
    // off the recording.
    Made stream = makeConstant(1.5, 0.5f);
    ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
    sleepMs(300);
    // Output written before the change; the frame just below this mark must still be at full
    // level.
    const size_t mark = framesWritten(disk_);
    ASSERT_TRUE(BASS_ChannelSetAttributes(stream.handle, -1, 0, -101));
    sleepMs(300);
    const Output out = finish();

    size_t start = 0;
    while (start < out.frames() && out.left(start) == 0.0f) {
        ++start;
    }
    // Sound must have begun before the change, and enough must follow it, or the checks in the
    // loop would prove little.
    ASSERT_LT(start, mark);
    ASSERT_GT(out.frames(), mark + kFramesIn100Ms);
    float previous = 0.5f;
    float largestStep = 0.0f;
    // The level may fall or stay but never rise, and must be zero from 4410 frames after the mark.
    for (size_t i = start; i < out.frames(); ++i) {
        EXPECT_LE(out.left(i), previous) << "frame " << i;
        largestStep = std::max(largestStep, previous - out.left(i));
        previous = out.left(i);
        if (i >= mark + kFramesIn100Ms) {
            EXPECT_EQ(out.left(i), 0.0f) << "frame " << i;
        }
    }
    EXPECT_EQ(out.left(mark > 0 ? mark - 1 : 0), 0.5f);
    // A jump from 0.5 to 0 would click; a glide over a device buffer moves in tiny steps.
    EXPECT_LT(largestStep, 0.01f);
    BASS_StreamFree(stream.handle);
}

// Covers mono, stereo and six channels, both sample types, and rates below, at and above the
// device's, judging the recording by length, level and pitch.
TEST_F(Playback, AnyRateAndChannelCountPlaysAtItsPitchAndLength) {
    struct Case {
        int rate;
        int channels;
        SampleType sample;
    };
    const Case cases[] = {
        {22050, 1, SampleType::S16},   {48000, 2, SampleType::Float}, {8000, 2, SampleType::S16},
        {44100, 1, SampleType::Float}, {96000, 6, SampleType::Float},
    };
    constexpr double kSeconds = 0.5;
    constexpr double kFrequency = 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        initDisk();
        Made stream =
            makeChannel({c.rate, c.channels, c.sample}, kSeconds,
                        [&](int64_t frame, int) { return sine(frame, c.rate, kFrequency); });
        ASSERT_TRUE(BASS_ChannelPlay(stream.handle, 0));
        ASSERT_TRUE(waitStopped(stream.handle));
        const Output out = finish();

        // Starting values that cross over: if nothing exceeds the threshold, first stays above
        // last or equal to it and the assertion stops the test.
        size_t first = out.frames();
        size_t last = 0;
        for (size_t i = 0; i < out.frames(); ++i) {
            if (std::max(std::abs(out.left(i)), std::abs(out.right(i))) > 1e-3f) {
                first = std::min(first, i);
                last = i;
            }
        }
        ASSERT_LT(first, last);
        // Allows 5 ms, about 220 frames, around the expected 22050.
        EXPECT_NEAR(static_cast<double>(last - first + 1) / kRate, kSeconds, 0.005);
        // Away from the abrupt start and end (where a resampler rings), no channel mix may
        // raise the level: the downmix must not clip where the source did not.
        float peak = 0.0f;
        // Leaves out 882 frames, 20 ms, at each end. The bound adds to i instead of subtracting
        // from last, so a short recording cannot wrap the unsigned value.
        for (size_t i = first + kFramesIn100Ms / 5; i + kFramesIn100Ms / 5 < last; ++i) {
            peak = std::max({peak, std::abs(out.left(i)), std::abs(out.right(i))});
        }
        EXPECT_LE(peak, 0.5f + 2e-3f);
        for (int side = 0; side < 2; ++side) {
            const std::vector<float> heard = out.channel(side, first, last + 1);
            // A source rate that was ignored would show here: 22050 Hz audio played as 44100 Hz
            // would sound at 2000 Hz.
            EXPECT_NEAR(fixtures::dominantFrequency(heard, kRate), kFrequency, 1.0);
            // With one or two channels each side keeps the sine's own RMS, about 0.354. For six
            // the level depends on the mix weights, so only a lower bound is checked.
            if (c.channels <= 2) {
                EXPECT_NEAR(fixtures::rms(heard), 0.5 / std::sqrt(2.0), 0.01);
            } else {
                EXPECT_GT(fixtures::rms(heard), 0.15);
            }
        }
        BASS_StreamFree(stream.handle);
    }
}

TEST_F(Playback, TwoStreamsPlayingAreSummed) {
    initDisk();
    Made a = makeConstant(0.5, 0.25f);
    Made b = makeConstant(0.5, 0.125f);
    ASSERT_TRUE(BASS_ChannelPlay(a.handle, 0));
    ASSERT_TRUE(BASS_ChannelPlay(b.handle, 0));
    ASSERT_TRUE(waitStopped(a.handle));
    ASSERT_TRUE(waitStopped(b.handle));
    const Output out = finish();

    size_t both = 0;
    size_t other = 0;
    for (size_t i = 0; i < out.frames(); ++i) {
        const float v = out.left(i);
        // 0.25, 0.125 and their sum are exact in float, so equality tells both streams together
        // from either one alone.
        both += v == 0.375f;
        other += v != 0.0f && v != 0.25f && v != 0.125f && v != 0.375f;
    }
    EXPECT_EQ(other, 0u);
    // 19845 of the 22050 frames must overlap, which leaves 50 ms for the two play calls to take
    // effect at different times.
    EXPECT_GT(both, static_cast<size_t>(0.45 * kRate));
    BASS_StreamFree(a.handle);
    BASS_StreamFree(b.handle);
}

// Freeing a playing stream stops it at once and lets go of it without racing the device
// thread (the signal channel counts reads during or after its release; ThreadSanitizer sees
// the rest). Resampled and direct streams, freed at varying points of a device buffer.
TEST_F(Playback, FreeingPlayingStreamsRepeatedlyNeverRacesTheDevice) {
    initDummy();
    // Plays throughout, so the device always has another stream to mix while the others are freed.
    Made keeps = makeCounter(5.0);
    ASSERT_TRUE(BASS_ChannelPlay(keeps.handle, 0));
    SyncLog log;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Even rounds use the device's own format and odd rounds one that must be converted.
        const Format format =
            i % 2 == 0 ? Format{kRate, 2, SampleType::Float} : Format{22050, 1, SampleType::S16};
        Made m =
            makeChannel(format, 1.0, [&](int64_t f, int) { return sine(f, format.rate, 440); });
        ASSERT_NE(BASS_ChannelSetSync(m.handle, BASS_SYNC_END, 0, logSync, &log), 0u);
        ASSERT_TRUE(BASS_ChannelPlay(m.handle, 0));
        // Sleeps 0 to 12 ms. As 13 is odd, each delay meets both formats: rounds 0 and 13 both
        // sleep 0 ms, one with each.
        sleepMs(i % 13);
        ASSERT_TRUE(BASS_StreamFree(m.handle));
        EXPECT_EQ(BASS_ChannelIsActive(m.handle), BASS_ACTIVE_STOPPED);
        // A stopped stream and a freed handle both report STOPPED; the error code tells them
        // apart.
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        // Checked with no wait: by the time BASS_StreamFree returns, the test's pointer must be
        // the last owner.
        EXPECT_EQ(m.channel.use_count(), 1) << "the device still holds the freed stream";
        EXPECT_EQ(m.channel->violations.load(), 0);
    }
    EXPECT_EQ(BASS_ChannelIsActive(keeps.handle), BASS_ACTIVE_PLAYING);
    // The 1 s streams are freed long before their end, so none of the 40 end syncs may fire.
    EXPECT_EQ(log.count(), 0);
    BASS_StreamFree(keeps.handle);
}

}  // namespace
