// Segments joined: silence trimmed to a margin, gaps and pauses between, the speech's place in
// the output known to the sample, one background under the whole, refusals of what cannot be
// joined. The clips are made here: silence, a tone, silence.

#include "production/segment_join.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "audio/mp3_decoder.h"
#include "audio/mp3_encoder.h"
#include "tests/audio/tone_mp3.h"

namespace {

// All clips share this rate unless a test picks another; at 16 frames per millisecond, 250 ms is
// 4000 frames.
constexpr int kRate = 16000;

// leading silence, tone, trailing silence, in frames.
std::string Clip(long before, long tone, long after, int rate = kRate) {
    // Mono samples, zero everywhere except a 440 Hz sine of amplitude 12000; for example,
    // Clip(8000, 16000, 8000) is 0.5 s of silence, 1 s of tone and 0.5 s of silence.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(before + tone + after), 0);
    for (long i = 0; i < tone; ++i) {
        samples[static_cast<std::size_t>(before + i)] =
            static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * i / rate));
    }
    return EncodeInterleavedMp3(samples,
                                {.sampleRate = rate, .channels = 1, .kbps = 64, .quality = 7});
}

// The buffer is sized from the sample count the opened file reports, then filled until it is full
// or a read returns zero; a file that will not open records a failure and gives an empty vector.
std::vector<std::int16_t> Decode(const std::string& path) {
    std::optional<OpenedMp3> mp3 = OpenMp3File(path);
    EXPECT_TRUE(mp3.has_value()) << path;
    std::vector<std::int16_t> samples(mp3 ? static_cast<std::size_t>(mp3->samples) : 0);
    std::size_t at = 0;
    for (std::size_t got; mp3 && at < samples.size() &&
                          (got = ReadMp3Samples(*mp3, std::span(samples).subspan(at))) > 0;) {
        at += got;
    }
    return samples;
}

// Mean absolute sample over the range from, inclusive, to to, exclusive; an empty or reversed
// range gives 0 instead of dividing by zero. The range must lie inside samples, as it is not
// checked.
double Loudness(const std::vector<std::int16_t>& samples, long long from, long long to) {
    double sum = 0;
    for (long long i = from; i < to; ++i) {
        sum += std::abs(samples[static_cast<std::size_t>(i)]);
    }
    return to > from ? sum / static_cast<double>(to - from) : 0;
}

class SegmentJoin : public testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        return folder_.Write(name, bytes).string();
    }

    // Each call truncates the same output file, so a second Join in one test overwrites the first
    // one's audio; only the returned results survive.
    JoinResult Join(const std::vector<JoinPiece>& pieces,
                    const std::optional<JoinBackground>& background = std::nullopt) {
        const int fd = ::open(Output().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        JoinResult result = JoinSegments(pieces, background, fd);
        ::close(fd);
        return result;
    }

    std::string Output() const { return (folder_.path() / "joined.mp3").string(); }

    TempFolder folder_;
};

TEST_F(SegmentJoin, SilenceIsTrimmedGapsAddedAndTheSpeechLiesWhereTheSpansSay) {
    // 0.5 s of silence around 1 s and 0.5 s of tone.
    const std::string a = Write("a.mp3", Clip(8000, 16000, 8000));
    const std::string b = Write("b.mp3", Clip(8000, 8000, 8000));
    const JoinResult result = Join({{.mp3Path = a}, {.mp3Path = b, .silenceBeforeMs = 250}});
    ASSERT_TRUE(result.error.empty()) << result.error;

    const std::vector<std::int16_t> joined = Decode(Output());
    EXPECT_EQ(static_cast<long long>(joined.size()), result.frames) << "the info tag is exact";
    const long long margin = kTrimMarginMs * kRate / 1000;
    // Each clip keeps its tone and a margin either side; the codec smears edges by a few ms.
    const long long expected = (16000 + 2 * margin) + 4000 + (8000 + 2 * margin);
    EXPECT_NEAR(static_cast<double>(result.frames), static_cast<double>(expected), 2 * 160.0);
    ASSERT_EQ(result.spans.size(), 2u);
    // The second span starts after a's whole kept length, the gap and b's leading margin.
    EXPECT_NEAR(static_cast<double>(result.spans[0].firstFrame), static_cast<double>(margin), 160);
    EXPECT_NEAR(static_cast<double>(result.spans[1].firstFrame),
                static_cast<double>(16000 + 2 * margin + 4000 + margin), 2 * 160.0);
    for (const JoinedSpan& span : result.spans) {
        // Speech is checked over the first 800 frames, that is 50 ms, of each span.
        EXPECT_GT(Loudness(joined, span.firstFrame, span.firstFrame + 800), 3000) << "speech";
    }
    // The gap between them is silent without a background.
    EXPECT_LT(Loudness(joined, result.spans[0].endFrame + 400, result.spans[1].firstFrame - 400),
              50);
}

