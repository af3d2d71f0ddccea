// Which thread does what, and what state_ guards: see SegmentedTempoStream.h.
#include "SegmentedTempoStream.h"

#include <algorithm>
#include <cmath>

#include "Samples.h"
#include "SeamMatch.h"

namespace quillon::audio {

namespace {

constexpr int64_t kWorkBlock = 4096;    // output frames a worker makes between hand-overs
constexpr int64_t kReaderWait = 16384;  // output frames the reader waits for at a time

}  // namespace

// One worker fills a segment while the reader may already be copying from it, so the changing
// fields are touched under state_. Frames are only appended, and done is set last, on failure too.
struct SegmentedTempoStream::Segment {
    int index = 0;
    int64_t base = 0;  // output frame (of the run) that data[0] stands for, nominally
    int64_t end = -1;  // output frame where the segment ends; -1 until the file's end says
    bool last = false;
    int64_t need = -1;  // frames of data it makes; -1 until known
    std::vector<float> data;
    int64_t produced = 0;
    bool done = false;
    int error = BASS_OK;
};

SegmentedTempoStream::SegmentedTempoStream(std::shared_ptr<FileStream> source, DWORD sourceHandle,
                                           DWORD flags, const TempoSettings& settings,
                                           const Plan& plan)
    : Channel(Format{source->format().rate, source->format().channels,
                     (flags & BASS_SAMPLE_FLOAT) ? SampleType::Float : SampleType::S16},
              flags),
      source_(std::move(source)),
      sourceHandle_(sourceHandle),
      settings_(settings),
      plan_(plan),
      speed_(settings.speed()),
      channels_(format().channels),
      fade_(std::max<int64_t>(1, std::llround(kFadeSeconds * format().rate))),
      align_(std::llround(kAlignSeconds * format().rate)),
      lead_(std::llround(kLeadInSeconds * format().rate)) {
    // All that the workers look at must be set before the first thread starts below. With shift_
    // equal to align_ the two cancel out, so segment 0 is read from its data[0].
    segments_.resize(static_cast<size_t>(plan_.segments));
    limit_ = plan_.segments;
    shift_ = align_;
    for (int i = 0; i < plan_.threads; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

SegmentedTempoStream::~SegmentedTempoStream() {
    stop();
}

// The output frame where segment k nominally starts. Each cut is computed from the whole span, so
// rounding does not add up: 100 source frames in 3 segments are cut at 0, 33, 66 and 100, then
// divided by the speed.
int64_t SegmentedTempoStream::outputAt(int k) const {
    const int64_t span = plan_.end - plan_.start;
    const int64_t sourceFrame = span * k / plan_.segments;
    return std::llround(static_cast<double>(sourceFrame) / speed_);
}

// A worker's loop: claim the next segment in order, make it, report it done. The file is opened at
// the first claim and kept for the later ones, so each worker decodes through its own.
void SegmentedTempoStream::work() {
    std::unique_ptr<MediaFile> file;
    for (;;) {
        std::shared_ptr<Segment> segment;
        {
            std::unique_lock lock(state_);
            // Limits how far the workers run ahead, and so the memory held: with 4 threads and the
            // reader in segment 0, segments 0 to 4 may be claimed. join() moves reading_ on, and a
            // file that ends early lowers limit_.
            window_.wait(lock, [this] {
                return stop_.load() || nextClaim_ >= limit_ ||
                       nextClaim_ <= reading_ + plan_.threads;
            });
            if (stop_.load() || nextClaim_ >= limit_) {
                return;
            }
            const int k = nextClaim_++;
            segment = std::make_shared<Segment>();
            if (!spare_.empty()) {
                // A finished segment's room: no fresh pages to fault in.
                segment->data = std::move(spare_.back());
                segment->data.clear();
                spare_.pop_back();
            }
            segment->index = k;
            // Starts early by the fade and the search margin. With fade_ 10, align_ 20 and a cut
            // at 1000, data starts at 970: the fade nominally begins at index 20, output frame
            // 990, and can move 20 frames either way.
            segment->base = k == 0 ? 0 : outputAt(k) - fade_ - align_;
            segment->last = k + 1 == plan_.segments;
            // A last segment that runs to the file's end gets neither end nor need here; both stay
            // -1 until produce() has decoded the end.
            if (!segment->last) {
                segment->end = outputAt(k + 1);
                // The margin at the end covers the largest shift: a segment read from 20 frames
                // later than nominal also needs 20 more frames to fill the fade into the next one.
                segment->need = segment->end - segment->base + align_;
            } else if (!plan_.toFileEnd) {
                // A span that stops before the file's end: a second past it is enough for the
                // reader, which stops at the span's length.
                segment->end = std::llround(static_cast<double>(plan_.end - plan_.start) / speed_) +
                               format().rate;
                segment->need = segment->end - segment->base + align_;
            }
            segments_[static_cast<size_t>(k)] = segment;
        }
        int error = BASS_OK;
        if (!file) {
            file = source_->reopen(error);
        }
        if (file) {
            produce(*segment, *file);
        }
        {
            // Set even when the file could not be opened or produce() gave up: the reader waits
            // for done or for enough frames, and would otherwise wait for ever.
            std::lock_guard lock(state_);
            if (!file) {
                segment->error = error;
            }
            segment->done = true;
        }
        // The reader may wait for it; a file that ended early lets idle workers go.
        produced_.notify_all();
        window_.notify_all();
    }
}

// Makes one segment's frames from its own stretch of the file. Decoding starts lead_ source frames
// early and the output of that lead-in is thrown away, so that the stretcher is already running
// when the kept audio begins. state_ must not be held on entry.
void SegmentedTempoStream::produce(Segment& segment, MediaFile& file) {
    const int k = segment.index;
    const int rate = format().rate;
    // Where decoding starts, and the output frames that the lead-in makes.
    const int64_t from =
        k == 0 ? plan_.start
               : std::max<int64_t>(
                     plan_.start,
                     plan_.start + static_cast<int64_t>(std::floor(segment.base * speed_)) - lead_);
    // At speed 2 with base 1000, lead_ 500 and the span starting at 0, decoding starts at source
    // frame 1500, which is output frame 750: 250 frames are dropped.
    int64_t dropLeft =
        k == 0
            ? 0
            : std::max<int64_t>(
                  0, std::llround(segment.base - static_cast<double>(from - plan_.start) / speed_));
    if (file.positionFrames() != from && !file.seek(from)) {
        std::lock_guard lock(state_);
        segment.error = BASS_ERROR_POSITION;
        return;
    }
    {
        // The segment is already visible to the reader, hence the lock. Reserving now spares the
        // appends below from moving the data again and again while the reader waits for the mutex.
        std::lock_guard lock(state_);
        if (segment.need > 0) {
            segment.data.reserve(static_cast<size_t>(segment.need * channels_));
        }
    }
    TempoProcessor processor(rate, channels_);
    processor.reset(from);
    processor.setSettings(settings_);

    const Format fileFormat = file.format();
    std::vector<uint8_t> raw;
    bool atEnd = false;
    int64_t padLeft = 0;
    // A copy for the loop below, which reads it without the lock; the pull function updates both.
    int64_t need = segment.need;
    // The processor's source: the file from `from` on, then (once its end is decoded) the
    // silence that carries the last of the audio out to the run's length and past the seam.
    const TempoProcessor::Pull pull = [&](float* buffer, int64_t frames) -> int64_t {
        if (!atEnd) {
            raw.resize(static_cast<size_t>(frames * fileFormat.bytesPerFrame()));
            const int64_t got = file.read(raw.data(), frames);
            toFloat(raw.data(), fileFormat.sample, buffer, static_cast<size_t>(got * channels_));
            // A short read is taken as the end of the file, in whichever segment it comes. That
            // segment becomes the last, its end follows from the frames really decoded, and no
            // later one is claimed. The minimum keeps the lowest limit when several workers meet
            // the end.
            if (got < frames) {
                atEnd = true;
                const int64_t input = file.positionFrames() - plan_.start;
                const int64_t total =
                    TempoProcessor::outputFrames(settings_, rate, channels_, input);
                // Silence is counted in source frames, hence the factor speed_, with a tenth of a
                // second to spare.
                padLeft =
                    std::llround(static_cast<double>(2 * align_ + fade_) * speed_) + rate / 10;
                need = std::max<int64_t>(0, total - segment.base + align_);
                // Taken inside the processor's call, so process() must run without state_ held.
                std::lock_guard lock(state_);
                segment.last = true;
                segment.end = total;
                segment.need = need;
                inputTotal_ = input;
                limit_ = std::min(limit_, k + 1);
            }
            if (got > 0) {
                return got;
            }
        }
        const int64_t n = std::min(frames, padLeft);
        std::fill_n(buffer, n * channels_, 0.0f);
        padLeft -= n;
        return n;
    };

    std::vector<float> block(static_cast<size_t>(kWorkBlock * channels_));
    int64_t made = 0;
    // While need is unknown the loop runs on; the pull function sets it at the file's end. When
    // the silence is used up too, process() returns 0 and the loop stops.
    while (!stop_.load() && (need < 0 || made < need)) {
        const int64_t got = processor.process(block.data(), kWorkBlock, pull);
        if (got == 0) {
            break;
        }
        // The lead-in may span several blocks: with 5000 frames to drop, the first block of 4096
        // goes entirely, then 904 frames of the second.
        const int64_t skip = std::min(dropLeft, got);
        dropLeft -= skip;
        int64_t keep = got - skip;
        if (need >= 0) {
            keep = std::min(keep, need - made);
        }
        if (keep > 0) {
            {
                std::lock_guard lock(state_);
                segment.data.insert(segment.data.end(), block.begin() + skip * channels_,
                                    block.begin() + (skip + keep) * channels_);
                segment.produced += keep;
            }
            made += keep;
            produced_.notify_all();
        }
    }
    if (!stop_.load() && need > made) {
        // The processor gave out early (it never should by more than a few frames): silence.
        std::lock_guard lock(state_);
        segment.data.resize(static_cast<size_t>(need * channels_), 0.0f);
        segment.produced = need;
    }
}

// Called with state_ held, which the wait gives up meanwhile. Returns null only when the stream is
// stopping. A finished segment comes back even with fewer frames than asked for, so callers check
// produced.
std::shared_ptr<SegmentedTempoStream::Segment> SegmentedTempoStream::waitFor(
    std::unique_lock<std::mutex>& lock, int k, int64_t frames) {
    std::shared_ptr<Segment> segment;
    produced_.wait(lock, [&] {
        if (stop_.load()) {
            return true;
        }
        segment = segments_[static_cast<size_t>(k)];
        return segment && (segment->done || segment->produced >= frames);
    });
    return stop_.load() ? nullptr : segment;
}

// The reader has handed out its segment up to fade frames before the segment's end: the next
// segment takes over there, crossfaded.
bool SegmentedTempoStream::join(std::unique_lock<std::mutex>& lock) {
    Segment& current = *current_;
    const int k = current.index;
    // Index in the current data of the next frame to hand out: delivered_ relative to base,
    // corrected by how far the last seam moved from its nominal place, align_.
    const int64_t at = delivered_ - current.base + shift_ - align_;
    if (!waitFor(lock, k, at + fade_)) {
        return false;
    }
    const auto next = waitFor(lock, k + 1, 2 * align_ + fade_);
    if (!next) {
        return false;
    }
    if (next->error != BASS_OK || current.error != BASS_OK) {
        error_ = next->error != BASS_OK ? next->error : current.error;
        return false;
    }
    const size_t width = static_cast<size_t>(channels_);
    std::vector<float> tail(static_cast<size_t>(fade_) * width, 0.0f);
    // A segment that finished short leaves the rest of the tail silent.
    const int64_t tailHeld = std::clamp<int64_t>(current.produced - at, 0, fade_);
    std::copy_n(current.data.begin() + at * channels_, tailHeld * channels_, tail.begin());
    const int64_t window = std::min<int64_t>(next->produced, 2 * align_ + fade_);
    std::vector<float> head(next->data.begin(), next->data.begin() + window * channels_);
    // The search is the slow part, so it runs on copies with the lock released and the workers can
    // go on appending, which may move their vectors.
    lock.unlock();
    const int64_t offset =
        bestSeamOffset(tail.data(), head.data(), static_cast<int64_t>(head.size()) / channels_,
                       channels_, fade_, align_, 2 * align_);
    // The fade is written over the head copy, then put back into the next segment's data. read()
    // can then copy straight on from there and needs no special case for seams.
    float* joined = head.data() + offset * channels_;
    crossfadeEqualGain(tail.data(), joined, joined, std::clamp<int64_t>(window - offset, 0, fade_),
                       fade_, channels_);
    lock.lock();
    std::copy(head.begin() + offset * channels_,
              head.begin() + std::min<int64_t>(window, offset + fade_) * channels_,
              next->data.begin() + offset * channels_);
    segments_[static_cast<size_t>(k)].reset();
    // The buffer must be taken before current_ changes, because that may free the segment that
    // current refers to.
    spare_.push_back(std::move(current.data));
    current_ = next;
    // The next segment is read from this offset on: nominal 20 and a match at 27 skip 7 frames
    // more, while delivered_ counts on unbroken.
    shift_ = offset;
    reading_ = k + 1;
    window_.notify_all();  // the workers' window moved on
    return true;
}

// Copies from the current segment, crosses into the next at each seam, and waits where the workers
// are behind. Returns fewer bytes than asked for at the end, on an error or when stopped; a part
// of a frame in `bytes` is left unused. 16-bit output is gathered as float in out_ first.
int64_t SegmentedTempoStream::read(void* buffer, int64_t bytes) {
    const int64_t frames = bytes / format().bytesPerFrame();
    if (frames <= 0) {
        return 0;
    }
    float* out;
    if (format().sample == SampleType::Float) {
        out = static_cast<float*>(buffer);
    } else {
        out_.resize(static_cast<size_t>(frames * channels_));
        out = out_.data();
    }
    int64_t done = 0;
    std::unique_lock lock(state_);
    while (done < frames && !ended_ && error_ == BASS_OK) {
        if (!current_) {
            current_ = waitFor(lock, 0, 1);
            if (!current_) {
                break;
            }
        }
        Segment& segment = *current_;
        if (segment.error != BASS_OK) {
            error_ = segment.error;
            break;
        }
        // Where the reader leaves this segment: its end, or the start of the next one's fade.
        const int64_t until = segment.end < 0 ? -1
                              : segment.last  ? segment.end
                                              : segment.end - fade_;
        if (until >= 0 && delivered_ >= until) {
            if (segment.last) {
                ended_ = true;
            } else if (!join(lock)) {
                break;
            }
            continue;
        }
        const int64_t at = delivered_ - segment.base + shift_ - align_;
        // Caught up with the worker: woken again once it has made a good part more (or is
        // done), not for each of its blocks.
        if (segment.produced <= at && !segment.done &&
            !waitFor(lock, segment.index, at + kReaderWait)) {
            break;
        }
        // The wait released the lock, so the error and the end may have changed since they were
        // read above.
        if (segment.error != BASS_OK) {
            error_ = segment.error;
            break;
        }
        int64_t n = std::min(frames - done, segment.produced - at);
        if (segment.end >= 0) {
            const int64_t end = segment.last ? segment.end : segment.end - fade_;
            n = std::min(n, end - delivered_);
        }
        // Nothing to copy yet: either the end became known during the wait and the next round
        // handles it, or the segment is short.
        if (n <= 0) {
            if (segment.done && segment.produced <= at) {
                // A segment that ends short of its end (the decoder stopped): the audio ends.
                ended_ = true;
            }
            continue;
        }
        std::copy_n(segment.data.begin() + at * channels_, n * channels_, out + done * channels_);
        done += n;
        delivered_ += n;
    }
    lock.unlock();
    if (format().sample == SampleType::S16) {
        fromFloat(out, buffer, SampleType::S16, static_cast<size_t>(done * channels_));
    }
    return done * format().bytesPerFrame();
}

// In source time, unchanged by the tempo, but in bytes of this stream's format: 400000 bytes of
// 16-bit stereo are 100000 frames, so 800000 bytes as float.
QWORD SegmentedTempoStream::length() const {
    std::lock_guard lock(source_->mutex());
    return source_->length() / source_->format().bytesPerFrame() * format().bytesPerFrame();
}

QWORD SegmentedTempoStream::position() const {
    // Asked for before state_ is locked, so that the source's mutex and state_ are not held
    // together.
    const QWORD total = length();
    std::lock_guard lock(state_);
    if (ended_ && inputTotal_ >= 0) {
        return static_cast<QWORD>(plan_.start + inputTotal_) * format().bytesPerFrame();
    }
    // Output frames turned back into source frames: 48000 delivered at speed 1.25 are 60000 of the
    // source. Rounding may overshoot, hence the cap.
    const int64_t frame = plan_.start + std::llround(static_cast<double>(delivered_) * speed_);
    return std::min(static_cast<QWORD>(frame) * format().bytesPerFrame(), total);
}

bool SegmentedTempoStream::seek(QWORD) {
    return false;
}

bool SegmentedTempoStream::ended() const {
    std::lock_guard lock(state_);
    return ended_;
}

int SegmentedTempoStream::readError() const {
    std::lock_guard lock(state_);
    return error_;
}

void SegmentedTempoStream::stop() {
    {
        // Set under the mutex, so that a thread between its test and its wait cannot miss the
        // wake-up. The lock is dropped before joining, because workers need it to finish. A second
        // call, from the destructor after release(), finds no workers left.
        std::lock_guard lock(state_);
        stop_.store(true);
    }
    produced_.notify_all();
    window_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    workers_.clear();
}

void SegmentedTempoStream::release() {
    // Workers reopen files through the source, so they end before its handle may be freed.
    stop();
    // The source handle is freed only if it still names the same channel.
    if ((flags() & BASS_FX_FREESOURCE) && Registry::find(sourceHandle_) == source_) {
        freeHandle(sourceHandle_);
    }
}

}  // namespace quillon::audio

using namespace quillon::audio;

HSTREAM BASS_FX_TempoCreateSegmented(DWORD chan, DWORD flags, float tempo, float pitch,
                                     const BASS_FX_SEGMENTS* segments) {
    auto object = Registry::find(chan);
    if (!object) {
        setError(BASS_ERROR_HANDLE);
        return 0;
    }
    auto source = std::dynamic_pointer_cast<FileStream>(object);
    if (!source || segments == nullptr) {
        setError(source ? BASS_ERROR_ILLPARAM : BASS_ERROR_NOTAVAIL);
        return 0;
    }
    if (!source->isDecode()) {
        setError(BASS_ERROR_DECODE);
        return 0;
    }
    // Written as negated ranges so that NaN is refused too.
    if (!(tempo >= BASS_FX_TEMPO_MIN && tempo <= BASS_FX_TEMPO_MAX) ||
        !(pitch >= BASS_FX_PITCH_MIN && pitch <= BASS_FX_PITCH_MAX) ||
        !(segments->segmentSeconds > 0)) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    // As BASS_FX_TempoSet makes them, so that the stretch is the same as one run's.
    TempoSettings settings;
    settings.tempo = 1.0 + tempo / 100.0;
    settings.semitones = pitch;
    SegmentedTempoStream::Plan plan;
    int64_t length;
    {
        // One lock for both, so that position and length belong to the same moment.
        std::lock_guard lock(source->mutex());
        const int frame = source->format().bytesPerFrame();
        plan.start = static_cast<int64_t>(source->position() / frame);
        length = static_cast<int64_t>(source->length() / frame);
        plan.end = segments->end > 0 ? std::min<int64_t>(length, segments->end / frame) : length;
    }
    plan.toFileEnd = plan.end >= length;
    const int64_t segmentFrames =
        std::max<int64_t>(1, std::llround(segments->segmentSeconds * source->format().rate));
    // Rounded down, so segments come out longer than asked for, not shorter: 100 seconds at 30
    // give 3 of about 33. An end before the start gives a count below 2 and is refused.
    const int64_t count = (plan.end - plan.start) / segmentFrames;
    if (settings.neutral() || count < 2 || segments->threads < 2) {
        setError(BASS_ERROR_NOTAVAIL);
        return 0;
    }
    // Capped before narrowing to int.
    plan.segments = static_cast<int>(std::min<int64_t>(count, 1 << 20));
    plan.threads = static_cast<int>(std::min<int64_t>(segments->threads, plan.segments));
    // The constructor starts the workers, so segments are being made before the handle exists.
    auto stream = std::make_shared<SegmentedTempoStream>(source, chan, flags, settings, plan);
    const DWORD handle = Registry::add(stream);
    setError(BASS_OK);
    return handle;
}
