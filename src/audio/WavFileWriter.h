// The BASS_ENCODE_PCM output: a 16-bit PCM WAV file at the stream's rate and channels.
//
// Runs on whichever thread pulls the stream (under the channel's mutex) and on the thread that
// stops the encoder; the two never overlap, so the writer has no lock of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Channel.h"

namespace quillon::audio {

class WavFileWriter : public EncoderSink {
public:
    // Creates (or truncates) the file; null with BASS_ERROR_CREATE set when that fails.
    static std::shared_ptr<WavFileWriter> create(const std::string& path, const Format& format);
    ~WavFileWriter() override;

    bool consume(const void* data, size_t bytes, const Format& format) override;
    // Writes what is buffered, then the RIFF and data sizes, and closes the file.
    bool finish() override;

private:
    WavFileWriter(int fd, const Format& format);
    bool flush();
    bool complete();  // finish() without touching the caller's error code

    int fd_;
    Format format_;
    std::vector<int16_t> buffer_;
    size_t buffered_ = 0;
    uint64_t dataBytes_ = 0;
    bool headerWritten_ = false;
    bool failed_ = false;
    bool finished_ = false;
    bool result_ = false;
};

}  // namespace quillon::audio
