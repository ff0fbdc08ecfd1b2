// The mixing rules: gains from the volume levels, clipping, and the background looped under the
// voice with its fades, whole or piece by piece.
#include "audio/mixing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

constexpr int kRate = 22050;

TEST(Gains, VolumeStepsAreMonotonicAndBounded) {
    double previousVoice = 0;
    double previousBackground = 0;
    for (int volume = -5; volume <= 15; volume += 5) {
        EXPECT_GT(VoiceGain(volume), previousVoice) << volume;
        EXPECT_GT(BackgroundGain(volume), previousBackground) << volume;
        previousVoice = VoiceGain(volume);
        previousBackground = BackgroundGain(volume);
    }
    // Loudest voice plus loudest music stays about within full scale (music peaks at 0.9).
    EXPECT_LE(VoiceGain(15) + 0.9 * BackgroundGain(15), 1.2);
    EXPECT_EQ(VoiceGain(1e9), VoiceGain(20));
    EXPECT_EQ(VoiceGain(std::nan("")), VoiceGain(0));
}

TEST(ApplyGain, ClipsInsteadOfWrapping) {
    Samples samples{20000, -20000, 100};
    ApplyGain(samples, 2.0);
    EXPECT_EQ(samples, (Samples{32767, -32768, 200}));
}

TEST(MixBackground, LoopsUnderTheWholeVoiceAndFadesOut) {
    const size_t length = 10 * kRate;
    Samples voice(length, 0);
    const Samples loop(kRate, 10000);  // one second, repeated ten times
    MixBackground(voice, loop, 0.5, kRate);
    // Faded in, then at the loop's level in every repetition, then faded to nothing.
    EXPECT_EQ(voice[0], 0);
    for (size_t second = 1; second < 7; ++second) {
        EXPECT_EQ(voice[second * kRate + 100], 5000) << second;
    }
    EXPECT_LT(voice[length - 1], 10);
    EXPECT_NEAR(voice[length - kRate], 2500, 50);  // half-way through a two-second fade
}

TEST(MixBackground, StereoLoopKeepsItsChannels) {
    Samples voice(2 * kRate, 0);  // one second of stereo frames
    Samples loop;
    for (int frame = 0; frame < 100; ++frame) {
        loop.insert(loop.end(), {8000, -8000});
    }
    MixBackground(voice, loop, 0.5, kRate, 2);
    // Past the fade-in and before the fade-out: left up, right down, at the loop's level.
    const size_t frame = kRate / 2;
    EXPECT_EQ(voice[2 * frame], 4000);
    EXPECT_EQ(voice[2 * frame + 1], -4000);
}

// A voice of a varying signal, long enough for both fades, under a loop whose length no piece
// size divides: a mixer that lost the loop's place or the fades between pieces shows up.
struct PieceCase {
    const char* name;
    int channels;
    std::vector<size_t> pieceFrames;  // repeated until the voice is used up
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

Samples Signal(size_t count, int period, int amplitude) {
    Samples samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(
            amplitude * (static_cast<int>(i % period) - period / 2) / period);
    }
    return samples;
}

class PiecewiseMixTest : public testing::TestWithParam<PieceCase> {};

TEST_P(PiecewiseMixTest, GivesTheSamplesOfTheWholeMix) {
    const PieceCase& c = GetParam();
    const auto channels = static_cast<size_t>(c.channels);
    const size_t frames = 3 * kRate + 123;
    const Samples voice = Signal(frames * channels, 97, 30000);
    const Samples loop = Signal(12347 * channels, 451, 40000);
    const BackgroundMix mix{.gain = 0.7,
                            .sampleRate = kRate,
                            .channels = c.channels,
                            .voiceFrames = static_cast<long long>(frames)};

    Samples whole = voice;
    MixBackground(whole, loop, mix.gain, mix.sampleRate, mix.channels);
    ASSERT_NE(whole, voice) << "the background was mixed in";

    Samples pieces = voice;
    BackgroundMixer mixer(loop, mix);
    size_t start = 0;
    for (size_t i = 0; start < pieces.size(); ++i) {
        const size_t size =
            std::min(c.pieceFrames[i % c.pieceFrames.size()] * channels, pieces.size() - start);
        mixer.Mix(std::span(pieces).subspan(start, size));
        start += size;
    }
    EXPECT_EQ(pieces, whole);
}

INSTANTIATE_TEST_SUITE_P(Pieces, PiecewiseMixTest,
                         testing::Values(PieceCase{"single_frames", 1, {1}},
                                         PieceCase{"odd_sizes", 1, {7, 1000, 3}},
                                         PieceCase{"one_second", 1, {kRate}},
                                         PieceCase{"longer_than_the_loop", 1, {20000}},
                                         PieceCase{"stereo_odd_sizes", 2, {7, 1000, 3}},
                                         PieceCase{"stereo_one_second", 2, {kRate}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fade-out ends with the announced voice; what is fed beyond it is left as it is.
TEST(BackgroundMixer, AddsNothingBeyondTheAnnouncedVoice) {
    const Samples loop(100, 10000);
    BackgroundMixer mixer(loop,
                          {.gain = 1, .sampleRate = kRate, .channels = 1, .voiceFrames = kRate});
    Samples voice(kRate, 0);
    mixer.Mix(voice);
    EXPECT_GT(voice[kRate / 2], 9000);
    Samples beyond(100, 5);
    mixer.Mix(beyond);
    EXPECT_EQ(beyond, Samples(100, 5));
}

TEST(BackgroundMixer, EmptyLoopAddsNothing) {
    Samples voice = Signal(kRate, 97, 30000);
    const Samples before = voice;
    MixBackground(voice, {}, 1.0, kRate);
    EXPECT_EQ(voice, before);
}

}  // namespace
