// Internal building blocks shared by every part of the audio library.
//
// Threads: a channel is created, read, seeked and freed by one caller's thread at a time (the
// program's user-interface thread for the preview, a batch worker for each conversion's chain);
// the output device's thread reads playing channels. Every channel carries a mutex that both
// take around read/seek/parameter changes. The registry has its own mutex, shared by every
// thread, and is never held while a channel's mutex is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio.h"

namespace quillon::audio {

enum class SampleType { S16, Float };

struct Format {
    int rate = 0;
    int channels = 0;
    SampleType sample = SampleType::S16;

    int bytesPerSample() const { return sample == SampleType::Float ? 4 : 2; }
    int bytesPerFrame() const { return bytesPerSample() * channels; }
};

// Anything a handle can name: channels, plug-ins, encoders, syncs.
class Object {
public:
    virtual ~Object() = default;
    // Called once when the handle is freed, before the registry lets go of the object.
    virtual void release() {}
};

// Receives whatever BASS_ChannelGetData pulls through the channel it is attached to.
class EncoderSink : public Object {
public:
    // data holds whole frames in `format`. Returns false once the encoder has failed.
    virtual bool consume(const void* data, size_t bytes, const Format& format) = 0;
    // Completes and closes the output. Returns false (and sets the error code) on failure.
    virtual bool finish() = 0;
    // Ends the output at once; any thread (see BASS_Encode_Abort).
    virtual void abort() {}
};

class Channel : public Object {
public:
    Channel(Format format, DWORD flags) : format_(format), flags_(flags) {}

    const Format& format() const { return format_; }
    DWORD flags() const { return flags_; }
    bool isDecode() const { return (flags_ & BASS_STREAM_DECODE) != 0; }

    // Fills up to `bytes` bytes (rounded down to whole frames); returns the count, 0 at the end.
    virtual int64_t read(void* buffer, int64_t bytes) = 0;
    // Length and position in bytes of this channel's format (for a tempo stream: file time).
    virtual QWORD length() const = 0;
    virtual QWORD position() const = 0;
    virtual bool seek(QWORD bytePos) = 0;
    virtual bool ended() const = 0;
    // Bits per sample as the source file holds them (BASS_CHANNELINFO's origres); 0 when there
    // is no such file or its codec is lossy.
    virtual int sourceBits() const { return 0; }
    // Why the last read delivered nothing, when it was no plain end (BASS_OK then).
    virtual int readError() const { return BASS_OK; }

    std::recursive_mutex& mutex() { return mutex_; }

    // Attached encoder, if any (guarded by mutex()).
    std::shared_ptr<EncoderSink> encoder;
    DWORD encoderHandle = 0;

    // Playback state of a non-decoding channel (BASS_ACTIVE_*), kept by the output device.
    std::atomic<DWORD> playState{BASS_ACTIVE_STOPPED};
    // Playback attributes (BASS_ChannelSetAttributes): linear gain 0..1, balance -1..1.
    std::atomic<float> volume{1.0f};
    std::atomic<float> pan{0.0f};
    // Counts seeks (guarded by mutex()), so that the output device drops audio it converted
    // before a seek instead of playing it.
    uint64_t seekCount = 0;
    // Passes of a loop that reached the channel's output (tempo streams; written under mutex()),
    // so that the output device can call the channel's loop syncs.
    std::atomic<uint64_t> loopPasses{0};

private:
    Format format_;
    DWORD flags_;
    std::recursive_mutex mutex_;
};

// Handle registry. Handles count up and are never issued twice.
class Registry {
public:
    static DWORD add(std::shared_ptr<Object> object);
    static std::shared_ptr<Object> find(DWORD handle);
    // Removes the handle and returns its object (null when unknown); does not call release().
    static std::shared_ptr<Object> remove(DWORD handle);
    // How many handles are held: what tests use to see that nothing is left open.
    static size_t count();

    template <class T>
    static std::shared_ptr<T> get(DWORD handle) {
        return std::dynamic_pointer_cast<T>(find(handle));
    }
};

// The calling thread's error code.
int lastError();
// Sets the calling thread's error code; the detail text is cleared.
void setError(int code);
// Sets the error code with a detail text for BASS_ErrorGetText.
void setError(int code, const std::string& detail);

// Looks up a channel; sets BASS_ERROR_HANDLE and returns null when there is none.
std::shared_ptr<Channel> channelOrError(DWORD handle);

// Frees a handle: removes it and runs release(). Returns false when it was unknown.
// A channel's attached encoder is stopped first, so its output ends complete and closed.
bool freeHandle(DWORD handle);

// Output device side of freeing (Device.cpp): stops playback of the object and cancels its
// syncs; once it returns the device thread no longer touches the object. Called by freeHandle
// before release().
void forgetPlayback(DWORD handle, Object& object);

// Detaches the channel's encoder and finishes its output. False (error code set) when there
// was none (BASS_ERROR_HANDLE) or the output failed.
bool stopEncoder(Channel& channel);

}  // namespace quillon::audio
