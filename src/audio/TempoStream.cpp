#include "TempoStream.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "Samples.h"
#include "SeamMatch.h"

namespace quillon::audio {

namespace {

Format tempoFormat(const Format& source, DWORD flags) {
    Format f = source;
    f.sample = (flags & BASS_SAMPLE_FLOAT) ? SampleType::Float : SampleType::S16;
    return f;
}

// The thread that applies the changes of playing streams, one after another, in the order asked
// for. Its list holds weak references: a stream freed before its turn is skipped.
class ChangeWorker {
public:
    static ChangeWorker& instance() {
        static ChangeWorker worker;
        return worker;
    }
    ~ChangeWorker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void post(std::weak_ptr<TempoStream> stream) {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
            }
            queue_.push_back(std::move(stream));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            std::weak_ptr<TempoStream> next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (auto stream = next.lock()) {
                stream->applyRequested();
            }
            lock.lock();
        }
    }

    std::mutex mutex_;  // guards queue_ and stop_
    std::condition_variable wake_;
    std::deque<std::weak_ptr<TempoStream>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

TempoStream::TempoStream(std::shared_ptr<Channel> source, DWORD sourceHandle, DWORD flags)
    : Channel(tempoFormat(source->format(), flags), flags),
      source_(std::move(source)),
      sourceHandle_(sourceHandle),
      processor_(format().rate, format().channels) {
    int64_t frame;
    {
        std::lock_guard lock(source_->mutex());
        frame = static_cast<int64_t>(source_->position() / source_->format().bytesPerFrame());
    }
    restart(frame);
}

void TempoStream::restart(int64_t frame) {
    processor_.reset(frame);
    jumps_.assign(1, Jump{frame, frame});
    inputFrame_ = frame;
    fileFrame_ = frame;
    seam_.clear();
    seamServed_ = 0;
    wrapNow_ = false;
}

int64_t TempoStream::fileFrameAt(int64_t inputFrame) const {
    for (auto it = jumps_.rbegin(); it != jumps_.rend(); ++it) {
        if (it->at <= inputFrame) {
            return it->file + (inputFrame - it->at);
        }
    }
    return jumps_.front().file;
}

bool TempoStream::seekSource(int64_t frame) {
    std::lock_guard lock(source_->mutex());
    return source_->seek(static_cast<QWORD>(frame) * source_->format().bytesPerFrame());
}

// The processor's source: the file, or the loop made of it.
int64_t TempoStream::pull(float* buffer, int64_t frames) {
    if (!source_) {
        return 0;
    }
    const int channels = format().channels;
    if (seamServed_ == seam_.size() / channels && loop_ &&
        (wrapNow_ || (fileFrame_ >= loop_->end - fade_ && fileFrame_ < loop_->end))) {
        makeSeam();
    }
    const size_t seamLeft = seam_.size() / channels - seamServed_;
    if (seamLeft > 0) {
        const int64_t n = std::min<int64_t>(frames, static_cast<int64_t>(seamLeft));
        std::copy_n(seam_.begin() + static_cast<ptrdiff_t>(seamServed_ * channels), n * channels,
                    buffer);
        seamServed_ += static_cast<size_t>(n);
        inputFrame_ += n;
        return n;
    }
    if (loop_ && fileFrame_ < loop_->end - fade_) {
        // Stop exactly where the seam begins.
        frames = std::min(frames, loop_->end - fade_ - fileFrame_);
    }
    const int64_t got = readSource(buffer, frames);
    fileFrame_ += got;
    inputFrame_ += got;
    return got;
}

// The end of a pass, faded out, over the audio just before the loop's start, faded in; reading
// then goes on at the start. The start is moved by up to kLoopAlignSeconds to where the audio
// there best matches the end of the pass, so that the two sides add up instead of cancelling
// (a steady tone would otherwise dip wherever its phases at A and B differ). Where the start is
// nearer the file's beginning than a fade, the fade-in begins at the file's beginning.
void TempoStream::makeSeam() {
    const int channels = format().channels;
    wrapNow_ = false;
    const int64_t fade = fade_;
    seam_.assign(static_cast<size_t>(fade * channels), 0.0f);
    seamServed_ = 0;
    const int64_t tail = readSource(seam_.data(), fade);
    const int64_t search = std::min<int64_t>(std::llround(kLoopAlignSeconds * format().rate),
                                             (loop_->end - loop_->start) / 4);
    const int64_t nominal = std::max<int64_t>(0, loop_->start - fade);
    const int64_t from = std::max<int64_t>(0, nominal - search);
    head_.assign(static_cast<size_t>((nominal - from + fade + search) * channels), 0.0f);
    int64_t head = 0;
    if (seekSource(from)) {
        head = readSource(head_.data(), static_cast<int64_t>(head_.size()) / channels);
    }
    if (head < fade) {
        // The start cannot be read: play the end of the pass out and go on from there.
        seam_.resize(static_cast<size_t>(tail * channels));
        fileFrame_ += tail;
        seekSource(fileFrame_);
        return;
    }
    // The offset into head_ whose audio is most like the end of the pass.
    const int64_t best = bestSeamOffset(seam_.data(), head_.data(), head, channels, fade,
                                        nominal - from, head - fade);
    crossfadeEqualGain(seam_.data(), head_.data() + best * channels, seam_.data(), fade, fade,
                       channels);
    // What was read beyond the faded part plays next, as it is; reading goes on after it.
    seam_.insert(seam_.end(), head_.begin() + static_cast<ptrdiff_t>((best + fade) * channels),
                 head_.begin() + static_cast<ptrdiff_t>(head * channels));
    fileFrame_ = from + head;
    jumps_.push_back(Jump{inputFrame_ + fade, from + best + fade});
}

void TempoStream::setLoop(std::optional<LoopSpan> loop) {
    const int64_t here = processor_.sourcePosition();
    const int64_t hereFile = fileFrameAt(here);
    const bool seamPending = seamServed_ < seam_.size() / format().channels;
    // Read ahead past a point where the new state reads something else: read it again.
    bool reread = jumps_.back().at > here || seamPending;
    if (loop) {
        fade_ =
            std::max<int64_t>(1, std::min<int64_t>(std::llround(kLoopFadeSeconds * format().rate),
                                                   (loop->end - loop->start) / 4));
        reread = reread || fileFrame_ > loop->end - fade_;
    }
    loop_ = loop;
    if (reread && source_) {
        inputFrame_ = processor_.rewindToOutput();
        while (jumps_.size() > 1 && jumps_.back().at > inputFrame_) {
            jumps_.pop_back();
        }
        fileFrame_ = fileFrameAt(inputFrame_);
        seekSource(fileFrame_);
        seam_.clear();
        seamServed_ = 0;
    }
    // The program reads the position, then sets the end there: by then the output may have
    // moved on a little. Up to this late, the end still counts as reached now.
    const int64_t late = format().rate / 4;
    wrapNow_ = loop_ && hereFile >= loop_->end && hereFile < loop_->end + late;
}

int64_t TempoStream::readSource(float* buffer, int64_t frames) {
    const Format& sf = source_->format();
    raw_.resize(static_cast<size_t>(frames * sf.bytesPerFrame()));
    int64_t got;
    {
        std::lock_guard lock(source_->mutex());
        got = source_->read(raw_.data(), frames * sf.bytesPerFrame()) / sf.bytesPerFrame();
    }
    toFloat(raw_.data(), sf.sample, buffer, static_cast<size_t>(got * sf.channels));
    return got;
}

int64_t TempoStream::read(void* buffer, int64_t bytes) {
    const int64_t frames = bytes / format().bytesPerFrame();
    if (frames <= 0) {
        return 0;
    }
    float* out;
    if (format().sample == SampleType::Float) {
        out = static_cast<float*>(buffer);
    } else {
        out_.resize(static_cast<size_t>(frames * format().channels));
        out = out_.data();
    }
    const int64_t got =
        processor_.process(out, frames, [this](float* b, int64_t n) { return pull(b, n); });
    // A pass is over once the output has passed its seam.
    const int64_t heard = processor_.sourcePosition();
    while (jumps_.size() > 1 && jumps_[1].at <= heard) {
        jumps_.pop_front();
        loopPasses.fetch_add(1, std::memory_order_relaxed);
    }
    if (format().sample == SampleType::S16) {
        fromFloat(out, buffer, SampleType::S16, static_cast<size_t>(got * format().channels));
    }
    return got * format().bytesPerFrame();
}

QWORD TempoStream::length() const {
    if (!source_) {
        return 0;
    }
    std::lock_guard lock(source_->mutex());
    return source_->length() / source_->format().bytesPerFrame() * format().bytesPerFrame();
}

QWORD TempoStream::position() const {
    const QWORD pos =
        static_cast<QWORD>(fileFrameAt(processor_.sourcePosition())) * format().bytesPerFrame();
    return std::min(pos, length());
}

bool TempoStream::seek(QWORD bytePos) {
    if (!source_) {
        return false;
    }
    const int64_t frame = static_cast<int64_t>(bytePos / format().bytesPerFrame());
    {
        std::lock_guard lock(source_->mutex());
        if (!source_->seek(static_cast<QWORD>(frame) * source_->format().bytesPerFrame())) {
            return false;
        }
    }
    restart(frame);
    return true;
}

bool TempoStream::ended() const {
    return !source_ || processor_.finished();
}

void TempoStream::update(const std::function<void(TempoSettings&)>& edit) {
    bool later;
    bool post = false;
    {
        std::lock_guard lock(requestMutex_);
        edit(requested_);
        ++requestCount_;
        later = !isDecode() && playState.load() != BASS_ACTIVE_STOPPED;
        if (later && !queued_) {
            queued_ = true;
            post = true;
        }
    }
    if (post) {
        ChangeWorker::instance().post(weak_from_this());
    } else if (!later) {
        applyRequested();
    }
}

TempoSettings TempoStream::settings() const {
    std::lock_guard lock(requestMutex_);
    return requested_;
}

bool TempoStream::changePending() const {
    std::lock_guard lock(requestMutex_);
    return appliedCount_ != requestCount_;
}

void TempoStream::applyRequested() {
    std::lock_guard changing(changeMutex_);
    TempoSettings settings;
    uint64_t count;
    {
        std::lock_guard lock(requestMutex_);
        // Asked for from here on, it is queued anew.
        queued_ = false;
        if (released_ || appliedCount_ == requestCount_) {
            return;
        }
        settings = requested_;
        count = requestCount_;
    }
    apply(settings);
    std::lock_guard lock(requestMutex_);
    appliedCount_ = count;
}

// The engine a change needs is made and primed with the lock let go of: Rubber Band's takes
// longer than a device buffer, which a read waiting for the lock would miss. What the old
// engines and a stale new one leave is freed once the lock is let go of too (the change outlives
// the lock).
void TempoStream::apply(const TempoSettings& settings) {
    std::optional<TempoProcessor::Change> change;
    std::unique_lock lock(mutex());
    change = processor_.plan(settings);
    while (change) {
        lock.unlock();
        processor_.prime(*change);
        lock.lock();
        if (processor_.commit(*change)) {
            break;
        }
    }
}

void TempoStream::release() {
    {
        std::lock_guard lock(requestMutex_);
        released_ = true;
    }
    std::shared_ptr<Channel> source;
    {
        std::lock_guard lock(mutex());
        source = std::move(source_);
    }
    // The source handle is freed only if it still names the same channel.
    if ((flags() & BASS_FX_FREESOURCE) && source && Registry::find(sourceHandle_) == source) {
        freeHandle(sourceHandle_);
    }
}

}  // namespace quillon::audio

