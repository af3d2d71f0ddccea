// A tempo stream that stretches one file on several threads (BASS_FX_TempoCreateSegmented).
//
// The span of the source is cut into segments of equal length. Segment k covers source frames
// [s_k, s_k+1) and owns output frames [o_k, o_k+1), o_k = (s_k - start) / speed rounded, so the
// segments tile the output of one run. A worker thread decodes a segment from its own opening
// of the file, from a lead-in before s_k (sought sample-exactly), stretches it with a
// TempoProcessor of its own and drops what the lead-in made; it keeps going past s_k+1 until it
// holds the output up to o_k+1 and a little more. The reader (the caller of read()) hands the
// segments out in order and joins neighbours over the last kFadeSeconds before o_k+1: the next
// segment's output is moved by up to kAlignSeconds to where it best matches the previous one,
// and crossfaded into it, as a loop's seam is made. The last segment ends, once its decoder
// reached the file's end, at exactly the output length that one TempoProcessor fed the whole
// span gives (TempoProcessor::outputFrames): the file's end is padded with silence for it, as
// SoundTouch pads its own end. The first segment starts and stretches as one run does, so its
// output is that run's, sample for sample.
//
// Threads. The reader is the one thread that reads the stream (a conversion's worker). The
// segments' workers are threads of the stream, made when it is made and joined when it is freed
// (release() or the destructor), after stop_ is set. state_ guards everything they share: the
// segments, each segment's output, its progress and end, the index of the next segment to
// claim and the reader's segment (which bounds how far the workers may run ahead: a worker
// claims segment k only while k <= the reader's segment + threads, so at most threads + 1
// segments' output is held). Workers append their output in blocks under state_ and wake the
// reader through produced_; the reader copies out under state_ and wakes the workers waiting
// for a new window through window_. Each worker opens the file for itself (the source channel
// gives its name and options, which never change) and owns its decoder and processor. The
// reader's position (delivered_, its segment) is written by the reader only, under state_ for
// position().
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Channel.h"
#include "FileStream.h"
#include "TempoProcessor.h"

namespace quillon::audio {

class SegmentedTempoStream : public Channel {
public:
    struct Plan {
        int64_t start = 0;      // source frame where the span starts
        int64_t end = 0;        // source frame where the cut-up span ends
        bool toFileEnd = true;  // the span runs to the file's end
        int segments = 2;
        int threads = 2;
    };
    SegmentedTempoStream(std::shared_ptr<FileStream> source, DWORD sourceHandle, DWORD flags,
                         const TempoSettings& settings, const Plan& plan);
    ~SegmentedTempoStream() override;

    int64_t read(void* buffer, int64_t bytes) override;
    QWORD length() const override;
    QWORD position() const override;
    bool seek(QWORD bytePos) override;  // not offered
    bool ended() const override;
    int readError() const override;
    void release() override;

    static constexpr double kFadeSeconds = 0.02;
    static constexpr double kAlignSeconds = 0.015;
    // Source audio stretched and dropped before a segment's output counts.
    static constexpr double kLeadInSeconds = 0.25;

private:
    struct Segment;
    void work();
    void produce(Segment& segment, MediaFile& file);
    // Waits (state_ held) until segment k exists and holds `frames` frames, or is done.
    std::shared_ptr<Segment> waitFor(std::unique_lock<std::mutex>& lock, int k, int64_t frames);
    bool join(std::unique_lock<std::mutex>& lock);
    void stop();
    int64_t outputAt(int k) const;  // o_k

    const std::shared_ptr<FileStream> source_;
    const DWORD sourceHandle_;
    const TempoSettings settings_;
    const Plan plan_;
    const double speed_;
    const int channels_;
    const int64_t fade_;
    const int64_t align_;
    const int64_t lead_;

    mutable std::mutex state_;
    std::condition_variable produced_;  // a segment grew or ended: for the reader
    std::condition_variable window_;    // the reader moved on (or the end is known): for workers
    std::vector<std::shared_ptr<Segment>> segments_;
    std::vector<std::vector<float>> spare_;  // the output room of segments read to the end
    int nextClaim_ = 0;
    int limit_ = 0;    // segments that exist in the file (fewer when it ended early)
    int reading_ = 0;  // the reader's segment
    std::shared_ptr<Segment> current_;
    int64_t shift_ = 0;        // the reader's segment's offset (0..2 align_, align_ nominal)
    int64_t delivered_ = 0;    // output frames handed out (G)
    int64_t inputTotal_ = -1;  // source frames of the span, once the file's end was decoded
    bool ended_ = false;
    int error_ = BASS_OK;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
    std::vector<float> out_;
};

}  // namespace quillon::audio
