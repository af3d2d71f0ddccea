// End-of-playback syncs and the thread that calls them (see the notes at the top of
// Device.cpp for how it fits with the device thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Channel.h"

namespace quillon::audio {

class SyncDispatcher {
public:
    // Starts the thread that calls syncs. Called by BASS_Init.
    void start();
    // Drops events not yet dispatched and ends the thread; waits for a sync that is running,
    // except when called from a sync itself. Called by BASS_Free.
    void stop();

    // Registers a sync of `channel` for events of `type` and returns its handle.
    HSYNC add(DWORD channel, DWORD type, SYNCPROC* proc, void* user);
    // The device thread reports an event of `type` (BASS_SYNC_END, BASS_SYNC_LOOP) on
    // `channel`: queues a call, with `data`, of every sync of that type the channel has now.
    // Never blocks on a sync.
    void channelEvent(DWORD channel, DWORD type, DWORD data = 0);
    // The channel is being freed: its syncs go away and calls not yet started are cancelled.
    void forgetChannel(DWORD channel);
    // A single sync handle is being freed.
    void forgetSync(HSYNC sync);

private:
    struct Entry {
        HSYNC sync;
        DWORD channel;
        DWORD type;
        SYNCPROC* proc;
        void* user;
    };
    struct Event {
        DWORD channel;
        DWORD data;
        std::vector<HSYNC> syncs;  // the channel's syncs of the event's type when it happened
    };

    void run(uint64_t generation);
    const Entry* findLocked(HSYNC sync) const;

    std::mutex mutex_;  // guards everything below; never held while a sync runs
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    std::deque<Event> queue_;
    bool running_ = false;
    uint64_t generation_ = 0;  // bumped by start and stop; a thread serves one generation
    std::thread thread_;
};

}  // namespace quillon::audio
