#include "Syncs.h"

#include <algorithm>

namespace quillon::audio {

namespace {

// Gives a sync its own handle, so that handles of every kind stay unique.
class SyncObject : public Object {};

}  // namespace

void SyncDispatcher::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        return;
    }
    running_ = true;
    thread_ = std::thread([this, generation = ++generation_] { run(generation); });
}

void SyncDispatcher::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ++generation_;
        queue_.clear();
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stopped from inside a sync: the loop ends once the sync returns
    } else {
        thread.join();
    }
}

HSYNC SyncDispatcher::add(DWORD channel, DWORD type, SYNCPROC* proc, void* user) {
    const HSYNC sync = Registry::add(std::make_shared<SyncObject>());
    std::lock_guard lock(mutex_);
    entries_.push_back({sync, channel, type, proc, user});
    return sync;
}

void SyncDispatcher::channelEvent(DWORD channel, DWORD type, DWORD data) {
    std::lock_guard lock(mutex_);
    Event event{channel, data, {}};
    for (const Entry& e : entries_) {
        if (e.channel == channel && e.type == type) {
            event.syncs.push_back(e.sync);
        }
    }
    if (event.syncs.empty() || !running_) {
        return;
    }
    queue_.push_back(std::move(event));
    wake_.notify_one();
}

void SyncDispatcher::forgetChannel(DWORD channel) {
    std::vector<HSYNC> gone;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_) {
            if (e.channel == channel) {
                gone.push_back(e.sync);
            }
        }
        std::erase_if(entries_, [&](const Entry& e) { return e.channel == channel; });
        std::erase_if(queue_, [&](const Event& e) { return e.channel == channel; });
    }
    // Outside our lock: the registry's lock is never taken while holding ours.
    for (HSYNC sync : gone) {
        Registry::remove(sync);
    }
}

void SyncDispatcher::forgetSync(HSYNC sync) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.sync == sync; });
}

const SyncDispatcher::Entry* SyncDispatcher::findLocked(HSYNC sync) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.sync == sync; });
    return it == entries_.end() ? nullptr : &*it;
}

void SyncDispatcher::run(uint64_t generation) {
    std::unique_lock lock(mutex_);
    // A thread detached by a stop from inside a sync must not keep serving after a restart.
    auto stale = [&] { return generation_ != generation; };
    for (;;) {
        wake_.wait(lock, [&] { return stale() || !queue_.empty(); });
        if (stale()) {
            return;
        }
        Event event = std::move(queue_.front());
        queue_.pop_front();
        for (HSYNC sync : event.syncs) {
            // Looked up again right before the call: a sync freed meanwhile is not called.
            const Entry* entry = findLocked(sync);
            if (entry == nullptr || stale()) {
                continue;
            }
            const Entry call = *entry;
            lock.unlock();
            call.proc(call.sync, call.channel, event.data, call.user);
            lock.lock();
        }
    }
}

}  // namespace quillon::audio
