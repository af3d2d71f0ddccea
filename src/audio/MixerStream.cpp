// Resampling is libswresample's soxr engine; remixing uses swresample's matrix for the layouts,
// scaled so that every output channel has unity gain (a down-mix is an average and cannot clip).
#include "MixerStream.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "Samples.h"

namespace quillon::audio {

namespace {

// Which mixer each source is plugged into, for BASS_Mixer_ChannelGetPosition.
struct Plugged {
    std::mutex mutex;
    // Keyed by source handle. The weak pointers leave a mixer's lifetime to its other owners, so
    // an entry can outlast its mixer; BASS_Mixer_StreamAddChannel then treats the source as free.
    std::map<DWORD, std::weak_ptr<MixerStream>> mixers;
};

Plugged& plugged() {
    static Plugged p;
    return p;
}

constexpr int64_t kPullFrames = 4096;

}  // namespace

struct MixerStream::Source {
    std::shared_ptr<Channel> channel;
    DWORD handle = 0;
    SwrContext* swr = nullptr;
    std::vector<float> fifo;  // resampled frames not yet mixed
    // Counted at the mixer's rate, and only when frames leave the fifo, so sourcePosition can tell
    // audio already delivered from audio merely read ahead.
    int64_t mixed = 0;        // mixer frames taken from this source
    bool inputEnded = false;
    // Set later than inputEnded: the resampler still holds a tail after the source's last frame,
    // and fill keeps flushing until a call yields nothing.
    bool drained = false;
    ~Source() { swr_free(&swr); }
};

MixerStream::~MixerStream() = default;

namespace {

// Returns an initialised float-to-float context, or null on failure. The engine option and the
// matrix must both be set before swr_init, which builds the conversion from them.
SwrContext* makeResampler(const Format& in, const Format& out, bool downmix) {
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    av_channel_layout_default(&inLayout, in.channels);
    av_channel_layout_default(&outLayout, out.channels);
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, out.rate, &inLayout,
                            AV_SAMPLE_FMT_FLT, in.rate, 0, nullptr) < 0) {
        return nullptr;
    }
    av_opt_set(swr, "resampler", "soxr", 0);
    // Without down-mixing, channel n goes to channel n and the rest is dropped or left silent.
    std::vector<double> matrix(static_cast<size_t>(in.channels * out.channels), 0.0);
    // One row per output channel, the layout swr_set_matrix expects with a stride of in.channels.
    // With six inputs, at(1, 2) is element 8.
    auto at = [&](int o, int i) -> double& {
        return matrix[static_cast<size_t>(o * in.channels + i)];
    };
    // The down-mix flag also spreads a mono source: both outputs of a stereo mixer get weight 1.
    // Without the flag, the else branch feeds mono to the first channel only. Mixers with more
    // than two outputs take that branch too.
    if (downmix && in.channels != out.channels && out.channels <= 2) {
        for (int i = 0; i < in.channels; ++i) {
            const AVChannel ch = av_channel_layout_channel_from_index(&inLayout, i);
            if (ch == AV_CHAN_LOW_FREQUENCY || ch == AV_CHAN_LOW_FREQUENCY_2) {
                continue;
            }
            const bool front = ch == AV_CHAN_FRONT_LEFT || ch == AV_CHAN_FRONT_RIGHT ||
                               ch == AV_CHAN_FRONT_CENTER || in.channels <= 2;
            const double weight = front ? 1.0 : M_SQRT1_2;
            const bool left = ch == AV_CHAN_FRONT_LEFT || ch == AV_CHAN_BACK_LEFT ||
                              ch == AV_CHAN_SIDE_LEFT || ch == AV_CHAN_FRONT_LEFT_OF_CENTER;
            const bool right = ch == AV_CHAN_FRONT_RIGHT || ch == AV_CHAN_BACK_RIGHT ||
                               ch == AV_CHAN_SIDE_RIGHT || ch == AV_CHAN_FRONT_RIGHT_OF_CENTER;
            // A channel on neither side, such as the centre, goes to both outputs of a stereo mix
            // at about 0.707 of its weight, so a front centre counts 0.707 and a back centre 0.5.
            if (out.channels == 1 || in.channels == 1 || (!left && !right)) {
                for (int o = 0; o < out.channels; ++o) {
                    at(o, i) = out.channels == 1 || in.channels == 1 ? weight : weight * M_SQRT1_2;
                }
            } else {
                at(left ? 0 : 1, i) = weight;
            }
        }
        // Unity gain: each output channel is a weighted average of its inputs.
        for (int o = 0; o < out.channels; ++o) {
            // For 5.1 to stereo, the left row holds front left 1, centre 0.707 and left surround
            // 0.707. The sum is 2.414, giving about 0.414, 0.293 and 0.293. The low-frequency
            // channel stays at 0.
            double sum = 0;
            for (int i = 0; i < in.channels; ++i) {
                sum += at(o, i);
            }
            for (int i = 0; i < in.channels && sum > 0; ++i) {
                at(o, i) /= sum;
            }
        }
    } else {
        for (int c = 0; c < std::min(in.channels, out.channels); ++c) {
            at(c, c) = 1.0;
        }
    }
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // swr_free also nulls the pointer, so a failure here reaches add as a null result.
    if (swr_set_matrix(swr, matrix.data(), in.channels) < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
    }
    return swr;
}

}  // namespace

