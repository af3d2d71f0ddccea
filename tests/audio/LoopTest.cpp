// The tempo stream's A-B loop, read as a decoding channel: what comes out repeats the span,
// without a gap or a click at the loop point, at any tempo and key, through changes and clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "support/Fixtures.h"

namespace {

constexpr int kRate = 44100;
constexpr double kChirpStart = 200.0;  // Hz at source second 0
constexpr double kChirpRise = 200.0;   // Hz a source second
constexpr DWORD kFloatDecode = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;

class Loop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fixtures::TempDir();
        // A chirp: its frequency tells which source second is playing.
        char expression[160];
        std::snprintf(expression, sizeof expression,
                      "aevalsrc=0.25*sin(2*PI*(%g*t+%g*t*t)):s=%d:d=4", kChirpStart, kChirpRise / 2,
                      kRate);
        ASSERT_EQ(fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 expression, "-ac", "2", "-c:a", "pcm_f32le",
                                 (*dir_ / "chirp.wav").string()}),
                  0);
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override {
        const std::string path = (*dir_ / "chirp.wav").string();
        file_ = BASS_StreamCreateFile(0, path.c_str(), 0, 0, kFloatDecode);
        stream_ = BASS_FX_TempoCreate(file_, kFloatDecode | BASS_FX_FREESOURCE);
        ASSERT_NE(stream_, 0u);
    }
    void TearDown() override { BASS_StreamFree(stream_); }

    static QWORD bytesAt(double seconds) {
        return static_cast<QWORD>(std::llround(seconds * kRate)) * 2 * sizeof(float);
    }
    double positionSeconds() const {
        return BASS_ChannelBytes2Seconds(stream_, BASS_ChannelGetPosition(stream_));
    }
    // The next `frames` output frames, channels averaged.
    std::vector<float> read(size_t frames) {
        std::vector<float> stereo(frames * 2);
        size_t done = 0;
        while (done < frames) {
            const DWORD got = BASS_ChannelGetData(
                stream_, stereo.data() + done * 2,
                static_cast<DWORD>(std::min<size_t>(frames - done, 4096) * 2 * sizeof(float)));
            if (got == static_cast<DWORD>(-1) || got == 0) {
                break;
            }
            done += got / (2 * sizeof(float));
        }
        std::vector<float> mono(done);
        for (size_t i = 0; i < done; ++i) {
            mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
        }
        return mono;
    }

    static fixtures::TempDir* dir_;
    DWORD file_ = 0;
    DWORD stream_ = 0;
};

fixtures::TempDir* Loop::dir_ = nullptr;

// Source second of the chirp in 20 ms windows of output (key: the frequency factor applied).
std::vector<double> sourceSeconds(const std::vector<float>& x, double keyFactor) {
    std::vector<double> out;
    const size_t window = kRate / 50;
    for (size_t w = 0; w + window < x.size(); w += window) {
        std::vector<double> t;
        for (size_t i = w + 1; i < w + window; ++i) {
            if (x[i - 1] < 0 && x[i] >= 0) {
                t.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
            }
        }
        if (t.size() < 3) {
            out.push_back(NAN);
            continue;
        }
        const double f = (t.size() - 1) * kRate / (t.back() - t.front()) / keyFactor;
        out.push_back((f - kChirpStart) / kChirpRise);
    }
    return out;
}

// Largest sample-to-sample step within `radius` frames of each frame in `at`, and elsewhere.
std::pair<double, double> steps(const std::vector<float>& x, const std::vector<size_t>& at,
                                size_t radius) {
    double near = 0;
    double far = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        const bool isNear = std::any_of(
            at.begin(), at.end(), [&](size_t a) { return i + radius >= a && i <= a + radius; });
        double& m = isNear ? near : far;
        m = std::max(m, static_cast<double>(std::abs(x[i] - x[i - 1])));
    }
    return {near, far};
}

