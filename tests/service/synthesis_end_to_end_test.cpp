// A whole job against the local dubbing server running in this process: speaker and track taken
// from its catalogue, the job's MP3 decoded to prove it holds sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "server/dubbing_server.h"
#include "service/catalogue.h"
#include "service/service_api.h"
#include "service/synthesis_job.h"
#include "service/waiting.h"
#include "tests/audio/mp3_decoding.h"
#include "tests/service/job_parameters.h"
#include "tests/support/scoped_seam.h"
#include "text/code_page.h"

namespace {

ServerOptions QuietServer(int busyPolls) {
    ServerOptions options;
    options.quiet = true;
    options.busyPolls = busyPolls;
    return options;
}

class SynthesisEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(server_.Start(), 0);
        origin_.emplace(SetServiceOrigin, server_.Origin());
    }

    void TearDown() override { server_.Stop(); }

    DubbingServer server_{QuietServer(2)};
    std::optional<ScopedSeam> origin_;  // once the server has its port
    // The timetable is kept but shortened fourfold: the server still has up to ten seconds of
    // real time to render, also on a busy machine under a sanitizer.
    const ScopedSeam wait_{SetWaitFunction, [](int ms) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(ms / 4));
                           }};
};

TEST_F(SynthesisEndToEnd, JobYieldsDecodableSpeechOverBackgroundMusic) {
    std::vector<SpeakerRecord> speakers;
    ASSERT_GT(FetchSpeakerCategory(speakers, 1), 0);
    std::vector<BackgroundRecord> tracks;
    ASSERT_GT(FetchBackgroundList(tracks, 2), 0);

    SynthesisOutcome outcome;
    std::string mp3 = RunSynthesisJob(
        JobAtWindowLevels(Utf8TextToAnsi("你好，世界。[1秒]今天天气很好。"), speakers.front().id,
                          tracks.front().voxUrl, tracks.front().id),
        {.outcome = &outcome});

    ASSERT_FALSE(mp3.empty()) << "gave up: " << static_cast<int>(outcome.gaveUp)
                              << ", result requests: " << outcome.resultRequests;
    EXPECT_EQ(outcome.downloadStatus, 200);
    EXPECT_GE(outcome.resultRequests, 3);
    EXPECT_EQ(server_.AcceptedSubmits(), 1);
    const std::optional<DecodedAudio> audio = DecodeMp3(mp3);
    ASSERT_TRUE(audio.has_value());
    // Two clauses and a one-second pause last well over a second; speech is not near silence.
    EXPECT_GT(audio->Seconds(), 1.5);
    const auto [lowest, highest] =
        std::minmax_element(audio->samples.begin(), audio->samples.end());
    EXPECT_GT(std::max(-static_cast<int>(*lowest), static_cast<int>(*highest)), 2000);
}

}  // namespace
