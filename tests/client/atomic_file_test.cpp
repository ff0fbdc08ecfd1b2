// Files written whole or not at all: permissions kept or given, a write that fails halfway, a
// folder that is missing, a file that appears while one waits, a name as long as a folder takes.

#include "client/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/tone_mp3.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

class AtomicWriteTest : public testing::Test {
  protected:
    std::string Path(const std::string& name) const { return (folder_.path() / name).string(); }

    static mode_t ModeOf(const std::string& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    TempFolder folder_;
};

TEST_F(AtomicWriteTest, ReplacedFileKeepsItsPermissions) {
    WriteFile(Path("a.mp3"), "old content, longer than the new one");
    ::chmod(Path("a.mp3").c_str(), 0640);

    ASSERT_TRUE(WriteFileAtomically(Path("a.mp3"), "new"));

    EXPECT_EQ(ReadFile(Path("a.mp3")), "new");
    EXPECT_EQ(ModeOf(Path("a.mp3")), 0640u);
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"a.mp3"});
}

struct NewModeCase {
    const char* name;
    NewFileMode mode;
    mode_t expected;  // under umask 027
};

class NewFileModeTest : public AtomicWriteTest, public testing::WithParamInterface<NewModeCase> {};

TEST_P(NewFileModeTest, NewFileGetsItsModesPermissions) {
    const mode_t previous = ::umask(027);
    const bool written = WriteFileAtomically(Path("a.mp3"), "new", nullptr, GetParam().mode);
    ::umask(previous);

    ASSERT_TRUE(written);
    EXPECT_EQ(ModeOf(Path("a.mp3")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, NewFileModeTest,
                         testing::Values(NewModeCase{"FollowUmask", NewFileMode::FollowUmask, 0640},
                                         NewModeCase{"OwnerOnly", NewFileMode::OwnerOnly, 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up in the middle of the write (here a file size limit): the old file stays
// byte for byte and no temporary file remains.
TEST_F(AtomicWriteTest, WriteThatFailsHalfwayLeavesTheOldFile) {
    WriteFile(Path("a.mp3"), "the user's own file");
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const rlimit small{4096, previous.rlim_max};
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    int error = 0;
    const bool written = WriteFileAtomically(Path("a.mp3"), std::string(100000, 'x'), &error);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, SIG_DFL);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadFile(Path("a.mp3")), "the user's own file");
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"a.mp3"});
}

// Bytes that come in pieces (a download) wait in the temporary file; the user's file changes
// only at the commit, in one step.
TEST_F(AtomicWriteTest, PiecesWaitBesideTheFileUntilTheCommit) {
    WriteFile(Path("a.mp3"), "the user's own file");
    {
        PendingFile file(Path("a.mp3"));
        ASSERT_TRUE(file.Write("first "));
        ASSERT_TRUE(file.Write("second"));
        EXPECT_EQ(ReadFile(Path("a.mp3")), "the user's own file");
        EXPECT_EQ(ReadFile(file.TemporaryPath()), "first second");
        ASSERT_TRUE(file.Commit());
        EXPECT_FALSE(file.Commit()) << "once only";
    }
    EXPECT_EQ(ReadFile(Path("a.mp3")), "first second");
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"a.mp3"});
}

// The disk fills up while the pieces come: the piece is refused with the system's reason, and
// the pending file, given up, leaves nothing behind.
TEST_F(AtomicWriteTest, PieceThatCannotBeWrittenIsRefusedAndNothingRemains) {
    WriteFile(Path("a.mp3"), "the user's own file");
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const rlimit small{4096, previous.rlim_max};
    ::signal(SIGXFSZ, SIG_IGN);
    {
        PendingFile file(Path("a.mp3"));
        ::setrlimit(RLIMIT_FSIZE, &small);
        const bool first = file.Write(std::string(3000, 'x'));
        const bool second = file.Write(std::string(3000, 'x'));
        ::setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
        EXPECT_EQ(file.Error(), EFBIG);
    }
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(ReadFile(Path("a.mp3")), "the user's own file");
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"a.mp3"});
}

TEST_F(AtomicWriteTest, MissingFolderFailsWithoutCreatingAnything) {
    int error = 0;
    EXPECT_FALSE(WriteFileAtomically(Path("missing/a.mp3"), "new", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

// A file that came while ours waited is kept, however late it came; ours goes nowhere.
TEST_F(AtomicWriteTest, KeepingLeavesAFileThatAppearedMeanwhile) {
    PendingFile file(Path("a.mp3"));
    WriteFile(Path("a.mp3"), "theirs");

    EXPECT_FALSE(file.Commit("ours", ExistingFile::Keep));
    EXPECT_EQ(file.Error(), EEXIST);
    EXPECT_EQ(ReadFile(Path("a.mp3")), "theirs");
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"a.mp3"});
}

// Two writers of one new file committing at the same moment, over and over: exactly one wins
// each time, whole, and the other is told so.
TEST_F(AtomicWriteTest, OfTwoWritersRacingForANewFileExactlyOneWins) {
    for (int round = 0; round < 300; ++round) {
        const std::string path = Path("race" + std::to_string(round) + ".mp3");
        PendingFile first(path);
        PendingFile second(path);
        const std::string firstBytes(5000, 'a');
        const std::string secondBytes(7000, 'b');
        bool firstWon = false;
        std::atomic<int> ready = 0;
        std::thread other([&] {
            ++ready;
            while (ready < 2) {
            }
            firstWon = first.Commit(firstBytes, ExistingFile::Keep);
        });
        ++ready;
        while (ready < 2) {
        }
        const bool secondWon = second.Commit(secondBytes, ExistingFile::Keep);
        other.join();

        ASSERT_NE(firstWon, secondWon) << "round " << round;
        EXPECT_EQ((firstWon ? second : first).Error(), EEXIST) << "round " << round;
        ASSERT_EQ(ReadFile(path), firstWon ? firstBytes : secondBytes) << "round " << round;
    }
    EXPECT_EQ(FolderEntries(folder_.path()).size(), 300u) << "no temporary left";
}

// 83 three-byte characters and ".mp3": 253 bytes, within the 255 a folder takes. The waiting
// file's name must not be longer.
TEST_F(AtomicWriteTest, ANameAsLongAsTheFolderTakesIsWritten) {
    std::string name;
    for (int i = 0; i < 83; ++i) {
        name += "语";
    }
    name += ".mp3";
    ASSERT_EQ(name.size(), 253u);

    int error = 0;
    ASSERT_TRUE(WriteFileAtomically(Path(name), "the audio", &error)) << std::strerror(error);

    EXPECT_EQ(ReadFile(Path(name)), "the audio");
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{name});
}

}  // namespace
