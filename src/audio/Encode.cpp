// BASS_Encode_Start / BASS_Encode_Stop, and what happens to an encoder when its stream goes.
#include "Encode.h"

#include <string>

#include "CommandLine.h"
#include "ExternalEncoder.h"
#include "WavFileWriter.h"

namespace quillon::audio {

bool stopEncoder(Channel& channel) {
    std::shared_ptr<EncoderSink> encoder;
    DWORD handle = 0;
    {
        std::lock_guard lock(channel.mutex());
        encoder = std::move(channel.encoder);
        channel.encoder.reset();
        handle = channel.encoderHandle;
        channel.encoderHandle = 0;
    }
    if (!encoder) {
        setError(BASS_ERROR_HANDLE);
        return false;
    }
    Registry::remove(handle);
    // Finished outside the channel's lock: waiting for an encoder program must not hold up
    // anyone reading the channel.
    return encoder->finish();
}

HENCODE attachEncoder(const std::shared_ptr<Channel>& channel,
                      std::shared_ptr<EncoderSink> output) {
    auto attached = std::make_shared<AttachedEncoder>(std::move(output), channel);
    const DWORD encoderHandle = Registry::add(attached);
    {
        std::lock_guard lock(channel->mutex());
        if (channel->encoder) {  // another thread attached one meanwhile
            Registry::remove(encoderHandle);
            attached->finish();
            setError(BASS_ERROR_ALREADY);
            return 0;
        }
        channel->encoder = attached;
        channel->encoderHandle = encoderHandle;
    }
    setError(BASS_OK);
    return encoderHandle;
}

void AttachedEncoder::release() {
    if (auto owner = channel()) {
        stopEncoder(*owner);
    } else {
        finish();
    }
}

}  // namespace quillon::audio

using namespace quillon::audio;

HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc,
                          void* user) {
    (void)user;
    auto channel = channelOrError(handle);
    if (!channel) {
        return 0;
    }
    // Output goes to a file or a program; a callback receiving the encoded data is not offered.
    // 24-bit samples are for the WAV file only; encoder programs are fed 16 bits.
    const DWORD bits = flags & BASS_ENCODE_FP_MASK;
    const bool wide = bits == BASS_ENCODE_FP_24BIT;
    if (cmdline == nullptr || *cmdline == '\0' || proc != nullptr ||
        (flags & ~(BASS_ENCODE_PCM | BASS_ENCODE_FP_MASK | BASS_ENCODE_DITHER)) != 0 ||
        (bits != 0 && bits != BASS_ENCODE_FP_16BIT && !wide) ||
        ((wide || (flags & BASS_ENCODE_DITHER) != 0) && (flags & BASS_ENCODE_PCM) == 0)) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    {
        std::lock_guard lock(channel->mutex());
        if (channel->encoder) {
            setError(BASS_ERROR_ALREADY);
            return 0;
        }
    }
    const Format format = channel->format();
    std::shared_ptr<EncoderSink> output;
    if (flags & BASS_ENCODE_PCM) {
        output = WavFileWriter::create(cmdline, format, wide ? 24 : 16,
                                       (flags & BASS_ENCODE_DITHER) != 0);
    } else {
        // The quoted argument is the file the encoder writes.
        int quoted = -1;
        const auto argv = splitCommandLine(cmdline, &quoted);
        output = ExternalEncoder::start(argv, quoted >= 0 ? argv[quoted] : std::string(), format);
    }
    if (!output) {
        return 0;  // the error code is set
    }
    return attachEncoder(channel, std::move(output));
}

BOOL BASS_Encode_Stop(DWORD handle) {
    auto object = Registry::find(handle);
    if (auto channel = std::dynamic_pointer_cast<Channel>(object)) {
        return stopEncoder(*channel) ? 1 : 0;
    }
    if (auto attached = std::dynamic_pointer_cast<AttachedEncoder>(object)) {
        if (auto channel = attached->channel()) {
            return stopEncoder(*channel) ? 1 : 0;
        }
    }
    setError(BASS_ERROR_HANDLE);
    return 0;
}

BOOL BASS_Encode_Abort(HENCODE handle) {
    // Through the registry only: the channel's lock may be held by a read that waits for the
    // very program this ends.
    auto attached = Registry::get<AttachedEncoder>(handle);
    if (!attached) {
        setError(BASS_ERROR_HANDLE);
        return 0;
    }
    attached->abort();
    setError(BASS_OK);
    return 1;
}
