/*
 * Runs tempo streams over a short 440 Hz tone and checks duration, pitch, clicks at setting
 * changes, seeking, ownership of the source, refused settings and stretching in segments. The
 * fixture writes the tone once and the tests open their own streams on it. The usual path wraps a
 * decoding stream with BASS_FX_TempoCreate, sets it with BASS_FX_TempoSet, reads it and then frees
 * it. In BASS_FX_TempoSet a tempo or pitch of -100 and a rate of 0 leave that setting as it is.
 * TempoProcessor is also run directly, without a stream, to compare its frame count with its own
 * forecast.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/Channel.h"
#include "audio/TempoProcessor.h"
#include "audio/audio.h"
#include "support/Fixtures.h"

namespace {

using audiotest::readAll;

constexpr DWORD kDecode = BASS_STREAM_DECODE;

class Tempo : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. The file holds 3 s at 44100 Hz, 132300 stereo
    // frames, and the lengths expected below are worked out from that number.
    static void SetUpTestSuite() {
        dir_ = new fixtures::TempDir();
        fixtures::makeTone(*dir_ / "a440.wav", 440, 3.0, 44100, 2);
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string tone() { return (*dir_ / "a440.wav").string(); }
    // Without BASS_SAMPLE_FLOAT the stream gives 16-bit samples, 4 bytes a stereo frame; with it,
    // 8 bytes. The handle is the caller's to free unless a tempo stream made with
    // BASS_FX_FREESOURCE takes it over.
    static DWORD open(DWORD flags = kDecode) {
        return BASS_StreamCreateFile(0, tone().c_str(), 0, 0, flags);
    }
    static fixtures::TempDir* dir_;
};

fixtures::TempDir* Tempo::dir_ = nullptr;

TEST_F(Tempo, NeutralSettingsPassAudioThroughBitIdentical) {
    for (DWORD sample : {0u, static_cast<DWORD>(BASS_SAMPLE_FLOAT)}) {
        SCOPED_TRACE(sample);
        const DWORD plain = open(kDecode | sample);
        const auto expected = readAll(plain);
        BASS_StreamFree(plain);

        const DWORD tempo =
            BASS_FX_TempoCreate(open(kDecode | sample), kDecode | BASS_FX_FREESOURCE | sample);
        ASSERT_NE(tempo, 0u);
        // What the program does before every conversion: key, then tempo, both neutral.
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, -100.0f, 0.0f, 0.0f));
        // The first call sets the key and skips the tempo, this one the reverse, so a real value
        // must be accepted next to a -100 in either place.
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, 0.0f, -100.0f, 0.0f));
        // Compared byte for byte with a plain read of the same file: a rounding step or one frame
        // of delay would fail here.
        EXPECT_EQ(readAll(tempo, 10000), expected);
        BASS_StreamFree(tempo);
    }
    // A 16-bit source through a float tempo stream comes back exactly as well.
    const DWORD plain = open();
    // A 16-bit value fits in a float's 24-bit mantissa, so the way to float and back can be exact
    // and the comparison needs no tolerance.
    const auto expected = audiotest::monoOfS16(readAll(plain), 2);
    BASS_StreamFree(plain);
    const DWORD tempo =
        BASS_FX_TempoCreate(open(), kDecode | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    EXPECT_EQ(audiotest::monoOfFloat(readAll(tempo), 2), expected);
    BASS_StreamFree(tempo);
}

// One setting and what it should give. Tempo is a change in percent, so the duration is 3 / (1 +
// tempo / 100): +50 gives 2 s, -50 gives 6 s. Pitch is in semitones, so the frequency is 440 *
// 2^(pitch / 12). A -100 in either leaves a new stream at its neutral value.
struct Change {
    float tempo;
    float pitch;
    double seconds;
    double frequency;
};

TEST_F(Tempo, TempoChangesDurationAndKeyChangesPitch) {
    const std::vector<Change> cases = {
        {50, -100, 2.0, 440},  // +50 %: two thirds of the time
        {-50, -100, 6.0, 440}, {100, -100, 1.5, 440},
        {-100, 12, 3.0, 880},  // an octave up, same duration
        {-100, -12, 3.0, 220}, {50, 3, 2.0, 440 * std::pow(2.0, 3 / 12.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempo << "% " << c.pitch << " st");
        const DWORD tempo =
            BASS_FX_TempoCreate(open(), kDecode | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, c.tempo, c.pitch, 0));
        const auto out = audiotest::monoOfFloat(readAll(tempo), 2);
        // The slack is 0.02 s, or 882 frames, on the duration and 1 % on the frequency, about 17
        // cents. Both are far smaller than the differences between the cases.
        EXPECT_NEAR(out.size() / 44100.0, c.seconds, 0.02);
        EXPECT_NEAR(fixtures::dominantFrequency(out, 44100), c.frequency, c.frequency * 0.01);
        // Length and position stay in file time.
        const QWORD length = BASS_ChannelGetLength(tempo);
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(tempo, length), 3.0, 1e-9);
        // The whole output has been read, so the position equals the file's length even where the
        // output lasted 1.5 s or 6 s.
        EXPECT_EQ(BASS_ChannelGetPosition(tempo), length);
        EXPECT_EQ(BASS_ChannelIsActive(tempo), BASS_ACTIVE_STOPPED);
        BASS_StreamFree(tempo);
    }
}

// Largest jump between neighbouring samples in [from, to): a click shows as a jump far above
// what the tone itself makes.
float largestStep(const std::vector<float>& x, size_t from, size_t to) {
    float worst = 0;
    // Starts at 1 at the earliest because x[i - 1] is read. An end past the vector is cut to its
    // size, and an empty range gives 0.
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i) {
        worst = std::max(worst, std::fabs(x[i] - x[i - 1]));
    }
    return worst;
}

// Largest second difference in [from, to): a kink in the waveform shows there even when the
// samples themselves do not jump.
float largestBend(const std::vector<float>& x, size_t from, size_t to) {
    float worst = 0;
    // Needs two earlier samples, hence the start at 2. For a sine that advances w radians a
    // sample, the step peaks near w times the amplitude and the bend near w squared: at 440 Hz
    // that is 0.063 against 0.004, so a small break in slope stands out about 16 times more here.
    for (size_t i = std::max<size_t>(from, 2); i < std::min(to, x.size()); ++i) {
        worst = std::max(worst, std::fabs(x[i] - 2 * x[i - 1] + x[i - 2]));
    }
    return worst;
}

TEST_F(Tempo, LiveKeyChangesDoNotClick) {
    struct Switch {
        float tempo;
        float before;
        float after;
    };
    // The tempo stays the same across a switch; the key goes from `before` to `after`. The last
    // case changes nothing and shows that the measure itself passes on a steady tone.
    const std::vector<Switch> cases = {
        {0, 0, 3},  {0, -3, 3}, {0, 3, -3}, {0, 3, 0}, {0, -5, -2},
        {0, 5, 12}, {30, 0, 4}, {50, 4, 7}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after << " at " << c.tempo);
        const DWORD tempo =
            BASS_FX_TempoCreate(open(), kDecode | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, c.tempo, c.before, 0));
        std::vector<uint8_t> bytes(4096 * 8);
        std::vector<float> out;
        // Appends the left channel's or mixed-down samples of several reads to `out`, so both
        // sides of a switch end up in one continuous signal.
        auto pull = [&](int blocks) {
            for (int b = 0; b < blocks; ++b) {
                const DWORD got = BASS_ChannelGetData(tempo, bytes.data(), bytes.size());
                ASSERT_NE(got, static_cast<DWORD>(-1));
                const auto mono = audiotest::monoOfFloat(
                    std::vector<uint8_t>(bytes.begin(), bytes.begin() + got), 2);
                out.insert(out.end(), mono.begin(), mono.end());
            }
        };
        // Ten reads of 4096 frames put the switch at frame 40960, which leaves room for the
        // windows before it. With the eight after it the output is 73728 frames; at +50 % that
        // takes about 110600 of the file's 132300, so the tone does not run out.
        pull(10);
        const size_t at = out.size();
        // The -100 keeps the tempo set before, so the key is what changes here.
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, -100, c.after, 0));
        pull(8);
        // Compare the neighbourhood of the switch with the steady tone on both sides.
        for (auto* measure : {&largestStep, &largestBend}) {
            // The larger of the two sides is the yardstick, because a higher key makes steeper
            // steps by itself: from +5 to +12 the frequency grows by 2^(7/12), about 1.5, and the
            // bend by its square, about 2.2. Measured against the lower side alone, a clean switch
            // would fail.
            const float steady =
                std::max(measure(out, at - 12000, at - 4000), measure(out, at + 12000, at + 20000));
            // The window reaches 12000 frames past the switch but 4000 before it, so that a change
            // which comes out late or fades in slowly is still inside it.
            EXPECT_LT(measure(out, at - 4000, at + 12000), steady * 1.25f)
                << (measure == &largestStep ? "step" : "bend");
        }
        BASS_StreamFree(tempo);
    }
}

// A dragged slider sends a change every few milliseconds, each arriving before the previous
// one has settled.
TEST_F(Tempo, DraggingTempoOrKeyDoesNotClick) {
    // A drag is a start value plus a fixed step per change. Over the 25 changes made below, a
    // tempo step of 2 adds up to 50 % and a key step of 0.2 to 5 semitones.
    struct Drag {
        const char* name;
        float tempoStep;
        float keyStep;
        float keyStart;
        float tempoStart = 0;
    };
    // The last two drags cross neutral on the way: the key from -2 at the tenth change, the tempo
    // from -10 at the fifth. There the stretch has nothing left to do and then has to start again
    // without a gap.
    for (const Drag& d : {Drag{"tempo 100 -> 150 %", 2, 0, 0}, Drag{"tempo 100 -> 50 %", -2, 0, 0},
                          Drag{"key 0 -> +5", 0, 0.2f, 0}, Drag{"key 0 -> -5", 0, -0.2f, 0},
                          Drag{"key -2 -> +3, through the original key", 0, 0.2f, -2},
                          Drag{"tempo 90 -> 140 %, through 100 %", 2, 0, 0, -10}}) {
        SCOPED_TRACE(d.name);
        const DWORD tempo =
            BASS_FX_TempoCreate(open(), kDecode | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, d.tempoStart, d.keyStart, 0));
        std::vector<uint8_t> bytes(256 * 8);  // 5.8 ms a change
        std::vector<float> out;
        auto pull = [&](int blocks, int changes) {
            // The first `changes` blocks set new values just before they are read; later blocks
            // keep the last ones. With b + 1 the first change already moves off the start value,
            // and the last one lands on the end value.
            for (int b = 0; b < blocks; ++b) {
                if (b < changes) {
                    ASSERT_TRUE(BASS_FX_TempoSet(tempo, d.tempoStart + d.tempoStep * (b + 1),
                                                 d.keyStart + d.keyStep * (b + 1), 0));
                }
                const DWORD got = BASS_ChannelGetData(tempo, bytes.data(), bytes.size());
                ASSERT_NE(got, static_cast<DWORD>(-1));
                const auto mono = audiotest::monoOfFloat(
                    std::vector<uint8_t>(bytes.begin(), bytes.begin() + got), 2);
                out.insert(out.end(), mono.begin(), mono.end());
            }
        };
        // 40 blocks are 10240 frames. That must stay above 8000, since `from - 8000` below is
        // unsigned and would wrap round.
        pull(40, 0);
        const size_t from = out.size();
        pull(25, 25);
        const size_t to = out.size();
        pull(40, 0);
        for (auto* measure : {&largestStep, &largestBend}) {
            // The drag covers 6400 frames. The steady tone is taken from well before it and from
            // 4000 frames after it, once the last change has had time to settle.
            const float steady = std::max(measure(out, from - 8000, from - 1000),
                                          measure(out, to + 4000, to + 8000));
            EXPECT_LT(measure(out, from - 1000, to + 4000), steady * 1.25f)
                << (measure == &largestStep ? "step" : "bend");
        }
        BASS_StreamFree(tempo);
    }
}

TEST_F(Tempo, SeekGoesToThatSourcePositionAndClearsBuffers) {
    const DWORD tempo = BASS_FX_TempoCreate(open(), kDecode | BASS_FX_FREESOURCE);
    // At +100 % the read below has to draw input ahead of what it returns, so there is something
    // buffered for the seek to clear.
    ASSERT_TRUE(BASS_FX_TempoSet(tempo, 100, -100, 0));
    std::vector<uint8_t> block(10000);
    BASS_ChannelGetData(tempo, block.data(), block.size());
    // Positions are bytes of file time, whatever the tempo: 2 s is 88200 frames of 4 bytes,
    // 352800.
    const QWORD target = BASS_ChannelSeconds2Bytes(tempo, 2.0);
    ASSERT_TRUE(BASS_ChannelSetPosition(tempo, target));
    EXPECT_EQ(BASS_ChannelGetPosition(tempo), target);
    // One second of file is left, played at double speed.
    const auto rest = readAll(tempo);
    // 4 bytes make a 16-bit stereo frame. Old input left in the stretcher would add to the half
    // second expected here.
    EXPECT_NEAR(rest.size() / 4 / 44100.0, 0.5, 0.02);
    // One frame past the end is refused.
    EXPECT_FALSE(BASS_ChannelSetPosition(tempo, BASS_ChannelGetLength(tempo) + 4));
    BASS_StreamFree(tempo);
}

TEST_F(Tempo, FreeSourceDecidesWhetherTheSourceGoesToo) {
    const DWORD a = open();
    const DWORD withSource = BASS_FX_TempoCreate(a, kDecode | BASS_FX_FREESOURCE);
    const DWORD b = open();
    const DWORD without = BASS_FX_TempoCreate(b, kDecode);
    ASSERT_TRUE(BASS_StreamFree(withSource));
    ASSERT_TRUE(BASS_StreamFree(without));
    // The handle `a` went with its tempo stream, so asking for its length gives the error value.
    // `b` was wrapped without BASS_FX_FREESOURCE, is still valid and has to be freed on its own.
    EXPECT_EQ(BASS_ChannelGetLength(a), static_cast<QWORD>(-1));
    EXPECT_NE(BASS_ChannelGetLength(b), static_cast<QWORD>(-1));
    EXPECT_TRUE(BASS_StreamFree(b));
    // A freed source ends the tempo stream that still reads it.
    const DWORD c = open();
    const DWORD over = BASS_FX_TempoCreate(c, kDecode);
    BASS_StreamFree(c);
    std::vector<uint8_t> block(1000);
    EXPECT_EQ(BASS_ChannelGetData(over, block.data(), block.size()), static_cast<DWORD>(-1));
    BASS_StreamFree(over);
}

TEST_F(Tempo, SettingsOutOfRangeChangeNothing) {
    const DWORD tempo = BASS_FX_TempoCreate(open(), kDecode | BASS_FX_FREESOURCE);
    ASSERT_NE(tempo, 0u);
    // A plain stream serves twice: first as the wrong type of handle for BASS_FX_TempoSet, then as
    // the source of `fast`.
    const DWORD source = open();
    // Tempo below -90 %, pitch beyond 60 semitones, a rate that is a semitone count, not Hz.
    for (auto [t, p, r] : {std::tuple{-95.0f, -100.0f, 0.0f},
                           {-100.0f, 72.0f, 0.0f},
                           {-100.0f, -100.0f, 3.0f},
                           {-100.0f, -100.0f, -5.0f}}) {
        EXPECT_FALSE(BASS_FX_TempoSet(tempo, t, p, r));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    }
    EXPECT_FALSE(BASS_FX_TempoSet(source, 10, 0, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    // Still neutral: the output is the tone's full length.
    EXPECT_EQ(readAll(tempo).size(), 3u * 44100 * 4);
    // A rate of twice the source's doubles speed and pitch.
    const DWORD fast = BASS_FX_TempoCreate(source, kDecode | BASS_FX_FREESOURCE);
    // The rate is in Hz. The output is still counted at 44100, so 3 s shrink to 1.5 s and 440 Hz
    // rises to 880.
    ASSERT_TRUE(BASS_FX_TempoSet(fast, -100, -100, 88200));
    const auto out = audiotest::monoOfS16(readAll(fast), 2);
    EXPECT_NEAR(out.size() / 44100.0, 1.5, 0.02);
    EXPECT_NEAR(fixtures::dominantFrequency(out, 44100), 880, 8.8);
    BASS_StreamFree(tempo);
    BASS_StreamFree(fast);
}

// The preview's stream: not a decoding channel, read by the output device through Channel.
TEST_F(Tempo, PlayingStreamsReadThroughTheChannelNotGetData) {
    const DWORD source = open(kDecode | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    // A source that is not a decoding channel is refused. The tempo stream itself may lack
    // BASS_STREAM_DECODE, as the next one does, and is then a playing stream.
    EXPECT_EQ(BASS_FX_TempoCreate(open(BASS_SAMPLE_FLOAT), BASS_SAMPLE_FLOAT), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
    const DWORD tempo = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(tempo, 0u);
    std::vector<float> buffer(4096);
    EXPECT_EQ(BASS_ChannelGetData(tempo, buffer.data(), 4096), static_cast<DWORD>(-1));

    auto channel = quillon::audio::Registry::get<quillon::audio::Channel>(tempo);
    ASSERT_TRUE(channel);
    int64_t total = 0;
    // At 8 bytes a frame these reads are 1, 125, 512 and 3 frames, and each must be filled
    // completely.
    for (int64_t bytes : {8, 1000, 4096, 3 * 8}) {  // any whole number of frames
        // The channel's mutex is held for one read at a time and released in between, so
        // BASS_FX_TempoSet below is called without it.
        std::lock_guard lock(channel->mutex());
        EXPECT_EQ(channel->read(buffer.data(), bytes), bytes);
        total += bytes;
    }
    ASSERT_TRUE(BASS_FX_TempoSet(tempo, 25, 2, 0));
    for (;;) {
        std::lock_guard lock(channel->mutex());
        const int64_t got = channel->read(buffer.data(), 4096 * 4);
        // A read of 0 bytes marks the end; a short read before it still counts towards the total.
        if (got == 0) {
            break;
        }
        total += got;
    }
    // The first 641 frames were read at the original tempo. That lengthens the result by about 128
    // frames, or 3 ms, well within the 0.03 s allowed on 2.4 s.
    EXPECT_NEAR(total / 8 / 44100.0, 3.0 / 1.25, 0.03);
    EXPECT_TRUE(channel->ended());
    EXPECT_TRUE(BASS_StreamFree(tempo));
}

}  // namespace

// What audio stretched in pieces is cut to: the frames one processor gives for the whole input,
// whatever the input's length (block multiples, odd counts, halves that round) and settings.
TEST(TempoOutputFrames, CountsWhatOneRunGives) {
    using quillon::audio::TempoProcessor;
    using quillon::audio::TempoSettings;
    // Here the tempo is a factor, 0.5 for half speed, not the change in percent that
    // BASS_FX_TempoSet takes.
    const auto at = [](double tempo, double semitones) {
        TempoSettings s;
        s.tempo = tempo;
        s.semitones = semitones;
        return s;
    };
    const TempoSettings settings[] = {at(0.5, 0.0), at(0.8, 5.0),   at(1.5, 0.0),   at(2.0, 5.0),
                                      at(2.0, 0.0), at(0.25, 0.25), at(0.33, -3.0), at(1.0, 0.0)};
    for (const TempoSettings& s : settings) {
        // At tempo 2.0 the odd lengths end on a half, 2047 giving 1023.5 frames, so the forecast
        // and the processor must round the same way. A single frame checks that very short input
        // is not lost.
        for (int64_t input : {int64_t{1}, int64_t{2047}, int64_t{2049}, int64_t{44101}}) {
            SCOPED_TRACE(testing::Message() << s.tempo << " " << s.semitones << " " << input);
            TempoProcessor processor(44100, 2);
            processor.setSettings(s);
            int64_t fed = 0;
            // Hands out what is left of the input, up to the frames asked for, and 0 once it is
            // used up, which tells the processor to finish. The phase follows `fed`, so the sine
            // runs on smoothly from one call to the next.
            const TempoProcessor::Pull pull = [&](float* buffer, int64_t frames) {
                const int64_t n = std::min(frames, input - fed);
                for (int64_t f = 0; f < n; ++f) {
                    buffer[2 * f] = buffer[2 * f + 1] =
                        static_cast<float>(0.5 * std::sin(0.06 * static_cast<double>(fed + f)));
                }
                fed += n;
                return n;
            };
            std::vector<float> out(2 * 4096);
            int64_t total = 0;
            // Keeps asking until 0 comes back, so the frames still held when the input ends are
            // counted as well.
            while (const int64_t got = processor.process(out.data(), 4096, pull)) {
                total += got;
            }
            EXPECT_EQ(total, TempoProcessor::outputFrames(s, 44100, 2, input));
        }
    }
}

// A stream stretched in segments is refused where one tempo stream is the way, and takes its
// source along when it goes.
TEST_F(Tempo, SegmentedStreamRefusesWhatItCannotCutAndFreesItsSource) {
    BASS_FX_SEGMENTS segments;
    segments.segmentSeconds = 1.0;  // the tone holds three
    struct Refusal {
        const char* what;
        float tempo;
        float pitch;
        double segmentSeconds;
        int error;
    };
    // Each case has one reason to be refused: the first would give three segments but has no
    // change to make, the second has a change but 2 s segments in a 3 s tone, and the third has a
    // tempo beyond the range.
    for (const Refusal& r :
         {Refusal{"nothing to stretch", 0.0f, 0.0f, 1.0, BASS_ERROR_NOTAVAIL},
          Refusal{"fewer than two segments", 20.0f, 0.0f, 2.0, BASS_ERROR_NOTAVAIL},
          Refusal{"tempo out of range", 1000.0f, 0.0f, 1.0, BASS_ERROR_ILLPARAM}}) {
        SCOPED_TRACE(r.what);
        const DWORD source = open(kDecode | BASS_SAMPLE_FLOAT);
        segments.segmentSeconds = r.segmentSeconds;
        EXPECT_EQ(BASS_FX_TempoCreateSegmented(source, kDecode | BASS_FX_FREESOURCE, r.tempo,
                                               r.pitch, &segments),
                  0u);
        EXPECT_EQ(BASS_ErrorGetCode(), r.error);
        // No stream came back to take the source along, so it is freed here in spite of
        // BASS_FX_FREESOURCE.
        BASS_StreamFree(source);
    }
    // A mixer is no file: the segments could not be decoded on their own.
    const DWORD decoder = open(kDecode | BASS_SAMPLE_FLOAT);
    const DWORD mixer = BASS_Mixer_StreamCreate(44100, 2, kDecode | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, decoder, 0));
    // Set to the length that suits the tone, so that the segment length is not what gets the mixer
    // refused.
    segments.segmentSeconds = 1.0;
    EXPECT_EQ(BASS_FX_TempoCreateSegmented(mixer, kDecode, 20.0f, 0.0f, &segments), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    BASS_StreamFree(mixer);
    BASS_StreamFree(decoder);

    // Counted before the source is opened. After the stream is freed the number must be the same
    // again, so a source or an inner stream left behind would show.
    const size_t handles = quillon::audio::Registry::count();
    const DWORD source = open(kDecode | BASS_SAMPLE_FLOAT);
    const DWORD stream =
        BASS_FX_TempoCreateSegmented(source, kDecode | BASS_FX_FREESOURCE, -20.0f, 2.0f, &segments);
    ASSERT_NE(stream, 0u);
    std::vector<float> block(2 * 1000);
    // 8000 bytes are 1000 float stereo frames, a small part of the 3.75 s that 3 s become at 80 %,
    // so the stream is freed with work outstanding.
    EXPECT_EQ(BASS_ChannelGetData(stream, block.data(), 8000), 8000u);  // then freed half-way
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_EQ(quillon::audio::Registry::count(), handles);
}
