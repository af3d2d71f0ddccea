#include "PracticeLoop.h"

#include <algorithm>

namespace quillon::practice {

std::optional<Span> spanOf(std::optional<double> a, std::optional<double> b) {
    if (!b) {
        return std::nullopt;
    }
    const double from = a.value_or(0.0);
    const Span span{std::min(from, *b), std::max(from, *b)};
    if (span.end - span.start < kShortestLoopSeconds) {
        return std::nullopt;
    }
    return span;
}

int nextPassTempo(int tempo, int step, int limit) {
    if (tempo >= limit || step <= 0) {
        return tempo;
    }
    return std::min(tempo + step, limit);
}

}  // namespace quillon::practice