using namespace quillon::audio;

HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags) {
    auto source = channelOrError(chan);
    if (!source) {
        return 0;
    }
    if (!source->isDecode()) {
        setError(BASS_ERROR_DECODE);
        return 0;
    }
    if (source->format().channels > 16) {
        setError(BASS_ERROR_FORMAT);
        return 0;
    }
    auto stream = std::make_shared<TempoStream>(source, chan, flags);
    const DWORD handle = Registry::add(stream);
    setError(BASS_OK);
    return handle;
}

// Tempo in percent change and pitch in semitones, -100 leaving either; rate in Hz, 0 leaving it.
// Values out of range change nothing and fail with BASS_ERROR_ILLPARAM.
BOOL BASS_FX_TempoSetLoop(DWORD chan, QWORD start, QWORD end) {
    auto object = Registry::find(chan);
    auto stream = std::dynamic_pointer_cast<TempoStream>(object);
    if (!stream) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    std::lock_guard lock(stream->mutex());
    if (start == end) {
        stream->setLoop(std::nullopt);
        setError(BASS_OK);
        return 1;
    }
    const QWORD frame = static_cast<QWORD>(stream->format().bytesPerFrame());
    const QWORD length = stream->length();
    if (start > end || end > length) {
        setError(BASS_ERROR_POSITION);
        return 0;
    }
    const auto first = static_cast<int64_t>(start / frame);
    const auto last = static_cast<int64_t>(end / frame);
    if (last - first < 2) {
        setError(BASS_ERROR_POSITION);
        return 0;
    }
    stream->setLoop(TempoStream::LoopSpan{first, last});
    setError(BASS_OK);
    return 1;
}

