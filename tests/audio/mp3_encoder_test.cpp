// MP3 encoding: exact lengths through the encoder's Info tag, whole or piece by piece, into a
// string or a file; the signal kept; refused settings and failing sinks.
#include "audio/mp3_encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/mp3_decoder.h"
#include "tests/audio/mp3_decoding.h"
#include "tests/audio/tone_mp3.h"

namespace {

using Samples = std::vector<std::int16_t>;

constexpr int kRate = 22050;
// The local server's settings: mono speech, 64 kbps, a fast quality.
constexpr Mp3Settings kSpeech{.sampleRate = kRate, .channels = 1, .kbps = 64, .quality = 7};

// count frames of a sine, the same on every channel.
Samples Tone(size_t count, int channels = 1, double frequency = 440, double amplitude = 8000) {
    Samples samples;
    samples.reserve(count * static_cast<size_t>(channels));
    for (size_t i = 0; i < count; ++i) {
        const auto value =
            static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * frequency *
                                                           static_cast<double>(i) / kRate));
        samples.insert(samples.end(), static_cast<size_t>(channels), value);
    }
    return samples;
}

// The encoder's delay and padding must be in the tag, or the player's length is off by up to
// a frame at each end.
class Mp3LengthTest : public testing::TestWithParam<size_t> {};

TEST_P(Mp3LengthTest, DecodesToExactlyTheEncodedSampleCount) {
    const Samples input = Tone(GetParam());
    const std::string mp3 = EncodeInterleavedMp3(input, kSpeech);
    const std::optional<DecodedAudio> decoded = DecodeMp3(mp3);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rate, kRate);
    EXPECT_EQ(decoded->samples.size(), input.size());
}

INSTANTIATE_TEST_SUITE_P(Lengths, Mp3LengthTest,
                         testing::Values(1, 575, 576, 1152, kRate, 3 * kRate + 17));

