// Where two stretches of audio are most alike, to join them without a jump: a loop's end to its
// start, a segment's end to the next segment, and the crossfade that joins them there. Pure
// computation, any thread.
#pragma once

#include <cstdint>

namespace quillon::audio {

// The offset into `head` (0..last) at which `fade` frames of it are most like the first `fade`
// frames of `tail` (both interleaved, channels summed, compared by normalised correlation); the
// one nearest `nominal` among equals, and `nominal` itself when nothing is alike (silence).
// `head` holds headFrames frames; offsets whose window would pass its end are not tried.
int64_t bestSeamOffset(const float* tail, const float* head, int64_t headFrames, int channels,
                       int64_t fade, int64_t nominal, int64_t last);

// Fades `from` out and `to` in (both interleaved) into `out`, which may be either of them: the
// first `frames` frames of a fade `fade` frames long. Equal gain, a raised cosine: joined where
// bestSeamOffset found them alike, the two sides add up instead of dipping.
void crossfadeEqualGain(const float* from, const float* to, float* out, int64_t frames,
                        int64_t fade, int channels);

}  // namespace quillon::audio
