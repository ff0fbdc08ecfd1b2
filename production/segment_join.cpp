/*
 * Joins the segment MP3s in two passes. The first pass opens each segment, checks that it has the
 * same sample rate and channel count as the first decoded segment, reads it through to find its
 * voiced frames, and plans its kept range and silences, adding them up to the output's total. The
 * background is then decoded whole and handed to a mixer that is sized by that total. The second
 * pass writes each piece's leading silence, its kept frames decoded again and its trailing silence
 * through Output, which sends them through the mixer and then the encoder and counts frames for
 * the speech spans. Any failure returns at once with error set.
 */
#include "production/segment_join.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "audio/mixing.h"
#include "audio/mp3_decoder.h"
#include "audio/mp3_encoder.h"

namespace {

// Samples this close to zero count as digital silence: what an encoder leaves of nothing.
constexpr int kSilenceLevel = 64;
// Frames per read or write block; a block holds this many frames times the channel count of
// samples.
constexpr std::size_t kBlockFrames = 8192;

struct Format {
    // A sampleRate of 0 means no segment has been decoded yet.
    long sampleRate = 0;
    int channels = 0;
};

// The voiced part of a segment, in frames of its decoded samples.
struct Voiced {
    long long first = 0;
    long long end = 0;  // one past the last voiced frame
};

bool FrameIsVoiced(std::span<const std::int16_t> frame) {
    // A frame is voiced if any of its channels exceeds the level; std::abs promotes to int, so
    // -32768 is handled.
    return std::ranges::any_of(frame, [](std::int16_t s) { return std::abs(s) > kSilenceLevel; });
}

// Reads the whole segment once to find where its speech begins and ends.
Voiced FindVoiced(OpenedMp3& mp3) {
    // first stays -1 until a voiced frame appears; a silent segment ends as {0, 0}, an empty span.
    Voiced voiced{.first = -1, .end = 0};
    std::vector<std::int16_t> block(kBlockFrames * static_cast<std::size_t>(mp3.channels));
    long long frame = 0;
    for (std::size_t got; (got = ReadMp3Samples(mp3, block)) > 0;) {
        // got counts interleaved samples, so dividing by the channel count gives frames; frame
        // keeps counting across blocks.
        const std::size_t frames = got / static_cast<std::size_t>(mp3.channels);
        for (std::size_t i = 0; i < frames; ++i, ++frame) {
            const std::span<const std::int16_t> samples(
                block.data() + i * static_cast<std::size_t>(mp3.channels),
                static_cast<std::size_t>(mp3.channels));
            if (FrameIsVoiced(samples)) {
                if (voiced.first < 0) {
                    voiced.first = frame;
                }
                voiced.end = frame + 1;
            }
        }
    }
    if (voiced.first < 0) {
        voiced.first = 0;
    }
    return voiced;
}

long long FramesOf(int milliseconds, long sampleRate) {
    // Multiplying before dividing keeps precision: 40 ms at 24000 Hz gives 960 frames.
    return static_cast<long long>(milliseconds) * sampleRate / 1000;
}

// What a piece contributes: its silences and the kept part of its decoded samples.
struct PiecePlan {
    long long silenceBefore = 0;
    long long keepFirst = 0;  // frames of the decoded segment kept: [keepFirst, keepEnd)
    long long keepEnd = 0;
    Voiced voiced;
    long long silenceAfter = 0;
};

// The output's frames pass through the mixer into the encoder, a block at a time.
class Output {
  public:
    Output(Mp3Encoder& encoder, std::optional<BackgroundMixer>& mixer, int channels)
        : encoder_(encoder), mixer_(mixer), channels_(channels) {}

    // The mixer changes the samples in place before they are encoded, and frames_ advances by the
    // frames handed over, which is the position JoinSegments reads for the spans.
    bool Write(std::span<std::int16_t> samples) {
        if (mixer_) {
            mixer_->Mix(samples);
        }
        frames_ += static_cast<long long>(samples.size()) / channels_;
        return encoder_.Write(samples);
    }