TEST_F(SegmentJoin, PausesAndSilentPiecesAreRenderedAsThatMuchSilence) {
    const std::string a = Write("a.mp3", Clip(0, 8000, 0));
    const JoinResult plain = Join({{.mp3Path = a}});
    const JoinResult paused = Join({{.mp3Path = a, .silenceBeforeMs = 1000, .silenceAfterMs = 500},
                                    {.mp3Path = {}, .silenceBeforeMs = 2000}});
    ASSERT_TRUE(paused.error.empty()) << paused.error;
    // Worked: 1000 ms before a, 500 ms after it and a 2000 ms pause add 3.5 s, that is 56000
    // frames; a has no silence to trim, so the plain join is just the clip.
    EXPECT_EQ(paused.frames, plain.frames + 3 * kRate + kRate / 2);
    EXPECT_EQ(paused.spans[1].firstFrame, paused.spans[1].endFrame) << "no speech in a pause";
}

TEST_F(SegmentJoin, BackgroundRunsUnderTheWholeIncludingTheGaps) {
    const std::string a = Write("a.mp3", Clip(0, 16000, 0));
    // The track lasts 3 s, while the join holds two 1 s clips with 2 s between them plus margins,
    // so the music has to loop; the gap is measured 4000 frames, 0.25 s, away from each span.
    const std::string track = Write("track.mp3", EncodeToneMp3(kRate, 1, 3 * kRate));
    const JoinResult result = Join({{.mp3Path = a}, {.mp3Path = a, .silenceBeforeMs = 2000}},
                                   JoinBackground{.mp3Path = track, .gain = 0.3});
    ASSERT_TRUE(result.error.empty()) << result.error;
    const std::vector<std::int16_t> joined = Decode(Output());
    EXPECT_GT(Loudness(joined, result.spans[0].endFrame + 4000, result.spans[1].firstFrame - 4000),
              500)
        << "music in the gap, looped on from the first segment";
}

struct RefusalCase {
    const char* name;
    int secondRate;
    bool background;
    const char* said;
};

class JoinRefusal : public SegmentJoin, public testing::WithParamInterface<RefusalCase> {};

TEST_P(JoinRefusal, SaysWhatCannotBeJoined) {
    const std::string a = Write("a.mp3", Clip(0, 8000, 0));
    // Either the second clip is at another rate, or the clips match and the background file is
    // HTML rather than MP3.
    const std::string b = Write("b.mp3", Clip(0, 8000, 0, GetParam().secondRate));
    std::optional<JoinBackground> background;
    if (GetParam().background) {
        background = JoinBackground{.mp3Path = Write("t.mp3", "<html>no</html>"), .gain = 1};
    }
    const JoinResult result = Join({{.mp3Path = a}, {.mp3Path = b}}, background);
    EXPECT_NE(result.error.find(GetParam().said), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinRefusal,
    testing::Values(RefusalCase{"OtherRate", 24000, false, "segment 2 has 24000 Hz"},
                    RefusalCase{"TrackNoMp3", kRate, true, "background track does not decode"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A join with only a pause fails with this exact message, not a silent file.
TEST_F(SegmentJoin, NothingButPausesIsRefused) {
    EXPECT_EQ(Join({{.mp3Path = {}, .silenceBeforeMs = 1000}}).error, "no segment holds speech");
}

}  // namespace
