/*
 * Checks the dubbing server's audio rendering, from single buffers up to whole requests.
 * TrimSilence cuts silent edges. SpeakContent joins the trimmed speech of text pieces with silence
 * for pause pieces. SynthesizeSpeech, Speakers and SpeechSettingsFor turn a speaker, speed and
 * pitch into engine output. RenderDubbing turns a whole request into MP3 bytes, which DecodeMp3
 * reads back. Lengths are counted in samples at kSampleRate and loudness is measured by Rms, so
 * checks on speech use ranges rather than exact values.
 */
#include "server/dubbing_render.h"

#include <gtest/gtest.h>

#include "server/server_catalogue.h"
#include "tests/audio/mp3_decoding.h"

namespace {

using dubserver::ContentPiece;
using dubserver::kSampleRate;
using dubserver::Samples;

dubserver::SpeechSettings Mandarin() {
    dubserver::SpeechSettings settings;
    settings.voice = "cmn-latn-pinyin";
    return settings;
}

TEST(TrimSilence, KeepsAShortMarginAroundTheSound) {
    // Loud samples fill indices 4000 to 4999, leaving far more silence on each side than the kept
    // margin.
    Samples samples(10000, 0);
    for (size_t i = 4000; i < 5000; ++i) {
        samples[i] = 3000;
    }
    const Samples trimmed = dubserver::TrimSilence(samples);
    // The margin is a 25th of a second. The 1000 loud samples keep one margin on each side, so the
    // first loud sample lands exactly at index margin and the sample before it is silence.
    const size_t margin = kSampleRate / 25;
    EXPECT_EQ(trimmed.size(), 1000 + 2 * margin);
    EXPECT_EQ(trimmed[margin], 3000);
    EXPECT_EQ(trimmed[margin - 1], 0);
}

TEST(TrimSilence, SilenceBecomesNothingAndEdgesStay) {
    // A constant level of 10 counts as silence, so nothing is left, not even a margin.
    EXPECT_TRUE(dubserver::TrimSilence(Samples(5000, 10)).empty());
    // Sound that reaches both ends leaves nothing to trim, and no padding is added.
    const Samples loud(100, 5000);
    EXPECT_EQ(dubserver::TrimSilence(loud), loud);
}

TEST(SpeakContent, MandarinIsSpokenAtAPlausibleRate) {
    const Samples speech = dubserver::SpeakContent({{"你好，欢迎光临", 0}}, Mandarin());
    const double seconds = static_cast<double>(speech.size()) / kSampleRate;
    // Seven syllables and a comma.
    EXPECT_GT(seconds, 0.8);
    EXPECT_LT(seconds, 4.0);
    EXPECT_GT(Rms(speech), 1000);
}

// Each marker adds its silence between the trimmed speech of its neighbours. The engine adds a
// little noise of its own to consonants, so lengths of separate runs agree only to a few samples.
TEST(SpeakContent, PausesAreSilenceOfTheirLength) {
    const Samples first = dubserver::SpeakContent({{"你好", 0}}, Mandarin());
    const Samples second = dubserver::SpeakContent({{"再见", 0}}, Mandarin());
    const Samples joined =
        dubserver::SpeakContent({{"你好", 0}, {"", 0.5}, {"再见", 0}, {"", 2}}, Mandarin());
    // Both words plus half a second and two seconds of marker silence. The 100-sample tolerance
    // absorbs the engine's noise.
    const double expected =
        static_cast<double>(first.size() + kSampleRate / 2 + second.size() + 2 * kSampleRate);
    EXPECT_NEAR(static_cast<double>(joined.size()), expected, 100);
    // 100 samples are left off each side of the middle pause, so small length differences between
    // runs keep speech out of the window.
    const size_t slack = 100;
    EXPECT_EQ(Rms(joined, first.size() + slack, first.size() + kSampleRate / 2 - slack), 0);
    EXPECT_EQ(Rms(joined, joined.size() - 2 * kSampleRate), 0);
    // The quarter second before the closing pause still holds speech, so the pause was appended
    // after the last word rather than replacing its end.
    EXPECT_GT(Rms(joined, joined.size() - 2 * kSampleRate - kSampleRate / 4,
                  joined.size() - 2 * kSampleRate),
              100);
}

TEST(SpeakContent, TotalPauseIsBounded) {
    // The output is exactly kMaxTotalPauseSeconds long, so the total cap, not each piece, bounds
    // the pauses.
    std::vector<ContentPiece> pieces(20, ContentPiece{"", kMaxPauseSeconds});
    const Samples silence = dubserver::SpeakContent(pieces, Mandarin());
    EXPECT_EQ(silence.size(), static_cast<size_t>(dubserver::kMaxTotalPauseSeconds * kSampleRate));
}

// Only voices the installed data has are offered, and each of them really speaks its sample.
TEST(Speakers, EveryOfferedSpeakerSpeaksItsSample) {
    const auto& speakers = dubserver::Speakers();
    // Each offered speaker must give over half a second of audible speech for its own sample text.
    ASSERT_GE(speakers.size(), 20u);
    for (const auto& speaker : speakers) {
        dubserver::SpeechSettings settings;
        settings.voice = dubserver::VoiceOf(speaker);
        const Samples sample = dubserver::SynthesizeSpeech(speaker.sampleText, settings);
        EXPECT_GT(sample.size(), static_cast<size_t>(kSampleRate / 2)) << settings.voice;
        EXPECT_GT(Rms(sample), 300) << settings.voice;
    }
    dubserver::SpeechSettings missing;
    // A voice the engine lacks yields an empty buffer rather than another voice.
    missing.voice = "no-such-language";
    EXPECT_TRUE(dubserver::SynthesizeSpeech("hello", missing).empty());
}

TEST(SpeechSettings, FollowSpeedPitchAndSpeaker) {
    dubserver::DubbingRequest request;
    request.readerId = 102;
    // Words per minute scale with speed, with 50 as the base: 50 gives 175, and 80 gives 175*80/50
    // = 280.
    request.speed = 50;
    // Pitch moves 1.5 times as far from 50 as the request does: 70 gives 50+30 = 80, and 30 gives
    // 20.
    request.pitch = 50;
    const auto normal = dubserver::SpeechSettingsFor(request);
    EXPECT_EQ(normal.voice, "cmn-latn-pinyin+m3");
    EXPECT_EQ(normal.wordsPerMinute, 175);
    EXPECT_EQ(normal.pitch, 50);
    request.speed = 80;
    request.pitch = 70;
    const auto fast = dubserver::SpeechSettingsFor(request);
    EXPECT_EQ(fast.wordsPerMinute, 280);
    EXPECT_EQ(fast.pitch, 80);
    request.speed = 40;
    request.pitch = 30;
    const auto slow = dubserver::SpeechSettingsFor(request);
    EXPECT_EQ(slow.wordsPerMinute, 140);
    EXPECT_EQ(slow.pitch, 20);
}

TEST(SpeechSettings, UnknownSpeakerAndSpeakerEightUseTheDefaultMandarinVoice) {
    dubserver::DubbingRequest request;
    // Speaker 8 and ids outside the catalogue, whether negative, zero or large, fall back to
    // DefaultVoice here.
    for (int id : {8, -1, 0, 99999}) {
        request.readerId = id;
        EXPECT_EQ(dubserver::SpeechSettingsFor(request).voice, dubserver::DefaultVoice()) << id;
    }
    EXPECT_TRUE(dubserver::DefaultVoice().starts_with("cmn-latn-pinyin"));
}

TEST(SpeakContent, FasterSpeedIsShorter) {
    dubserver::SpeechSettings fast = Mandarin();
    fast.wordsPerMinute = 280;
    const std::vector<ContentPiece> text{{"今天天气很好，我们一起去公园散步吧。", 0}};
    // Even stretched by 1.3, the faster rendering is shorter, so the speed reaches the engine.
    EXPECT_LT(dubserver::SpeakContent(text, fast).size() * 1.3,
              dubserver::SpeakContent(text, Mandarin()).size());
}

TEST(RenderDubbing, UnknownTrackMeansNoBackground) {
    dubserver::DubbingRequest request;
    // The text ends in a one-second pause, where only a background track can sound.
    request.content = "你好[1秒]";
    request.backgroundVolume = 15;
    // 4242 is no track id, yet the render must still produce audio.
    request.backgroundId = 4242;
    const auto unknown = DecodeMp3(dubserver::RenderDubbing(request));
    request.backgroundId = dubserver::BackgroundTracks().front().id;
    const auto known = DecodeMp3(dubserver::RenderDubbing(request));
    ASSERT_TRUE(unknown && known);
    // The closing pause before the music's fade-out: silent without music, music with it.
    const auto pause = [](const DecodedAudio& audio) {
        return Rms(audio.samples, audio.samples.size() - kSampleRate * 9 / 10,
                   audio.samples.size() - kSampleRate / 2);
    };
    EXPECT_LT(pause(*unknown), 30);
    EXPECT_GT(pause(*known), 1000);
}

TEST(RenderDubbing, OnlyPausesGiveSilenceNothingSpeakableGivesNothing) {
    dubserver::DubbingRequest request;
    // With only a pause marker, the output is exactly two seconds of samples and no trimming
    // applies.
    request.content = "[2秒]";
    const auto silence = DecodeMp3(dubserver::RenderDubbing(request));
    ASSERT_TRUE(silence.has_value());
    EXPECT_EQ(silence->samples.size(), 2u * kSampleRate);
    // Whitespace holds no speech and no pause, so the render returns no bytes at all.
    request.content = "   ";
    EXPECT_TRUE(dubserver::RenderDubbing(request).empty());
}

}  // namespace
