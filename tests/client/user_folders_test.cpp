// The user's folders from HOME, XDG_CONFIG_HOME and user-dirs.dirs, each variable set for the
// test and restored afterwards.
#include "client/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/client/temporary_folder.h"
#include "tests/support/scoped_variable.h"

namespace {

// A nullopt home or configHome leaves that variable unset. config and music are the expected
// folders, with "TMP" expanded in them as well.
struct FolderCase {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> configHome;  // "TMP" stands for the test's folder
    std::optional<std::string> userDirs;    // written to TMP/user-dirs.dirs
    std::string config;
    std::string music;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class UserFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserFoldersTest, FollowTheConventions) {
    const FolderCase& c = GetParam();
    // Each case gets its own folder. The assertion stops the case if the folder could not be made,
    // since "TMP" would then expand to an empty path.
    const TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // Only the first "TMP" is replaced: "TMP/" becomes the folder followed by a slash.
    // ConfigHomeAndHomeWithSlash then expects the folder without the trailing slash.
    const auto expand = [&](std::string text) {
        if (const std::size_t at = text.find("TMP"); at != std::string::npos) {
            text.replace(at, 3, folder.path());
        }
        return text;
    };
    // The file lies in the test's folder, and every case that has one sets XDG_CONFIG_HOME to that
    // folder.
    if (c.userDirs) {
        std::ofstream(folder.Path("user-dirs.dirs")) << *c.userDirs;
    }
    // Both variables go back to their previous state when the case's scope ends.
    const ScopedVariable home("HOME", c.home);
    const ScopedVariable config("XDG_CONFIG_HOME",
                                c.configHome ? std::optional(expand(*c.configHome)) : std::nullopt);
    EXPECT_EQ(ConfigHomeFolder(), expand(c.config));
    EXPECT_EQ(MusicFolder(), expand(c.music));
}

// NoHome gives "/.config" and "/Music", as if HOME were empty. $HOME is replaced and a trailing
// slash dropped, the last XDG_MUSIC_DIR line wins, and a file without one falls back to
// HOME/Music.
INSTANTIATE_TEST_SUITE_P(
    Environments, UserFoldersTest,
    ::testing::Values(
        FolderCase{"Defaults", "/home/u", std::nullopt, std::nullopt, "/home/u/.config",
                   "/home/u/Music"},
        FolderCase{"ConfigHomeAndHomeWithSlash", "/home/u/", "TMP/", std::nullopt, "TMP",
                   "/home/u/Music"},
        FolderCase{"RelativeConfigHomeIsIgnored", "/home/u", "rel/config", std::nullopt,
                   "/home/u/.config", "/home/u/Music"},
        FolderCase{"NoHome", std::nullopt, std::nullopt, std::nullopt, "/.config", "/Music"},
        FolderCase{"UserDirsBelowHome", "/home/u", "TMP",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_MUSIC_DIR=\"$HOME/音乐/\"\n",
                   "TMP", "/home/u/音乐"},
        FolderCase{"UserDirsAbsoluteAndTheLastCounts", "/home/u", "TMP",
                   "XDG_MUSIC_DIR=\"$HOME/Old\"\nXDG_MUSIC_DIR=\"/srv/music\"\n", "TMP",
                   "/srv/music"},
        FolderCase{"UserDirsWithoutMusic", "/home/u", "TMP", "XDG_VIDEOS_DIR=\"$HOME/V\"\n", "TMP",
                   "/home/u/Music"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cache (samples, working folder) and the state (the local server's log) follow their
// variables like the config folder: absolute values only, else below the home folder.
TEST(UserFoldersTest, CacheAndStateFoldersFollowTheirVariables) {
    // The inner scope puts back the absolute values before the relative and unset ones are tried.
    // A relative XDG_CACHE_HOME is ignored just like the unset XDG_STATE_HOME, and a trailing
    // slash is dropped.
    const ScopedVariable home("HOME", std::string("/home/u"));
    {
        const ScopedVariable cache("XDG_CACHE_HOME", std::string("/var/cache/u/"));
        const ScopedVariable state("XDG_STATE_HOME", std::string("/var/state/u"));
        EXPECT_EQ(CacheHomeFolder(), "/var/cache/u");
        EXPECT_EQ(StateHomeFolder(), "/var/state/u");
    }
    const ScopedVariable cache("XDG_CACHE_HOME", std::string("relative"));
    const ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(CacheHomeFolder(), "/home/u/.cache");
    EXPECT_EQ(StateHomeFolder(), "/home/u/.local/state");
}

}  // namespace
