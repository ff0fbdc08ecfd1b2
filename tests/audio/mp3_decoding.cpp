/*
 * Decodes MP3 bytes to a single mono sample list and measures sample loudness for the tests.
 * DecodeMp3 opens the bytes with OpenMp3Bytes, reads blocks with ReadMp3Samples until a read
 * returns nothing, and folds each interleaved frame to one sample. Rms works on any slice of that
 * list.
 */
#include "tests/audio/mp3_decoding.h"

#include <algorithm>
#include <cmath>

#include "audio/mp3_decoder.h"

std::optional<DecodedAudio> DecodeMp3(const std::string& bytes) {
    std::optional<OpenedMp3> mp3 = OpenMp3Bytes(bytes);
    if (!mp3) {
        return std::nullopt;
    }
    DecodedAudio audio{.rate = mp3->sampleRate, .samples = {}};
    const auto channels = static_cast<size_t>(mp3->channels);
    // Holds 8192 frames per read. The loop keeps reading while a call returns a non-zero sample
    // count.
    std::vector<int16_t> block(8192 * channels);
    while (const size_t count = ReadMp3Samples(*mp3, block)) {
        // The bound drops a trailing partial frame. For stereo, the first two samples are averaged
        // in int arithmetic, so 32767 and 32767 give 32767 without int16 overflow.
        for (size_t i = 0; i + channels <= count; i += channels) {
            audio.samples.push_back(
                channels == 1 ? block[i] : static_cast<int16_t>((block[i] + block[i + 1]) / 2));
        }
    }
    return audio;
}

double Rms(const std::vector<int16_t>& samples, size_t begin, size_t end) {
    // An end past the list or an empty range gives 0 rather than dividing by zero. For {3, -4},
    // the result is sqrt((9 + 16) / 2), about 3.54.
    end = std::min(end, samples.size());
    if (begin >= end) {
        return 0;
    }
    double sum = 0;
    for (size_t i = begin; i < end; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(end - begin));
}
