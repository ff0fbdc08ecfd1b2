// The program's cache folder and its bound: the files used least recently go first, the file
// just kept never, temporaries on their way neither count nor go (unless a crash left them).
#include "client/cache_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/temporary_folder.h"
#include "tests/support/scoped_variable.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own TemporaryFolder, and SetUp stops the test when that folder has no path,
// before any file is made relative to it.
class CacheFolderTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

    // A file of that many bytes, last used that long ago.
    std::string File(const std::string& name, std::size_t bytes, std::chrono::hours ago) const {
        // Names like "samples/old.mp3" need their parent folder made first; setting the write time
        // back by ago is what gives each file its place in the least-recently-used order.
        const fs::path path = folder_.Path(name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        fs::last_write_time(path, fs::file_time_type::clock::now() - ago);
        return path.string();
    }

    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        // Only regular files are listed, relative to the folder and sorted, so the folders samples
        // and segments never show and the order does not depend on iteration.
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
            if (entry.is_regular_file()) {
                names.push_back(fs::relative(entry.path(), folder_.path()).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TemporaryFolder folder_;
};

TEST(CacheFolderPathTest, FollowsTheXdgCacheHome) {
    const ScopedVariable home("HOME", std::string("/home/someone"));
    {
        const ScopedVariable cache("XDG_CACHE_HOME", std::string("/var/cache/me"));
        EXPECT_EQ(CacheFolder(), "/var/cache/me/dubdesk");
    }
    // With XDG_CACHE_HOME given as std::nullopt, the expected folder falls back to .cache under
    // HOME.
    const ScopedVariable cache("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(CacheFolder(), "/home/someone/.cache/dubdesk");
}

TEST_F(CacheFolderTest, LeastRecentlyUsedGoFirstUntilTheRestFits) {
    File("samples/old.mp3", 400, 30h);
    File("samples/older.mp3", 400, 40h);
    File("segments/new.mp3", 400, 1h);
    File("samples/newest.mp3", 400, 0h);

    // The four files hold 1600 bytes against a limit of 1000: older.mp3 (40h) goes, leaving 1200,
    // then old.mp3 (30h), leaving 800, and the 800 removed bytes are returned.
    EXPECT_EQ(TrimCacheFolder(folder_.path(), 1000), 800u);

    EXPECT_EQ(Left(), (std::vector<std::string>{"samples/newest.mp3", "segments/new.mp3"}));
}

TEST_F(CacheFolderTest, WithinTheLimitNothingGoes) {
    File("a.mp3", 500, 50h);
    File("b.mp3", 500, 1h);

    // 500 plus 500 equals the limit exactly, so a total at the limit counts as within it.
    EXPECT_EQ(TrimCacheFolder(folder_.path(), 1000), 0u);

    EXPECT_EQ(Left().size(), 2u);
}

TEST_F(CacheFolderTest, TheFileJustKeptStaysEvenWhenItIsTheOldest) {
    const std::string kept = File("samples/kept.mp3", 600, 90h);
    File("samples/other.mp3", 600, 1h);

    // 1200 bytes exceed 700, and kept is the oldest, but it is passed as the file just kept, so
    // other goes instead and 600 bytes remain.
    TrimCacheFolder(folder_.path(), 700, kept);

    EXPECT_EQ(Left(), std::vector<std::string>{"samples/kept.mp3"});
}

TEST_F(CacheFolderTest, UsingAFileMakesItTheLastToGo) {
    const std::string used = File("a.mp3", 600, 90h);
    File("b.mp3", 600, 1h);

    // Marking a as used puts it after b (1h ago), so b is the one removed.
    MarkCacheFileUsed(used);
    TrimCacheFolder(folder_.path(), 700);

    EXPECT_EQ(Left(), std::vector<std::string>{"a.mp3"});
}

TEST_F(CacheFolderTest, TemporariesOnTheirWayStayAndThoseACrashLeftGo) {
    File("samples/.a.mp3.X1Y2Z3", 5000, 0h);
    File("samples/.b.mp3.A1B2C3", 5000, 2h);
    File("samples/c.mp3", 100, 5h);

    // The 0h temporary is neither counted nor removed, the 2h one is taken as left by a crash and
    // its 5000 bytes are the ones returned; c.mp3 alone is 100 bytes, within 1000.
    EXPECT_EQ(TrimCacheFolder(folder_.path(), 1000), 5000u);

    EXPECT_EQ(Left(), (std::vector<std::string>{"samples/.a.mp3.X1Y2Z3", "samples/c.mp3"}));
}

TEST_F(CacheFolderTest, AMissingFolderIsNoError) {
    EXPECT_EQ(TrimCacheFolder(folder_.Path("missing"), 0), 0u);
}

}  // namespace