bool MixerStream::add(std::shared_ptr<Channel> source, DWORD handle, DWORD flags) {
    if (!source->isDecode()) {
        setError(BASS_ERROR_DECODE);
        return false;
    }
    Format in = source->format();
    auto entry = std::make_unique<Source>();
    // Built before the source is stored, so a failure leaves the mixer's list of sources
    // unchanged.
    entry->swr = makeResampler(in, format(), (flags & BASS_MIXER_DOWNMIX) != 0);
    if (!entry->swr) {
        setError(BASS_ERROR_FORMAT);
        return false;
    }
    entry->channel = std::move(source);
    entry->handle = handle;
    sources_.push_back(std::move(entry));
    return true;
}

// Tops up the source's resampled frames to at least `frames`, unless it has run dry.
bool MixerStream::fill(Source& s, int64_t frames) {
    const int outChannels = format().channels;
    // The fifo counts samples, hence the division. One pass may yield nothing while the resampler
    // fills up, so the loop repeats until there is enough or the source is drained.
    while (static_cast<int64_t>(s.fifo.size()) / outChannels < frames && !s.drained) {
        const Format in = s.channel->format();
        int64_t got = 0;
        if (!s.inputEnded) {
            raw_.resize(static_cast<size_t>(kPullFrames * in.bytesPerFrame()));
            {
                // The source is locked only while it is read; resampling works on buffers guarded
                // by the mixer's own lock.
                std::lock_guard lock(s.channel->mutex());
                got = s.channel->read(raw_.data(), kPullFrames * in.bytesPerFrame()) /
                      in.bytesPerFrame();
            }
            if (got <= 0) {
                s.inputEnded = true;
            }
        }
        scratch_.resize(static_cast<size_t>(std::max<int64_t>(got, 1) * in.channels));
        toFloat(raw_.data(), in.sample, scratch_.data(), static_cast<size_t>(got * in.channels));
        // soxr may hand out a little more than swresample's own estimate.
        const int room =
            std::max<int>(swr_get_out_samples(s.swr, static_cast<int>(got)),
                          static_cast<int>(av_rescale_rnd(swr_get_delay(s.swr, in.rate) + got,
                                                          format().rate, in.rate, AV_ROUND_UP))) +
            64;
        const size_t used = s.fifo.size();
        // The fifo first grows by the upper estimate and is cut back to what swr_convert made. For
        // 4096 frames from 44100 to 48000 Hz with no delay, the rescale gives 4459, so room is at
        // least 4523.
        s.fifo.resize(used + static_cast<size_t>(std::max(room, 0) * outChannels));
        uint8_t* out = reinterpret_cast<uint8_t*>(s.fifo.data() + used);
        const uint8_t* src = reinterpret_cast<const uint8_t*>(scratch_.data());
        // At the end, a call without input drains what the resampler holds back.
        const int made =
            swr_convert(s.swr, &out, room, s.inputEnded ? nullptr : &src, static_cast<int>(got));
        s.fifo.resize(used + static_cast<size_t>(std::max(made, 0) * outChannels));
        // Output can still arrive over several flushing calls, so only an empty or failed one ends
        // the source.
        if (s.inputEnded && made <= 0) {
            s.drained = true;
        }
    }
    return !s.fifo.empty();
}

int64_t MixerStream::read(void* buffer, int64_t bytes) {
    const int channels = format().channels;
    const int64_t frames = bytes / format().bytesPerFrame();
    // Zeroed on each call because the sources are added on top. A trailing partial frame in bytes
    // is ignored.
    mix_.assign(static_cast<size_t>(std::max<int64_t>(frames, 0) * channels), 0.0f);
    int64_t made = 0;
    for (auto& s : sources_) {
        if (!fill(*s, frames)) {
            continue;
        }
        const int64_t n =
            std::min<int64_t>(frames, static_cast<int64_t>(s->fifo.size()) / channels);
        for (int64_t i = 0; i < n * channels; ++i) {
            mix_[static_cast<size_t>(i)] += s->fifo[static_cast<size_t>(i)];
        }
        // Frames beyond the request stay at the front of the fifo for the next read.
        s->fifo.erase(s->fifo.begin(), s->fifo.begin() + n * channels);
        s->mixed += n;
        // The longest contribution sets the result, and shorter sources count as silence after
        // their end. If two sources yield 1000 and 400 frames, 1000 are returned, and the last 600
        // come from the first alone.
        made = std::max(made, n);
    }
    fromFloat(mix_.data(), buffer, format().sample, static_cast<size_t>(made * channels));
    produced_ += made;
    return made * format().bytesPerFrame();
}