TEST_F(Loop, AtNormalTempoEachPassIsTheSpanSampleForSample) {
    const double a = 1.0;
    const double b = 1.5;
    const size_t period = static_cast<size_t>(std::llround((b - a) * kRate));
    ASSERT_TRUE(BASS_ChannelSetPosition(stream_, bytesAt(0.9)));
    ASSERT_TRUE(BASS_FX_TempoSetLoop(stream_, bytesAt(a), bytesAt(b)));
    const std::vector<float> x = read(5 * period);
    ASSERT_EQ(x.size(), 5 * period);  // it never ends while the loop is set

    // 0.6 s in, the first pass is over: from then on the output repeats, the seams included,
    // with nothing missing or added (no gap). The period is the span's, give or take the few
    // milliseconds by which the start moves to meet the end in step.
    const size_t firstWrap = static_cast<size_t>(0.6 * kRate);
    const size_t slack = static_cast<size_t>(0.011 * kRate);
    size_t repeat = 0;
    for (size_t p = period - slack; p <= period + slack && repeat == 0; ++p) {
        if (std::equal(x.begin() + firstWrap, x.begin() + firstWrap + 2000,
                       x.begin() + firstWrap + p)) {
            repeat = p;
        }
    }
    ASSERT_NE(repeat, 0u);
    for (size_t i = firstWrap; i + repeat < x.size(); ++i) {
        ASSERT_EQ(x[i], x[i + repeat]) << "frame " << i;
    }
    // Away from the seam each pass is the file itself: 1.25 s plays at 1.25 s.
    const std::vector<double> src = sourceSeconds(x, 1.0);
    const size_t mid = (firstWrap + static_cast<size_t>(0.25 * kRate)) / (kRate / 50);
    EXPECT_NEAR(src[mid], 1.25, 0.02);
    EXPECT_EQ(BASS_FX_TempoGetLoopPasses(stream_), 4u);
    const double pos = positionSeconds();
    EXPECT_GE(pos, a);
    EXPECT_LT(pos, b);

    // No click: the steps at the seams are no larger than those of the chirp elsewhere.
    std::vector<size_t> seams;
    for (size_t s = static_cast<size_t>(0.6 * kRate); s < x.size(); s += repeat) {
        seams.push_back(s);
    }
    const auto [near, far] = steps(x, seams, kRate / 50);
    EXPECT_LE(near, far * 1.05);
}

struct Setting {
    float tempo;  // percent change
    float key;    // semitones
    DWORD quality = BASS_FX_STRETCH_FAST;
    DWORD part = BASS_FX_PART_BOTH;  // the chirp is the same in both channels: any side is all
};

class LoopSettings : public Loop, public ::testing::WithParamInterface<Setting> {};

