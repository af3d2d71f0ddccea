// Handles, error codes and the channel operations common to every kind of stream.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Channel.h"
#include "audio.h"

namespace quillon::audio {

namespace {

thread_local int tlsError = BASS_OK;
// Thread-local like the code, so one thread's failure never overwrites what another is about to
// read.
thread_local std::string tlsErrorText;

struct Table {
    std::mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<Object>> objects;
    // Handles start at 1 because 0 is what the calls that return a handle give back on failure.
    DWORD next = 1;
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

// Clears the detail text too, so text from an earlier failure is never read together with a newer
// code.
void setError(int code) {
    tlsError = code;
    tlsErrorText.clear();
}

void setError(int code, const std::string& detail) {
    tlsError = code;
    tlsErrorText = detail;
}

int lastError() {
    return tlsError;
}

DWORD Registry::add(std::shared_ptr<Object> object) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    DWORD handle = t.next++;
    // After the highest DWORD the counter wraps to 0, which is skipped to keep it from becoming a
    // handle.
    if (t.next == 0) {
        t.next = 1;
    }
    t.objects.emplace(handle, std::move(object));
    return handle;
}

// Returns a shared reference taken under the table's lock, so the object outlives a concurrent
// remove() for as long as the caller keeps it.
std::shared_ptr<Object> Registry::find(DWORD handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

size_t Registry::count() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.objects.size();
}

// Hands the table's reference to the caller, so if it is the last one the destructor runs after
// the table's lock is released. When two threads remove the same handle, one gets the object and
// the other null.
std::shared_ptr<Object> Registry::remove(DWORD handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) {
        return nullptr;
    }
    auto object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

// Sets an error only on failure; on success the caller has to set BASS_OK itself.
std::shared_ptr<Channel> channelOrError(DWORD handle) {
    auto channel = Registry::get<Channel>(handle);
    if (!channel) {
        setError(BASS_ERROR_HANDLE);
    }
    return channel;
}

// Takes the handle out of the registry first, so new lookups fail and a second free gets
// BASS_ERROR_HANDLE. Playback is dropped next, then the encoder is finished, and release() comes
// last. References held elsewhere can still keep the object alive after this.
bool freeHandle(DWORD handle) {
    auto object = Registry::remove(handle);
    if (!object) {
        setError(BASS_ERROR_HANDLE);
        return false;
    }
    forgetPlayback(handle, *object);
    if (auto channel = std::dynamic_pointer_cast<Channel>(object)) {
        stopEncoder(*channel);
    }
    object->release();
    // Needed even on the plain path: stopEncoder() sets BASS_ERROR_HANDLE when the channel had no
    // encoder.
    setError(BASS_OK);
    return true;
}

}  // namespace quillon::audio

using namespace quillon::audio;

int BASS_ErrorGetCode() {
    return lastError();
}

// The pointer refers to this thread's string, so it is good only until the next call on the thread
// that sets an error; copy the text to keep it.
const char* BASS_ErrorGetText() {
    return tlsErrorText.c_str();
}

BOOL BASS_StreamFree(HSTREAM handle) {
    return freeHandle(handle) ? 1 : 0;
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    constexpr DWORD kFailed = static_cast<DWORD>(-1);
    auto channel = channelOrError(handle);
    if (!channel) {
        return kFailed;
    }
    // Channels that are not decoding ones are read by the device thread through their voice, so a
    // read here would take audio away from playback.
    if (!channel->isDecode()) {
        setError(BASS_ERROR_NOTAVAIL);
        return kFailed;
    }
    if (buffer == nullptr) {
        setError(BASS_ERROR_ILLPARAM);
        return kFailed;
    }
    // Held across both the read and consume(), so the encoder receives blocks in the order they
    // were decoded and cannot be detached between the two.
    std::lock_guard lock(channel->mutex());
    int64_t got = channel->read(buffer, length);
    // A short read counts as success. Only when nothing was read is the decoder's own error
    // reported, or BASS_ERROR_ENDED if it has none.
    if (got <= 0) {
        const int error = channel->readError();
        setError(error != BASS_OK ? error : BASS_ERROR_ENDED);
        return kFailed;
    }
    if (channel->encoder) {
        // An encoder that failed keeps the stream readable; the failure is reported on stop.
        channel->encoder->consume(buffer, static_cast<size_t>(got), channel->format());
    }
    setError(BASS_OK);
    return static_cast<DWORD>(got);
}

// An unknown handle also gives BASS_ACTIVE_STOPPED; the error code tells it apart from a channel
// that has ended. For a playable channel the atomic state is read without waiting for the
// channel's mutex.
DWORD BASS_ChannelIsActive(DWORD handle) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return BASS_ACTIVE_STOPPED;
    }
    setError(BASS_OK);
    if (channel->isDecode()) {
        std::lock_guard lock(channel->mutex());
        return channel->ended() ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_PLAYING;
    }
    return channel->playState.load();
}