    // Silence passes through Write too, so the background plays under gaps. It is written in
    // blocks of at most kBlockFrames to keep memory bounded; zero or fewer frames writes nothing.
    bool Silence(long long frames) {
        std::vector<std::int16_t> block;
        while (frames > 0) {
            const long long now = std::min<long long>(frames, kBlockFrames);
            block.assign(static_cast<std::size_t>(now * channels_), 0);
            if (!Write(block)) {
                return false;
            }
            frames -= now;
        }
        return true;
    }

    long long Frames() const { return frames_; }

  private:
    // Output keeps references, so the encoder and the mixer must outlive it.
    Mp3Encoder& encoder_;
    std::optional<BackgroundMixer>& mixer_;
    int channels_;
    long long frames_ = 0;
};

// Decodes the segment again and writes its kept frames.
bool WriteKept(const std::string& path, const PiecePlan& plan, Output& output, int channels) {
    // The first pass read this file to its end, so it is opened again; decoding from the start
    // numbers frames the way FindVoiced did.
    std::optional<OpenedMp3> mp3 = OpenMp3File(path);
    if (!mp3) {
        return false;
    }
    std::vector<std::int16_t> block(kBlockFrames * static_cast<std::size_t>(channels));
    long long frame = 0;
    // Reading stops once keepEnd is reached, so the tail past the margin is never decoded.
    for (std::size_t got; frame < plan.keepEnd && (got = ReadMp3Samples(*mp3, block)) > 0;) {
        const long long frames = static_cast<long long>(got) / channels;
        // These give the kept part of this block. For a block that covers frames 8192 to 16383,
        // with keep [10000, 12000), from is 1808 and to is 3808, so 2000 frames are written.
        const long long from = std::clamp(plan.keepFirst - frame, 0LL, frames);
        const long long to = std::clamp(plan.keepEnd - frame, 0LL, frames);
        if (to > from && !output.Write(std::span(block).subspan(
                             static_cast<std::size_t>(from * channels),
                             static_cast<std::size_t>((to - from) * channels)))) {
            return false;
        }
        frame += frames;
    }
    return true;
}

std::vector<std::int16_t> DecodeWhole(OpenedMp3& mp3) {
    // mp3.samples is counted in frames here, as keepEnd below also uses it; the resize drops any
    // room that decoding did not fill.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(mp3.samples * mp3.channels));
    std::size_t at = 0;
    for (std::size_t got;
         at < samples.size() && (got = ReadMp3Samples(mp3, std::span(samples).subspan(at))) > 0;) {
        at += got;
    }
    samples.resize(at);
    return samples;
}

}  // namespace