TEST_P(LoopSettings, RepeatsTheSpanWithoutClicksAndKeepsItThroughChanges) {
    const Setting s = GetParam();
    ASSERT_TRUE(BASS_FX_TempoSetQuality(stream_, s.quality));
    ASSERT_TRUE(BASS_FX_TempoSetPart(stream_, s.part, 0, 0, 0));
    ASSERT_TRUE(BASS_FX_TempoSet(stream_, s.tempo, s.key, 0.0f));
    const double keyFactor = std::pow(2.0, s.key / 12.0);
    const double a = 1.0;
    const double b = 1.6;
    ASSERT_TRUE(BASS_ChannelSetPosition(stream_, bytesAt(a)));
    ASSERT_TRUE(BASS_FX_TempoSetLoop(stream_, bytesAt(a), bytesAt(b)));
    const double speed = 1.0 + s.tempo / 100.0;
    const size_t passFrames = static_cast<size_t>((b - a) / speed * kRate);
    std::vector<float> x = read(3 * passFrames + kRate / 5);
    EXPECT_EQ(BASS_FX_TempoGetLoopPasses(stream_), 3u);

    // Source time runs from A to B and back, again and again, never beyond.
    const std::vector<double> src = sourceSeconds(x, keyFactor);
    int wraps = 0;
    double last = NAN;
    for (double t : src) {
        if (std::isnan(t)) {
            continue;
        }
        EXPECT_GT(t, a - 0.06);
        EXPECT_LT(t, b + 0.06);
        if (!std::isnan(last) && t < last - 0.3) {
            ++wraps;
        }
        last = t;
    }
    EXPECT_EQ(wraps, 3);
    // No click at the loop points.
    std::vector<size_t> seams;
    for (int k = 1; k <= 3; ++k) {
        seams.push_back(k * passFrames);
    }
    const auto [near, far] = steps(x, seams, kRate / 20);
    EXPECT_LE(near, far * 1.1);

    // A tempo and key change while looping keeps the loop; so does a seek into it.
    ASSERT_TRUE(BASS_FX_TempoSet(stream_, 20.0f, -3.0f, 0.0f));
    ASSERT_TRUE(BASS_ChannelSetPosition(stream_, bytesAt(1.3)));
    x = read(static_cast<size_t>(3 * (b - a) / 1.2 * kRate));
    wraps = 0;
    last = NAN;
    std::vector<double> afterSeek = sourceSeconds(x, std::pow(2.0, -3.0 / 12.0));
    // The first window holds the fresh start of the stretcher after the seek.
    afterSeek.erase(afterSeek.begin(), afterSeek.begin() + 2);
    for (double t : afterSeek) {
        if (std::isnan(t)) {
            continue;
        }

        EXPECT_GT(t, a - 0.06);
        EXPECT_LT(t, b + 0.06);
        wraps += !std::isnan(last) && t < last - 0.3;
        last = t;
    }
    EXPECT_GE(wraps, 2);

    // Cleared, it plays on from where it is to the end of the file.
    ASSERT_TRUE(BASS_FX_TempoSetLoop(stream_, 0, 0));
    x = read(10 * kRate);
    EXPECT_LT(x.size(), static_cast<size_t>((4.0 - a) / 1.2 * kRate + kRate / 10));
    const std::vector<double> after = sourceSeconds(x, std::pow(2.0, -3.0 / 12.0));
    EXPECT_NEAR(after[after.size() - 10], 3.75, 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    TempoAndKey, LoopSettings,
    ::testing::Values(Setting{0.0f, 0.0f}, Setting{-50.0f, 0.0f}, Setting{50.0f, 5.0f},
                      Setting{0.0f, 5.0f}, Setting{-50.0f, 0.0f, BASS_FX_STRETCH_HIGH},
                      Setting{50.0f, 0.0f, BASS_FX_STRETCH_HIGH, BASS_FX_PART_LEFT},
                      Setting{0.0f, 5.0f, BASS_FX_STRETCH_FAST, BASS_FX_PART_LEFT},
                      Setting{0.0f, 0.0f, BASS_FX_STRETCH_FAST, BASS_FX_PART_RIGHT}));

TEST_F(Loop, AnEndSetWhereTheOutputJustWasWrapsAtOnce) {
    ASSERT_TRUE(BASS_FX_TempoSet(stream_, 50.0f, -100.0f, 0.0f));
    ASSERT_TRUE(BASS_ChannelSetPosition(stream_, bytesAt(1.0)));
    read(kRate / 2);  // 0.75 s of source at 150 %; the processor has read further ahead
    const double here = positionSeconds();
    ASSERT_NEAR(here, 1.75, 0.05);
    // The end is where the output was; the source behind it was read already.
    ASSERT_TRUE(BASS_FX_TempoSetLoop(stream_, bytesAt(1.2), bytesAt(here - 0.01)));
    const std::vector<double> src = sourceSeconds(read(kRate / 6), 1.0);
    // Within the first 60 ms of output it is back near A, and stays inside the span.
    bool back = false;
    for (size_t w = 0; w < src.size(); ++w) {
        if (std::isnan(src[w])) {
            continue;
        }
        if (w >= 3) {
            EXPECT_LT(src[w], 1.55) << "window " << w;
        }
        back = back || src[w] < 1.3;
    }
    EXPECT_TRUE(back);
}

TEST_F(Loop, BadSpansAndHandlesAreRefused) {
    const QWORD length = BASS_ChannelGetLength(stream_);
    EXPECT_FALSE(BASS_FX_TempoSetLoop(stream_, bytesAt(2.0), bytesAt(1.0)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_FALSE(BASS_FX_TempoSetLoop(stream_, bytesAt(1.0), length + 8));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_FALSE(BASS_FX_TempoSetLoop(stream_, 0, 8));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_FALSE(BASS_FX_TempoSetLoop(file_, 0, bytesAt(1.0)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    EXPECT_FALSE(BASS_FX_TempoSetLoop(0, 0, bytesAt(1.0)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // A loop up to the very end plays through the end and comes back.
    ASSERT_TRUE(BASS_FX_TempoSetLoop(stream_, bytesAt(3.5), length));
    ASSERT_TRUE(BASS_ChannelSetPosition(stream_, bytesAt(3.4)));
    EXPECT_EQ(read(kRate * 2).size(), static_cast<size_t>(kRate * 2));
    EXPECT_GE(BASS_FX_TempoGetLoopPasses(stream_), 3u);
}

}  // namespace