DWORD BASS_FX_TempoGetLoopPasses(DWORD chan) {
    auto object = Registry::find(chan);
    auto stream = std::dynamic_pointer_cast<TempoStream>(object);
    if (!stream) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    std::lock_guard lock(stream->mutex());
    setError(BASS_OK);
    return static_cast<DWORD>(stream->loopPasses.load(std::memory_order_relaxed));
}

BOOL BASS_FX_TempoSetPart(DWORD chan, DWORD channels, float bass, float middle, float treble) {
    auto object = Registry::find(chan);
    auto stream = std::dynamic_pointer_cast<TempoStream>(object);
    if (!stream) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    const auto inRange = [](float db) { return db >= BASS_FX_TONE_MIN && db <= BASS_FX_TONE_MAX; };
    if (channels > BASS_FX_PART_CENTRE_ONLY || !inRange(bass) || !inRange(middle) ||
        !inRange(treble)) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    stream->update([&](TempoSettings& s) {
        s.part.channels = static_cast<PartChannels>(channels);
        s.part.bass = bass;
        s.part.middle = middle;
        s.part.treble = treble;
    });
    setError(BASS_OK);
    return 1;
}

BOOL BASS_FX_TonePreset(const char* name, float* bass, float* middle, float* treble) {
    const auto preset = name ? tonePreset(name) : std::nullopt;
    if (!preset || !bass || !middle || !treble) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    *bass = static_cast<float>(preset->bass);
    *middle = static_cast<float>(preset->middle);
    *treble = static_cast<float>(preset->treble);
    setError(BASS_OK);
    return 1;
}

