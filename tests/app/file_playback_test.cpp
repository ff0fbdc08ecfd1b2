// dubdesk synthesize --play with the program's own player: without a sound output (the test's
// environment points the sound server nowhere) the file is still written and the command
// succeeds, saying why nothing was heard.

#include "app/file_playback.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/audio/tone_mp3.h"
#include "tests/cli/command_run.h"

namespace {

class FilePlaybackTest : public LocalServerCommandTest {};

TEST_F(FilePlaybackTest, WithoutASoundOutputTheFileIsWrittenButNotPlayed) {
    const TempFolder folder;
    const std::string output = (folder.path() / "p").string();
    const CommandRun run =
        Synthesize({"--text", "你好", "--output", output, "--play"}, "", {}, PlayFileToTheEnd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no sound output could be opened"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(output + ".mp3"));
}

}  // namespace
