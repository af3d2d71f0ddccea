// The output device: playback of non-decoding channels through SDL2, and end syncs.
//
// Threads
// - Caller thread (the program's user-interface thread): BASS_Init/Free, Play/Pause/Stop,
//   SetAttributes, SetSync, and freeing or seeking channels (Core.cpp).
// - Device thread (SDL's audio thread): mixCallback fills each device buffer; it reads every
//   playing channel through its Voice, under the channel's mutex.
// - Sync thread (SyncDispatcher): calls end and loop syncs, holding no lock of the library.
//
// Locks, always taken in this order, never the other way round:
//   Device::mutex  ->  Channel::mutex()  ->  SyncDispatcher's mutex  ->  the registry's mutex
// - Device::mutex guards the voice list, each Voice and the open device. The device thread
//   holds it for one buffer's mix (a few hundred microseconds), so a caller waits at most that
//   long. A caller that removes a voice under it (Stop, BASS_StreamFree through forgetPlayback,
//   BASS_Free) knows the device thread is not inside that channel and never will be again,
//   so freeing a playing stream cannot race the device thread.
// - Channel::mutex() guards the channel's decoder state and seekCount; the device thread takes
//   it only while reading. Seeking bumps seekCount, and the voice drops what it converted
//   before, so no audio from before a seek is heard after it.
// - The sync thread takes its own mutex only to pick the next call and lets go of it before
//   calling, so a sync may call any function here. The device thread queues an end there and
//   never waits for a sync. Freeing a channel removes its syncs and queued calls; a call that
//   has already started runs to its end.
// - volume, pan and playState are atomics on the channel: written by callers, read by the
//   device thread without a lock (playState is written under Device::mutex).
#include <SDL2/SDL.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Channel.h"
#include "Syncs.h"
#include "Voice.h"

namespace quillon::audio {

namespace {

// 512 frames at 44100 Hz is 11.6 ms a buffer, so volume, seeks and tempo changes are heard
// well within 100 ms.
constexpr Uint16 kBufferFrames = 512;
constexpr int kDefaultRate = 44100;

struct Device {
    std::mutex lifecycle;  // serialises BASS_Init and BASS_Free; taken before `mutex`
    std::mutex mutex;
    SDL_AudioDeviceID id = 0;
    int rate = 0;
    std::vector<std::unique_ptr<Voice>> voices;
    SyncDispatcher syncs;
};

// Never destroyed: SDL's thread or the sync thread may still run while the process exits.
Device& device() {
    static Device* d = new Device;
    return *d;
}

void mixCallback(void* userdata, Uint8* stream, int length) {
    auto& d = *static_cast<Device*>(userdata);
    auto* out = reinterpret_cast<float*>(stream);
    const int frames = length / static_cast<int>(2 * sizeof(float));
    std::fill(out, out + 2 * frames, 0.0f);

    std::lock_guard lock(d.mutex);
    for (auto it = d.voices.begin(); it != d.voices.end();) {
        Voice& voice = **it;
        if (voice.paused) {
            ++it;
            continue;
        }
        const bool goesOn = voice.mixInto(out, frames);
        if (const uint64_t passes = voice.newLoopPasses()) {
            d.syncs.channelEvent(voice.handle(), BASS_SYNC_LOOP, static_cast<DWORD>(passes));
        }
        if (goesOn) {
            ++it;
            continue;
        }
        voice.channel().playState = BASS_ACTIVE_STOPPED;
        d.syncs.channelEvent(voice.handle(), BASS_SYNC_END);
        it = d.voices.erase(it);
    }
    for (int i = 0; i < 2 * frames; ++i) {
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }
}

// Caller holds d.mutex.
Voice* findVoice(Device& d, DWORD handle) {
    for (auto& voice : d.voices) {
        if (voice->handle() == handle) {
            return voice.get();
        }
    }
    return nullptr;
}

// Caller holds d.mutex.
void removeVoice(Device& d, DWORD handle) {
    std::erase_if(d.voices, [&](const std::unique_ptr<Voice>& voice) {
        if (voice->handle() != handle) {
            return false;
        }
        voice->channel().playState = BASS_ACTIVE_STOPPED;
        return true;
    });
}

// A channel that can be played, or null with the error code set.
std::shared_ptr<Channel> playableChannel(DWORD handle) {
    auto channel = channelOrError(handle);
    if (channel && channel->isDecode()) {
        setError(BASS_ERROR_DECODE);
        return nullptr;
    }
    return channel;
}

// The device locked for a playback call; not locked (BASS_ERROR_INIT set) when it is not open.
std::unique_lock<std::mutex> lockOpenDevice(Device& d) {
    std::unique_lock lock(d.mutex);
    if (d.id == 0) {
        setError(BASS_ERROR_INIT);
        lock.unlock();
    }
    return lock;
}

}  // namespace

void forgetPlayback(DWORD handle, Object& object) {
    Device& d = device();
    if (auto* channel = dynamic_cast<Channel*>(&object)) {
        if (!channel->isDecode()) {
            std::lock_guard lock(d.mutex);
            removeVoice(d, handle);
        }
        d.syncs.forgetChannel(handle);
    } else {
        d.syncs.forgetSync(handle);
    }
}

}  // namespace quillon::audio

