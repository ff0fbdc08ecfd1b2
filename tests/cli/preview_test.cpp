// dubdesk synthesize --preview: the sample of a speaker or a track from the local dubbing server
// in this process, kept in a temporary cache folder, saved or (without a sound output) not
// played.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/mp3_decoder.h"
#include "cli/synthesize_command.h"
#include "server/dubbing_server.h"
#include "service/service_api.h"
#include "tests/cli/command_run.h"
#include "tests/client/sample_cache_fixture.h"
#include "tests/support/scoped_seam.h"

namespace {

namespace fs = std::filesystem;

// --- dubdesk synthesize --preview -------------------------------------------------------

// dubdesk synthesize --preview against the local dubbing server, in this process.
class PreviewCommandTest : public CacheTest {
  protected:
    void SetUp() override {
        ServerOptions options;
        options.quiet = true;
        server_ = std::make_unique<DubbingServer>(options);
        ASSERT_GT(server_->Start(), 0);
    }

    CommandRun Run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--preview", "--service-origin", server_->Origin()});
        return RunCommand(arguments);
    }

    std::unique_ptr<DubbingServer> server_;
    // The command points the origin at the server (--service-origin): put back what was before.
    const ScopedSeam origin_{SetServiceOrigin, ""};
};

// Saved with --output: the very sample the window plays, kept in the cache.
TEST_F(PreviewCommandTest, SpeakerSampleIsSavedFromTheCache) {
    const fs::path first = cache_.path() / "sample.mp3";

    const CommandRun run = Run({"--speaker", "101", "--output", first.string()});

    ASSERT_EQ(run.status, kExitWritten) << run.err;
    EXPECT_EQ(FilesUnder(SampleFolder()).size(), 1u);
    const std::string cached = ReadFile(SampleFolder() / FilesUnder(SampleFolder()).front());
    EXPECT_EQ(ReadFile(first), cached);
    EXPECT_GT(Mp3BytesLengthMs(cached).value_or(0), 500) << "spoken words";
    EXPECT_TRUE(run.out.starts_with(first.string() + ": ")) << run.out;
    EXPECT_EQ(run.err.find("from the cache"), std::string::npos) << run.err;
}

TEST_F(PreviewCommandTest, SecondPreviewOfTheSpeakerComesFromTheCache) {
    ASSERT_EQ(Run({"--speaker", "101", "--output", (cache_.path() / "a").string()}).status,
              kExitWritten);
    const CommandRun again = Run({"--speaker", "101", "--output", (cache_.path() / "b").string()});
    EXPECT_EQ(again.status, kExitWritten) << again.err;
    EXPECT_NE(again.err.find("(from the cache)"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(cache_.path() / "a.mp3"), ReadFile(cache_.path() / "b.mp3"));
}

TEST_F(PreviewCommandTest, BackgroundAloneSavesTheTrack) {
    const CommandRun run = Run({"--background", "401", "--output", (cache_.path() / "t").string()});
    ASSERT_EQ(run.status, kExitWritten) << run.err;
    EXPECT_NE(run.err.find("background track 401"), std::string::npos) << run.err;
    EXPECT_GT(Mp3BytesLengthMs(ReadFile(cache_.path() / "t.mp3")).value_or(0), 5000);
}

// Without --output the sample is played; with no sound output that fails and says so, but the
// sample is kept for next time.
TEST_F(PreviewCommandTest, WithoutSoundOutputThePreviewFailsAndSaysWhy) {
    const CommandRun run = Run({"--speaker", "101"});
    EXPECT_EQ(run.status, kExitNoAudio);
    EXPECT_NE(run.err.find("no sound output"), std::string::npos) << run.err;
    EXPECT_EQ(FilesUnder(SampleFolder()).size(), 1u);
    EXPECT_TRUE(run.out.empty()) << run.out;
}

struct PreviewRefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* said;
};

void PrintTo(const PreviewRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewRefusalTest : public PreviewCommandTest,
                           public testing::WithParamInterface<PreviewRefusalCase> {};

TEST_P(PreviewRefusalTest, NothingIsFetchedOrWritten) {
    const CommandRun run = Run(GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    EXPECT_TRUE(FilesUnder(cache_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PreviewRefusalTest,
    testing::Values(
        PreviewRefusalCase{
            "SpeakerAndTrack", {"--speaker", "101", "--background", "401"}, kExitUsage, "not both"},
        PreviewRefusalCase{"UnknownSpeaker", {"--speaker", "99999"}, kExitUsage, "99999"},
        PreviewRefusalCase{
            "TextGiven", {"--speaker", "101", "--text", "hi"}, kExitUsage, "takes no text"},
        PreviewRefusalCase{"OutputIsAFolder",
                           {"--speaker", "101", "--output", "/tmp/"},
                           kExitUsage,
                           "names a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
