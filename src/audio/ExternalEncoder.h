// An encoder program (lame, oggenc) fed a WAV header and 16-bit PCM on its standard input.
//
// Threads: the thread that pulls the stream calls consume(), which converts the block and puts
// it on a bounded queue; it waits only while the queue is full, i.e. for the encoder to take
// one block. A feeding thread of this object writes the queue into the pipe. finish() (on the
// stopping thread) closes the queue, joins the feeder and waits for the program to exit.
// mutex_ guards the queue and the flags below it; everything else belongs to one thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Channel.h"

namespace quillon::audio {

class ExternalEncoder : public EncoderSink {
public:
    // Starts argv[0] found on PATH, without a shell, and queues the WAV header for `format`.
    // `outputPath` (may be empty) is the file the program writes: it must be creatable before
    // the start, and written when the program is done. Null with the error code set:
    // BASS_ERROR_CREATE when the output cannot be created, BASS_ERROR_START when the program
    // cannot be started.
    static std::shared_ptr<ExternalEncoder> start(const std::vector<std::string>& argv,
                                                  const std::string& outputPath,
                                                  const Format& format);
    // Finishes if still running: no process outlives its encoder.
    ~ExternalEncoder() override;

    bool consume(const void* data, size_t bytes, const Format& format) override;
    // Closes the program's input and waits for it. False with BASS_ERROR_ENCODER when it
    // exited non-zero, crashed or left the output empty, BASS_ERROR_WRITE when it stopped
    // reading early.
    bool finish() override;

    // Bytes the queue holds at most (a block larger than that is still taken when it is empty).
    static constexpr size_t kQueueBytes = 1 << 20;

private:
    ExternalEncoder(pid_t pid, int fd, std::string outputPath);
    void feed();
    void push(std::vector<char> chunk);
    int complete();  // BASS_OK or the failure code; idempotent

    pid_t pid_;
    int fd_;
    std::string outputPath_;
    std::thread feeder_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;
    std::vector<std::vector<char>> spare_;  // written chunks kept for reuse
    size_t queued_ = 0;
    bool closing_ = false;
    bool broken_ = false;  // the pipe failed: the program stopped reading

    bool finished_ = false;
    int result_ = BASS_OK;
};

}  // namespace quillon::audio