JoinResult JoinSegments(const std::vector<JoinPiece>& pieces,
                        const std::optional<JoinBackground>& background, int fd) {
    JoinResult result;
    Format format;
    std::vector<PiecePlan> plans;
    long long total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const JoinPiece& piece = pieces[i];
        PiecePlan plan;
        // A piece without a path keeps a zero plan and contributes its silences alone.
        if (!piece.mp3Path.empty()) {
            std::optional<OpenedMp3> mp3 = OpenMp3File(piece.mp3Path);
            if (!mp3) {
                result.error = "segment " + std::to_string(i + 1) + " does not decode as MP3";
                return result;
            }
            // The first decoded segment sets the format, and each later one must match it.
            if (format.sampleRate == 0) {
                format = {mp3->sampleRate, mp3->channels};
            } else if (mp3->sampleRate != format.sampleRate || mp3->channels != format.channels) {
                result.error =
                    "segment " + std::to_string(i + 1) + " has " + std::to_string(mp3->sampleRate) +
                    " Hz, " + std::to_string(mp3->channels) + " channel(s); the first has " +
                    std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels);
                return result;
            }
            plan.voiced = FindVoiced(*mp3);
            const long long margin = FramesOf(kTrimMarginMs, format.sampleRate);
            // With voiced frames 5000 to 20000 and a margin of 960, frames 4040 to 20960 are kept,
            // clamped to the segment's length.
            plan.keepFirst = std::max(0LL, plan.voiced.first - margin);
            plan.keepEnd = std::min(mp3->samples, plan.voiced.end + margin);
            // Keeps the range from being negative, so the later subtraction and the write never go
            // below zero.
            plan.keepEnd = std::max(plan.keepEnd, plan.keepFirst);
        }
        plans.push_back(plan);
    }
    // Every piece lacked a path, so there is no rate to measure silences in.
    if (format.sampleRate == 0) {
        result.error = "no segment holds speech";
        return result;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Done in a second loop because the rate is known only after the first, and path-less
        // pieces before the first decoded segment need it too.
        plans[i].silenceBefore = FramesOf(pieces[i].silenceBeforeMs, format.sampleRate);
        plans[i].silenceAfter = FramesOf(pieces[i].silenceAfterMs, format.sampleRate);
        // The mixer is given the sum of every frame the output will hold.
        total += plans[i].silenceBefore + (plans[i].keepEnd - plans[i].keepFirst) +
                 plans[i].silenceAfter;
    }

    // Declared before the mixer that is given it, so it is destroyed after the mixer.
    std::vector<std::int16_t> loop;
    std::optional<BackgroundMixer> mixer;
    if (background) {
        std::optional<OpenedMp3> track = OpenMp3File(background->mp3Path);
        if (!track) {
            result.error = "the background track does not decode as MP3";
            return result;
        }
        if (track->sampleRate != format.sampleRate || track->channels != format.channels) {
            result.error = "the background track has " + std::to_string(track->sampleRate) +
                           " Hz; the speech has " + std::to_string(format.sampleRate);
            return result;
        }
        loop = DecodeWhole(*track);
        mixer.emplace(loop, BackgroundMix{.gain = background->gain,
                                          .sampleRate = static_cast<int>(format.sampleRate),
                                          .channels = format.channels,
                                          .voiceFrames = total});
    }

    std::optional<Mp3Encoder> encoder =
        Mp3Encoder::Open({.sampleRate = static_cast<int>(format.sampleRate),
                          .channels = format.channels,
                          .kbps = 64,
                          .quality = 7},
                         FileMp3Sink(fd));
    if (!encoder) {
        result.error = "the encoder refused " + std::to_string(format.sampleRate) + " Hz";
        return result;
    }
    Output output(*encoder, mixer, format.channels);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PiecePlan& plan = plans[i];
        if (!output.Silence(plan.silenceBefore)) {
            result.error = "the joined MP3 could not be written";
            return result;
        }
        // This is where the segment's decoded frame 0 would fall in the output. With 48000 frames
        // written, keepFirst 4040 and voiced.first 5000, the span starts at 48960, one margin
        // after the kept part begins.
        const long long start = output.Frames() - plan.keepFirst;
        const bool hasSpeech = plan.voiced.end > plan.voiced.first;
        // A piece without speech gets an empty span at the current position, after its leading
        // silence.
        result.spans.push_back(hasSpeech
                                   ? JoinedSpan{start + plan.voiced.first, start + plan.voiced.end}
                                   : JoinedSpan{output.Frames(), output.Frames()});
        if (!pieces[i].mp3Path.empty() &&
            !WriteKept(pieces[i].mp3Path, plan, output, format.channels)) {
            result.error = "segment " + std::to_string(i + 1) + " could not be decoded again";
            return result;
        }
        if (!output.Silence(plan.silenceAfter)) {
            result.error = "the joined MP3 could not be written";
            return result;
        }
    }
    // sampleRate and frames are set only after Finish succeeds; on an error they stay 0, while
    // spans may hold entries for the pieces already written.
    if (!encoder->Finish()) {
        result.error = "the joined MP3 could not be written";
        return result;
    }
    result.sampleRate = format.sampleRate;
    result.frames = output.Frames();
    return result;
}