QWORD MixerStream::length() const {
    int64_t longest = 0;
    for (const auto& s : sources_) {
        std::lock_guard lock(s->channel->mutex());
        const Format& in = s->channel->format();
        const int64_t frames = static_cast<int64_t>(s->channel->length() / in.bytesPerFrame());
        // Lengths are compared at the mixer's rate: 441000 frames at 44100 Hz become 480000 at
        // 48000 Hz. A mixer without sources has length 0.
        longest = std::max(longest, av_rescale(frames, format().rate, in.rate));
    }
    return static_cast<QWORD>(longest) * format().bytesPerFrame();
}

QWORD MixerStream::position() const {
    return static_cast<QWORD>(produced_) * format().bytesPerFrame();
}

// Starts the mixer's output afresh; the sources keep their positions.
bool MixerStream::seek(QWORD bytePos) {
    for (auto& s : sources_) {
        // Closing and reinitialising discards the audio held inside the resampler, which would
        // otherwise sound after the seek.
        swr_close(s->swr);
        swr_init(s->swr);
        s->fifo.clear();
        // Clearing both flags makes fill read the source again, so one that had ended can go on if
        // it has been moved back.
        s->inputEnded = false;
        s->drained = false;
    }
    produced_ = static_cast<int64_t>(bytePos / format().bytesPerFrame());
    return true;
}

bool MixerStream::ended() const {
    // A drained source still counts as playing while its fifo holds frames. With no sources the
    // result is true.
    return std::all_of(sources_.begin(), sources_.end(),
                       [](const auto& s) { return s->drained && s->fifo.empty(); });
}

bool MixerStream::sourcePosition(DWORD handle, QWORD& position) {
    for (const auto& s : sources_) {
        if (s->handle != handle) {
            continue;
        }
        std::lock_guard lock(s->channel->mutex());
        const Format& in = s->channel->format();
        const QWORD own = s->channel->position();
        // With 48000 frames mixed at 48000 Hz, a 44100 Hz source has got through 44100 frames, or
        // 176400 bytes in 16-bit stereo.
        const QWORD done =
            static_cast<QWORD>(av_rescale(s->mixed, in.rate, format().rate)) * in.bytesPerFrame();
        // The source's own position includes audio read ahead, so the smaller value is reported.
        // Once everything has been delivered, its own position is used, free of rounding from the
        // rate conversion.
        position = s->drained && s->fifo.empty() ? own : std::min(own, done);
        return true;
    }
    return false;
}

void MixerStream::release() {
    // Declared outside the locks so that the sources are destroyed after both are released. The
    // mixer's lock is dropped before the map's is taken, because BASS_Mixer_StreamAddChannel takes
    // them in the opposite order.
    std::vector<std::unique_ptr<Source>> gone;
    {
        std::lock_guard lock(mutex());
        gone.swap(sources_);
    }
    Plugged& p = plugged();
    std::lock_guard lock(p.mutex);
    for (const auto& s : gone) {
        p.mixers.erase(s->handle);
    }
}

}  // namespace quillon::audio

using namespace quillon::audio;

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags) {
    if (freq < 1000 || freq > 384000 || chans < 1 || chans > 8) {
        setError(BASS_ERROR_FORMAT);
        return 0;
    }
    Format f;
    f.rate = static_cast<int>(freq);
    f.channels = static_cast<int>(chans);
    f.sample = (flags & BASS_SAMPLE_FLOAT) ? SampleType::Float : SampleType::S16;
    const DWORD handle = Registry::add(std::make_shared<MixerStream>(f, flags));
    setError(BASS_OK);
    return handle;
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags) {
    auto object = Registry::find(handle);
    auto mixer = std::dynamic_pointer_cast<MixerStream>(object);
    if (!mixer) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    auto source = channelOrError(channel);
    if (!source) {
        return 0;
    }
    // A mixer plugged into itself would call its own read from inside fill.
    if (source == mixer) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    Plugged& p = plugged();
    // Held from the lookup to the insertion, so two threads cannot plug one source into two
    // mixers.
    std::lock_guard plugLock(p.mutex);
    if (auto other = p.mixers.find(channel); other != p.mixers.end() && !other->second.expired()) {
        setError(BASS_ERROR_ALREADY);
        return 0;
    }
    std::lock_guard lock(mixer->mutex());
    if (!mixer->add(source, channel, flags)) {
        return 0;
    }
    p.mixers[channel] = mixer;
    setError(BASS_OK);
    return 1;
}

QWORD BASS_Mixer_ChannelGetPosition(DWORD handle) {
    constexpr QWORD kFailed = static_cast<QWORD>(-1);
    if (!channelOrError(handle)) {
        return kFailed;
    }
    std::shared_ptr<MixerStream> mixer;
    {
        Plugged& p = plugged();
        std::lock_guard lock(p.mutex);
        auto it = p.mixers.find(handle);
        if (it != p.mixers.end()) {
            // The shared pointer keeps the mixer alive after the map's lock is released, so the
            // two locks are not held together here.
            mixer = it->second.lock();
        }
    }
    QWORD position = 0;
    if (mixer) {
        std::lock_guard lock(mixer->mutex());
        // False if the mixer released its sources after the lookup; the call then ends as not
        // available.
        if (mixer->sourcePosition(handle, position)) {
            setError(BASS_OK);
            return position;
        }
    }
    setError(BASS_ERROR_NOTAVAIL);
    return kFailed;
}