BOOL BASS_FX_TempoSetQuality(DWORD chan, DWORD quality) {
    auto object = Registry::find(chan);
    auto stream = std::dynamic_pointer_cast<TempoStream>(object);
    if (!stream) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    if (quality > BASS_FX_STRETCH_HIGH) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    stream->update([&](TempoSettings& s) {
        s.engine = quality == BASS_FX_STRETCH_HIGH ? StretchEngine::High : StretchEngine::Fast;
    });
    setError(BASS_OK);
    return 1;
}

DWORD BASS_FX_TempoChangePending(DWORD chan) {
    auto object = Registry::find(chan);
    auto stream = std::dynamic_pointer_cast<TempoStream>(object);
    if (!stream) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    setError(BASS_OK);
    return stream->changePending() ? 1 : 0;
}

BOOL BASS_FX_TempoSet(DWORD chan, float tempo, float pitch, float rate) {
    auto object = Registry::find(chan);
    auto stream = std::dynamic_pointer_cast<TempoStream>(object);
    if (!stream) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    const bool keepTempo = tempo == -100.0f;
    const bool keepPitch = pitch == -100.0f;
    const bool keepRate = rate == 0.0f;
    const double sourceRate = stream->sourceRate();
    if ((!keepTempo && !(tempo >= BASS_FX_TEMPO_MIN && tempo <= BASS_FX_TEMPO_MAX)) ||
        (!keepPitch && !(pitch >= BASS_FX_PITCH_MIN && pitch <= BASS_FX_PITCH_MAX)) ||
        (!keepRate && !(rate >= sourceRate / 10 && rate <= sourceRate * 10))) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    stream->update([&](TempoSettings& s) {
        if (!keepTempo) {
            s.tempo = 1.0 + tempo / 100.0;
        }
        if (!keepPitch) {
            s.semitones = pitch;
        }
        if (!keepRate) {
            s.rate = rate / sourceRate;
        }
    });
    setError(BASS_OK);
    return 1;
}
