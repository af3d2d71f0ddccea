// An FFmpeg muxer's output on a file descriptor of ours: its writes and seeks go straight to
// the descriptor, and a failed write is remembered, so that the job can say the disk refused.
#pragma once

struct AVIOContext;

namespace quillon::audio {

struct FdOutput {
    int fd = -1;
    bool failed = false;  // a write failed

    // An I/O context on this output with a buffer of `bufferBytes`; null when out of memory. The
    // context and its buffer belong to the caller (avio_context_free and av_freep).
    AVIOContext* open(int bufferBytes);
};

}  // namespace quillon::audio
