/*
 * Turns a dubbing request into MP3 bytes. The request's speed and pitch become engine settings,
 * and the content is split at pause markers. Each text piece is synthesized and trimmed, while
 * pauses become zero samples within a total budget. The result then gets the voice gain, an
 * optional background mix and encoding.
 */
#include "server/dubbing_render.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/mixing.h"
#include "server/server_catalogue.h"
#include "server/server_mp3.h"

namespace dubserver {
namespace {

constexpr int kSilenceLevel = 64;
constexpr size_t kSilenceMargin = kSampleRate / 25;  // 40 ms

double Finite(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

SpeechSettings SpeechSettingsFor(const DubbingRequest& request) {
    const Speaker* speaker = FindSpeaker(request.readerId);
    // Non-finite speed and pitch count as 50; speed is kept within 20..100 and pitch within
    // 0..100.
    const double speed = std::clamp(Finite(request.speed, 50), 20.0, 100.0);
    const double pitch = std::clamp(Finite(request.pitch, 50), 0.0, 100.0);
    // Speed scales 175 words per minute linearly: 50 gives 175, 20 gives 70, 100 gives 350. Pitch
    // moves away from 50 by one and a half times its distance, so 80 gives 95, while 0 and 100
    // give -25 and 125, clamped to 0 and 100.
    return {.voice = speaker != nullptr ? VoiceOf(*speaker) : DefaultVoice(),
            .wordsPerMinute = static_cast<int>(std::lround(175 * speed / 50)),
            .pitch = static_cast<int>(std::clamp(std::lround(50 + (pitch - 50) * 1.5), 0L, 100L))};
}

Samples TrimSilence(const Samples& samples) {
    const auto loud = [](int16_t sample) { return std::abs(sample) > kSilenceLevel; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    // Quiet or empty input yields no samples, so a piece the engine speaks silently adds nothing.
    if (first == samples.end()) {
        return {};
    }
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    // The margin never reaches past either end: a first loud sample at index 100 with a larger
    // margin keeps everything from index 0.
    const auto begin = first - std::min<ptrdiff_t>(first - samples.begin(), kSilenceMargin);
    const auto end = last + std::min<ptrdiff_t>(samples.end() - last, kSilenceMargin);
    return Samples(begin, end);
}

Samples SpeakContent(const std::vector<ContentPiece>& pieces, const SpeechSettings& settings) {
    Samples speech;
    // One budget across all pieces: pauses of 400 and 400 seconds give 400 and then 200, and any
    // later pause gives 0.
    double pauseLeft = kMaxTotalPauseSeconds;
    for (const ContentPiece& piece : pieces) {
        if (piece.text.empty()) {
            const double seconds = std::min(piece.pauseSeconds, pauseLeft);
            pauseLeft -= seconds;
            speech.insert(speech.end(), static_cast<size_t>(seconds * kSampleRate), 0);
        } else {
            const Samples spoken = TrimSilence(SynthesizeSpeech(piece.text, settings));
            speech.insert(speech.end(), spoken.begin(), spoken.end());
        }
    }
    return speech;
}

std::string RenderDubbing(const DubbingRequest& request) {
    Samples audio = SpeakContent(SplitAtPauseMarkers(request.content), SpeechSettingsFor(request));
    // Checked before gain and mixing, so a background track alone never makes a file.
    if (audio.empty()) {
        return {};
    }
    ApplyGain(audio, VoiceGain(request.readerVolume));
    if (const BackgroundTrack* track = FindBackgroundTrack(request.backgroundId)) {
        MixBackground(audio, AudioOfTrack(*track).samples, BackgroundGain(request.backgroundVolume),
                      kSampleRate);
    }
    return EncodeMp3(audio);
}

}  // namespace dubserver
