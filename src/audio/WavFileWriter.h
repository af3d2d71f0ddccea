// The BASS_ENCODE_PCM output: a 16- or 24-bit PCM WAV file at the stream's rate and channels.
//
// Runs on whichever thread pulls the stream (under the channel's mutex) and on the thread that
// stops the encoder; the two never overlap, so the writer has no lock of its own.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
#include "Samples.h"

namespace quillon::audio {

class WavFileWriter : public EncoderSink {
public:
    // Creates (or truncates) the file; null with BASS_ERROR_CREATE set when that fails.
    // bits: 16 or 24; dither: TPDF dither before float samples are rounded to 16 bits.
    static std::shared_ptr<WavFileWriter> create(const std::string& path, const Format& format,
                                                 int bits = 16, bool dither = false);
    ~WavFileWriter() override;

    bool consume(const void* data, size_t bytes, const Format& format) override;
    // Writes what is buffered, then the RIFF and data sizes, and closes the file. Data larger
    // than rf64Threshold() turns the file into RF64: the audio moves up to make room for the
    // ds64 chunk, so files that stay small keep the plain header every reader knows.
    bool finish() override;

    // The data size up to which files stay plain WAV: kPlainWavMaxData; tests lower it to see
    // the switch without writing 4 GiB.
    static uint64_t rf64Threshold() { return rf64Threshold_.load(); }
    static void setRf64Threshold(uint64_t bytes) { rf64Threshold_.store(bytes); }

private:
    WavFileWriter(int fd, const Format& format, int bits, bool dither);
    bool flush();
    bool complete();  // finish() without touching the caller's error code
    bool becomeRf64();

    static std::atomic<uint64_t> rf64Threshold_;

    int fd_;
    Format format_;
    int bits_;
    std::optional<Dither> dither_;
    std::vector<int16_t> buffer_;
    std::vector<int32_t> wide_;    // 24-bit samples before they are packed
    std::vector<uint8_t> packed_;  // the bytes as the file holds them
    size_t buffered_ = 0;          // samples
    uint64_t dataBytes_ = 0;
    bool headerWritten_ = false;
    bool failed_ = false;
    bool finished_ = false;
    bool result_ = false;
};

}  // namespace quillon::audio