TEST(Mp3Encoding, FirstFrameCarriesTheInfoTag) {
    const std::string mp3 = EncodeInterleavedMp3(Tone(kRate), kSpeech);
    ASSERT_GT(mp3.size(), 200u);
    // A frame sync at the very start: no ID3 tag in front of the audio.
    EXPECT_EQ(static_cast<unsigned char>(mp3[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(mp3[1]) & 0xE0, 0xE0);
    const std::string firstFrame = mp3.substr(0, 200);
    EXPECT_NE(firstFrame.find("Info"), std::string::npos);
    EXPECT_NE(firstFrame.find("LAME"), std::string::npos);
}

TEST(Mp3Encoding, KeepsTheSignal) {
    const Samples input = Tone(kRate, 1, 440, 8000);
    const std::optional<DecodedAudio> decoded = DecodeMp3(EncodeInterleavedMp3(input, kSpeech));
    ASSERT_TRUE(decoded.has_value());
    // A sine of amplitude 8000 has an RMS of about 5657; lossy coding keeps it close.
    EXPECT_NEAR(Rms(decoded->samples), Rms(input), Rms(input) * 0.1);
}

TEST(Mp3Encoding, SilenceStaysSilent) {
    const std::optional<DecodedAudio> decoded =
        DecodeMp3(EncodeInterleavedMp3(Samples(kRate, 0), kSpeech));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_LT(Rms(decoded->samples), 1.0);
}

// What the Info tag in the first frame names: the stream's bytes and its frames after the tag.
struct TagCounts {
    unsigned long frames = 0;
    unsigned long bytes = 0;
};

std::optional<TagCounts> ReadTag(const std::string& mp3) {
    const size_t info = mp3.find("Info");
    if (info == std::string::npos || info + 16 > FirstFrame(mp3).size()) {
        return std::nullopt;
    }
    const auto word = [&](size_t at) {
        unsigned long value = 0;
        for (size_t i = at; i < at + 4; ++i) {
            value = value << 8 | static_cast<unsigned char>(mp3[i]);
        }
        return value;
    };
    return TagCounts{.frames = word(info + 8), .bytes = word(info + 12)};
}

// A long joined clip is written piece after piece: whatever the pieces, the stream is the one a
// single call makes, its tag completed over the placeholder, and it decodes to every frame.
struct PieceCase {
    const char* name;
    int channels;
    size_t pieceFrames;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

class PiecewiseEncodingTest : public testing::TestWithParam<PieceCase> {};

TEST_P(PiecewiseEncodingTest, GivesTheWholeStreamWithItsExactLength) {
    const PieceCase& c = GetParam();
    const Mp3Settings settings{
        .sampleRate = kRate, .channels = c.channels, .kbps = 96, .quality = std::nullopt};
    const size_t frames = 2 * kRate + 333;
    const Samples input = Tone(frames, c.channels);

    std::string mp3;
    std::optional<Mp3Encoder> encoder = Mp3Encoder::Open(settings, StringMp3Sink(&mp3));
    ASSERT_TRUE(encoder.has_value());
    const std::span<const std::int16_t> all(input);
    const size_t piece = c.pieceFrames * static_cast<size_t>(c.channels);
    for (size_t start = 0; start < all.size(); start += piece) {
        ASSERT_TRUE(encoder->Write(all.subspan(start, std::min(piece, all.size() - start))));
    }
    ASSERT_TRUE(encoder->Finish());

    EXPECT_EQ(mp3, EncodeInterleavedMp3(input, settings));
    const std::optional<TagCounts> tag = ReadTag(mp3);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->bytes, mp3.size()) << "the tag was completed";
    const std::optional<OpenedMp3> opened = OpenMp3Bytes(mp3);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->samples, static_cast<long long>(frames));
    EXPECT_EQ(DecodeMp3(mp3)->samples.size(), frames);
}

INSTANTIATE_TEST_SUITE_P(Pieces, PiecewiseEncodingTest,
                         testing::Values(PieceCase{"single_frames", 1, 1},
                                         PieceCase{"odd_pieces", 1, 577},
                                         PieceCase{"more_than_a_chunk", 1, 10000},
                                         PieceCase{"stereo_odd_pieces", 2, 577}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file written through its descriptor, after bytes of its own: the tag goes over the stream's
// first frame, not the file's start, and the file opens with its exact length.
TEST(FileMp3Sink, CompletesTheTagAtTheStreamsStart) {
    TempFolder folder;
    const std::string path = (folder.path() / "joined.mp3").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string prefix = "not part of the stream";
    ASSERT_EQ(write(fd, prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
    const Samples input = Tone(kRate + 5);
    std::optional<Mp3Encoder> encoder = Mp3Encoder::Open(kSpeech, FileMp3Sink(fd));
    ASSERT_TRUE(encoder.has_value());
    EXPECT_TRUE(encoder->Write(std::span(input).first(1000)));
    EXPECT_TRUE(encoder->Write(std::span(input).subspan(1000)));
    EXPECT_TRUE(encoder->Finish());
    close(fd);

    std::optional<OpenedMp3> opened = OpenMp3File(path);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(bytes.starts_with(prefix));
    EXPECT_EQ(bytes.substr(prefix.size()), EncodeInterleavedMp3(input, kSpeech));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->samples, static_cast<long long>(input.size()));
}

// A pipe cannot go back to the stream's start: the tag cannot be completed, and Finish says so.
TEST(FileMp3Sink, UnseekableDescriptorFailsToFinish) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::optional<Mp3Encoder> encoder = Mp3Encoder::Open(kSpeech, FileMp3Sink(fds[1]));
    ASSERT_TRUE(encoder.has_value());
    EXPECT_TRUE(encoder->Write(Tone(kRate / 10)));
    EXPECT_FALSE(encoder->Finish());
    close(fds[0]);
    close(fds[1]);
}

TEST(Mp3Encoder, SinkFailureEndsTheStream) {
    int appends = 0;
    std::optional<Mp3Encoder> encoder =
        Mp3Encoder::Open(kSpeech, {.append = [&](std::string_view) { return ++appends < 2; },
                                   .overwriteStart = [](std::string_view) { return true; }});
    ASSERT_TRUE(encoder.has_value());
    EXPECT_FALSE(encoder->Write(Tone(3 * kRate)));
    EXPECT_FALSE(encoder->Write(Tone(kRate))) << "nothing is written after a failure";
    EXPECT_FALSE(encoder->Finish());
    EXPECT_EQ(appends, 2);
}

struct RefusedCase {
    const char* name;
    Mp3Settings settings;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSettingsTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettingsTest, OpenNothingAndEncodeNothing) {
    std::string mp3;
    EXPECT_FALSE(Mp3Encoder::Open(GetParam().settings, StringMp3Sink(&mp3)).has_value());
    EXPECT_EQ(EncodeInterleavedMp3(Tone(kRate), GetParam().settings), "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSettingsTest,
    testing::Values(
        RefusedCase{"no_channels",
                    {.sampleRate = kRate, .channels = 0, .kbps = 64, .quality = std::nullopt}},
        RefusedCase{"three_channels",
                    {.sampleRate = kRate, .channels = 3, .kbps = 64, .quality = std::nullopt}},
        RefusedCase{"no_rate",
                    {.sampleRate = 0, .channels = 1, .kbps = 64, .quality = std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