BOOL BASS_ChannelLock(DWORD handle, BOOL lock) {
    // The locks this thread holds, and the channels with them: a channel locked stays alive, and
    // its lock can be let go of after the handle was freed.
    thread_local std::vector<std::pair<DWORD, std::shared_ptr<Channel>>> held;
    if (!lock) {
        // Searches from the newest entry, so repeated locks of one handle are undone last first. A
        // thread can release only what it locked itself.
        const auto it = std::find_if(held.rbegin(), held.rend(),
                                     [&](const auto& h) { return h.first == handle; });
        if (it == held.rend()) {
            setError(BASS_ERROR_NOTAVAIL);
            return 0;
        }
        // Keeps the channel alive past the erase: this may be the last reference, and the mutex
        // must not be destroyed before it is unlocked.
        const std::shared_ptr<Channel> channel = std::move(it->second);
        // A reverse iterator's base() is one element further on, hence the step first: for index
        // 1, it.base() is index 2 and next(it).base() is index 1.
        held.erase(std::next(it).base());
        channel->mutex().unlock();
        setError(BASS_OK);
        return 1;
    }
    auto channel = channelOrError(handle);
    if (!channel) {
        return 0;
    }
    channel->mutex().lock();
    held.emplace_back(handle, std::move(channel));
    setError(BASS_OK);
    return 1;
}

QWORD BASS_ChannelGetLength(DWORD handle) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return static_cast<QWORD>(-1);
    }
    std::lock_guard lock(channel->mutex());
    setError(BASS_OK);
    return channel->length();
}

QWORD BASS_ChannelGetPosition(DWORD handle) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return static_cast<QWORD>(-1);
    }
    std::lock_guard lock(channel->mutex());
    setError(BASS_OK);
    return channel->position();
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return 0;
    }
    std::lock_guard lock(channel->mutex());
    const int frame = channel->format().bytesPerFrame();
    // Rounds down to a whole frame so that channels stay aligned: with 4-byte frames, 1003 becomes
    // 1000.
    pos -= pos % static_cast<QWORD>(frame);
    if (!channel->seek(pos)) {
        setError(BASS_ERROR_POSITION);
        return 0;
    }
    // Counted only after a successful seek and still under the mutex, so a voice notices the jump
    // and drops audio it converted earlier.
    ++channel->seekCount;
    setError(BASS_OK);
    return 1;
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return -1.0;
    }
    setError(BASS_OK);
    const Format& f = channel->format();
    // The integer division drops a partial frame first: at 44100 Hz with 4-byte frames, 176403
    // bytes are 44100 frames, exactly 1.0 second.
    return static_cast<double>(pos / static_cast<QWORD>(f.bytesPerFrame())) / f.rate;
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return static_cast<QWORD>(-1);
    }
    // Written as a negation so that NaN is refused along with negative times.
    if (!(pos >= 0.0)) {
        setError(BASS_ERROR_ILLPARAM);
        return static_cast<QWORD>(-1);
    }
    setError(BASS_OK);
    const Format& f = channel->format();
    // Rounds down to frames before multiplying, so the result is always frame-aligned: 0.0015 s at
    // 44100 Hz is 66.15, so 66 frames, or 264 bytes when a frame has 4.
    return static_cast<QWORD>(std::floor(pos * f.rate)) * static_cast<QWORD>(f.bytesPerFrame());
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return 0;
    }
    if (info == nullptr) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    info->freq = static_cast<DWORD>(channel->format().rate);
    info->chans = static_cast<DWORD>(channel->format().channels);
    info->flags = channel->flags();
    {
        std::lock_guard lock(channel->mutex());
        info->origres = static_cast<DWORD>(channel->sourceBits());
    }
    setError(BASS_OK);
    return 1;
}
