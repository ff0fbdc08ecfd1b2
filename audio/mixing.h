#pragma once
// The mixing rules of a dubbing: the voice's and the background's gain from their volume
// levels, and a background track looped under the voice, faded in at the start and out over
// the end. Samples are 16-bit; results clip at full scale.
//
// The background can be mixed piecewise: a long voice joined from many clips is fed through one
// mixer clip after clip, and the loop position and the fades carry on across the pieces as if
// the voice had been mixed whole.

#include <cstddef>
#include <cstdint>
#include <span>

// Linear factors of the volume levels (-5 very low to 15 very high; values beyond -20 and 20
// count as those, a level that is no number as 0).
double VoiceGain(double readerVolume);
double BackgroundGain(double backgroundVolume);

// Scales the samples, clipping at full scale.
void ApplyGain(std::span<std::int16_t> samples, double gain);

struct BackgroundMix {
    double gain = 0;
    int sampleRate = 0;
    int channels = 1;  // of voice and loop alike, interleaved
    // The whole voice's length, which the fade-out ends with.
    long long voiceFrames = 0;
};

class BackgroundMixer {
  public:
    // loop: the track's samples, repeated under the voice from its start; it must outlive the
    // mixer. An empty loop adds nothing.
    BackgroundMixer(std::span<const std::int16_t> loop, const BackgroundMix& mix);

    // Adds the background under the next piece of the voice, in place. Frames beyond the
    // voice's announced length get none.
    void Mix(std::span<std::int16_t> voicePiece);

  private:
    std::span<const std::int16_t> loop_;
    BackgroundMix mix_;
    double fadeInFrames_;
    double fadeOutFrames_;
    long long position_ = 0;  // frames of the voice mixed so far
};

// The background under the whole voice at once.
void MixBackground(std::span<std::int16_t> voice, std::span<const std::int16_t> loop, double gain,
                   int sampleRate, int channels = 1);