using namespace quillon::audio;

BOOL BASS_Init(int deviceNumber, DWORD freq, DWORD, void*, const void*) {
    Device& d = device();
    std::lock_guard life(d.lifecycle);
    if (d.id != 0) {
        setError(BASS_ERROR_ALREADY);
        return 0;
    }
    // -1 is the default output and 1 the first (which is the default too).
    if (deviceNumber != -1 && deviceNumber != 1) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    const int rate = freq == 0 ? kDefaultRate : static_cast<int>(freq);
    if (rate < 8000 || rate > 192000) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    // SDL's audio brings in its event subsystem, which would otherwise take over SIGINT and
    // SIGTERM and turn them into an event nobody reads: the program could not be stopped.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        setError(BASS_ERROR_DRIVER);
        return 0;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBufferFrames;
    want.callback = mixCallback;
    want.userdata = &d;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes, we always mix this.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        setError(BASS_ERROR_DRIVER);
        return 0;
    }
    {
        std::lock_guard lock(d.mutex);
        d.id = id;
        d.rate = rate;
    }
    d.syncs.start();
    SDL_PauseAudioDevice(id, 0);
    setError(BASS_OK);
    return 1;
}

BOOL BASS_Free() {
    Device& d = device();
    std::lock_guard life(d.lifecycle);
    if (d.id == 0) {
        setError(BASS_ERROR_INIT);
        return 0;
    }
    // Closing waits for the device thread, which takes d.mutex: so not under it.
    SDL_CloseAudioDevice(d.id);
    {
        std::lock_guard lock(d.mutex);
        for (auto& voice : d.voices) {
            voice->channel().playState = BASS_ACTIVE_STOPPED;
        }
        d.voices.clear();
        d.id = 0;
    }
    d.syncs.stop();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setError(BASS_OK);
    return 1;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    auto channel = playableChannel(handle);
    if (!channel) {
        return 0;
    }
    Device& d = device();
    const auto lock = lockOpenDevice(d);
    if (!lock) {
        return 0;
    }
    if (restart) {
        std::lock_guard channelLock(channel->mutex());
        if (!channel->seek(0)) {
            setError(BASS_ERROR_POSITION);
            return 0;
        }
        ++channel->seekCount;
    }
    if (Voice* voice = findVoice(d, handle)) {
        voice->paused = false;
    } else {
        auto fresh = std::make_unique<Voice>(handle, channel, d.rate);
        if (!fresh->init()) {
            setError(BASS_ERROR_FORMAT);
            return 0;
        }
        d.voices.push_back(std::move(fresh));
    }
    channel->playState = BASS_ACTIVE_PLAYING;
    setError(BASS_OK);
    return 1;
}

BOOL BASS_ChannelPause(DWORD handle) {
    auto channel = playableChannel(handle);
    if (!channel) {
        return 0;
    }
    Device& d = device();
    const auto lock = lockOpenDevice(d);
    if (!lock) {
        return 0;
    }
    Voice* voice = findVoice(d, handle);
    if (voice == nullptr) {
        setError(BASS_ERROR_NOPLAY);
        return 0;
    }
    if (voice->paused) {
        setError(BASS_ERROR_ALREADY);
        return 0;
    }
    voice->paused = true;
    channel->playState = BASS_ACTIVE_PAUSED;
    setError(BASS_OK);
    return 1;
}

BOOL BASS_ChannelStop(DWORD handle) {
    auto channel = playableChannel(handle);
    if (!channel) {
        return 0;
    }
    Device& d = device();
    const auto lock = lockOpenDevice(d);
    if (!lock) {
        return 0;
    }
    removeVoice(d, handle);
    setError(BASS_OK);
    return 1;
}

BOOL BASS_ChannelSetAttributes(DWORD handle, int freq, int volume, int pan) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return 0;
    }
    // Playing at another rate is not offered: only "leave" (-1) and "original" (0).
    if (freq != -1 && freq != 0) {
        setError(BASS_ERROR_NOTAVAIL);
        return 0;
    }
    if ((volume != -1 && (volume < 0 || volume > 100)) ||
        (pan != -101 && (pan < -100 || pan > 100))) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    if (volume != -1) {
        channel->volume = static_cast<float>(volume) / 100.0f;
    }
    if (pan != -101) {
        channel->pan = static_cast<float>(pan) / 100.0f;
    }
    setError(BASS_OK);
    return 1;
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD, SYNCPROC* proc, void* user) {
    auto channel = playableChannel(handle);
    if (!channel) {
        return 0;
    }
    if (type != BASS_SYNC_END && type != BASS_SYNC_LOOP) {
        setError(BASS_ERROR_ILLTYPE);
        return 0;
    }
    if (proc == nullptr) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    const HSYNC sync = device().syncs.add(handle, type, proc, user);
    setError(BASS_OK);
    return sync;
}
