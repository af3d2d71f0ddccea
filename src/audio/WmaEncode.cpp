// BASS_WMA_* on WmaFileEncoder, and the bit-rate lists the format tab offers.
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Channel.h"
#include "WmaFileEncoder.h"

using namespace quillon::audio;

namespace {

// The bit rates worth offering, highest first; each is put to the encoder before it is listed.
constexpr DWORD kCandidateRates[] = {320000, 256000, 192000, 160000, 128000, 96000, 80000,
                                     64000,  48000,  40000,  32000,  24000,  20000, 16000,
                                     12000,  10000,  8000,   6000,   5000};

// A compressed file should never outgrow its audio: only bit rates up to half of what 16-bit
// PCM takes at this rate and channel count are offered (FFmpeg's encoder accepts far more).
bool worthOffering(DWORD bitrate, DWORD freq, DWORD chans) {
    const uint64_t halfPcm = uint64_t{freq} * chans * 16 / 2;
    return bitrate <= halfPcm;
}

std::shared_ptr<WmaFileEncoder> encoderOrError(HWMENCODE handle) {
    auto encoder = Registry::get<WmaFileEncoder>(handle);
    if (!encoder) {
        setError(BASS_ERROR_HANDLE);
    }
    return encoder;
}

}  // namespace

HWMENCODE BASS_WMA_EncodeOpenFile(DWORD freq, DWORD chans, DWORD flags, DWORD bitrate,
                                  const char* file) {
    if (file == nullptr || *file == '\0' || (flags & ~BASS_SAMPLE_FLOAT) != 0 ||
        freq > 0x7FFFFFFF || chans > 0x7FFFFFFF || bitrate > 0x7FFFFFFF) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    const SampleType input = (flags & BASS_SAMPLE_FLOAT) ? SampleType::Float : SampleType::S16;
    auto encoder = WmaFileEncoder::open(static_cast<int>(freq), static_cast<int>(chans), input,
                                        static_cast<int>(bitrate), file);
    if (!encoder) {
        return 0;
    }
    const HWMENCODE handle = Registry::add(encoder);
    setError(BASS_OK);
    return handle;
}

BOOL BASS_WMA_EncodeWrite(HWMENCODE handle, const void* buffer, DWORD length) {
    auto encoder = encoderOrError(handle);
    if (!encoder) {
        return 0;
    }
    if (buffer == nullptr && length > 0) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    return encoder->write(buffer, length) ? 1 : 0;
}

BOOL BASS_WMA_EncodeClose(HWMENCODE handle) {
    auto object = Registry::find(handle);
    auto encoder = std::dynamic_pointer_cast<WmaFileEncoder>(object);
    if (!encoder) {
        setError(BASS_ERROR_HANDLE);
        return 0;
    }
    Registry::remove(handle);
    return encoder->close() ? 1 : 0;
}

const DWORD* BASS_WMA_EncodeGetRates(DWORD freq, DWORD chans, DWORD flags) {
    (void)flags;
    static std::mutex mutex;
    // Lists are never changed or erased once made, so the pointers handed out stay valid.
    static std::map<std::pair<DWORD, DWORD>, std::vector<DWORD>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find({freq, chans});
    if (it == cache.end()) {
        std::vector<DWORD> rates;
        if (freq > 0 && freq <= 0x7FFFFFFF && chans > 0 && chans <= 0x7FFFFFFF) {
            for (DWORD rate : kCandidateRates) {
                if (worthOffering(rate, freq, chans) &&
                    WmaFileEncoder::accepts(static_cast<int>(freq), static_cast<int>(chans),
                                            static_cast<int>(rate))) {
                    rates.push_back(rate);
                }
            }
        }
        if (!rates.empty()) {
            rates.push_back(0);
        }
        it = cache.emplace(std::make_pair(freq, chans), std::move(rates)).first;
    }
    if (it->second.empty()) {
        setError(BASS_ERROR_FORMAT);
        return nullptr;
    }
    setError(BASS_OK);
    return it->second.data();
}
