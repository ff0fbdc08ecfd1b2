/*
 * Turns volume levels into linear gains and adds a looped background under 16-bit interleaved
 * voice. The background fades in linearly from the voice's start and fades out to its announced
 * end. position_ keeps counting across Mix calls, so mixing piecewise gives what mixing whole
 * does.
 */
#include "audio/mixing.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFadeInSeconds = 0.2;
constexpr double kFadeOutSeconds = 2.0;

// A volume level within its range; one that is no number counts as 0.
double Level(double volume) {
    return std::clamp(std::isfinite(volume) ? volume : 0.0, -20.0, 20.0);
}

std::int16_t Clip(double value) {
    // Rounds, then saturates at the 16-bit limits instead of wrapping.
    return static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

double VoiceGain(double readerVolume) {
    // Level 10 gives 0.5; each step is 0.8 dB, so level 15 gives 0.5 × 10^0.2 ≈ 0.79.
    return 0.5 * std::pow(10.0, (Level(readerVolume) - 10) * 0.8 / 20);
}

double BackgroundGain(double backgroundVolume) {
    // Level 15 gives 0.35, and each step is 1 dB.
    return 0.35 * std::pow(10.0, (Level(backgroundVolume) - 15) / 20);
}

void ApplyGain(std::span<std::int16_t> samples, double gain) {
    for (std::int16_t& sample : samples) {
        sample = Clip(sample * gain);
    }
}

BackgroundMixer::BackgroundMixer(std::span<const std::int16_t> loop, const BackgroundMix& mix)
    : loop_(loop),
      mix_(mix),
      fadeInFrames_(kFadeInSeconds * mix.sampleRate),
      // A short voice fades out over its last quarter.
      fadeOutFrames_(std::min(kFadeOutSeconds * mix.sampleRate, mix.voiceFrames / 4.0)) {
    const auto channels = static_cast<std::size_t>(std::max(mix_.channels, 1));
    loop_ = loop_.first(loop_.size() / channels * channels);  // whole frames only
}

void BackgroundMixer::Mix(std::span<std::int16_t> voicePiece) {
    const auto channels = static_cast<std::size_t>(std::max(mix_.channels, 1));
    const std::size_t loopFrames = loop_.size() / channels;
    const std::size_t frames = voicePiece.size() / channels;
    for (std::size_t frame = 0; frame < frames; ++frame, ++position_) {
        const long long left = mix_.voiceFrames - position_;
        if (loopFrames == 0 || left <= 0) {
            continue;
        }
        // Ramps from 0 at the first frame to 1 after fadeInFrames_: at 48000 Hz that is 9600
        // frames, so frame 4800 gets 0.5.
        double envelope = std::min(1.0, static_cast<double>(position_) / fadeInFrames_);
        // At 44100 Hz the fade-out spans 88200 frames, but a 100000-frame voice gets 25000; its
        // last frame has left 1, an envelope near 0.
        if (left < fadeOutFrames_) {
            envelope *= static_cast<double>(left) / fadeOutFrames_;
        }
        // The loop repeats modulo its frame count, indexed by the voice position, so its pattern
        // continues across pieces.
        const std::size_t loopFrame = static_cast<std::size_t>(position_) % loopFrames;
        for (std::size_t c = 0; c < channels; ++c) {
            std::int16_t& sample = voicePiece[frame * channels + c];
            sample = Clip(sample + loop_[loopFrame * channels + c] * mix_.gain * envelope);
        }
    }
}

void MixBackground(std::span<std::int16_t> voice, std::span<const std::int16_t> loop, double gain,
                   int sampleRate, int channels) {
    const auto frames = static_cast<long long>(voice.size()) / std::max(channels, 1);
    BackgroundMixer(
        loop, {.gain = gain, .sampleRate = sampleRate, .channels = channels, .voiceFrames = frames})
        .Mix(voice);
}
