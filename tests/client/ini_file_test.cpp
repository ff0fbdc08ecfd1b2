// The settings file on disk: reading what is there, and storing a value so that the rest of the
// file, its permissions and a link to it survive, and a file that is no INI file is never touched.
#include "client/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/client/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh TemporaryFolder, and SetUp stops it when the folder has no path.
class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

    std::string Path(const std::string& name) const { return folder_.Path(name); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream file(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // Every name in the folder: a temporary file left behind shows here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
            // Directories are listed too, and the folder prefix plus its separator is cut off, so
            // folders made by a store and any temporary left beside the file both show.
            names.push_back(entry.path().string().substr(folder_.path().size() + 1));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    TemporaryFolder folder_;
};

TEST_F(IniFileTest, ReadsWhatIsThere) {
    // Reading a missing file reports Missing and creates nothing, as the empty listing checks.
    EXPECT_EQ(ReadIniFile(Path("none.conf")).state, IniFileState::Missing);
    EXPECT_TRUE(Names().empty());

    Write("a.conf", "[s]\nk=v\n");
    const IniFile read = ReadIniFile(Path("a.conf"));
    ASSERT_EQ(read.state, IniFileState::Read);
    ASSERT_EQ(read.content.settings.size(), 1u);
    EXPECT_EQ(read.content.settings[0].text, "v");

    // A directory under the file's name reads as NoAccess rather than Missing.
    fs::create_directory(Path("folder.conf"));
    EXPECT_EQ(ReadIniFile(Path("folder.conf")).state, IniFileState::NoAccess);

    // The length 14 is given because the leading zero bytes would otherwise end the string at
    // once; zero bytes and an unclosed group make the file NotIniFile.
    Write("binary.conf", std::string("\0\0\0[service\n\xff\xfe", 14));
    EXPECT_EQ(ReadIniFile(Path("binary.conf")).state, IniFileState::NotIniFile);
}

TEST_F(IniFileTest, StoringCreatesTheFoldersAndAPrivateFile) {
    // An empty returned string means the value was stored; both missing folders are made on the
    // way.
    EXPECT_EQ(StoreIniValue(Path("a/b/dubdesk.conf"), "save-dialog", "folder", "/srv"), "");
    EXPECT_EQ(Read("a/b/dubdesk.conf"), "[save-dialog]\nfolder=/srv\n");
    struct stat info {};
    ASSERT_EQ(::stat(Path("a/b/dubdesk.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // it may hold an access token
    // Only the two folders and the file remain, so no temporary file is left behind.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "a/b", "a/b/dubdesk.conf"}));
}

TEST_F(IniFileTest, StoringKeepsTheRestOfTheFileAndItsPermissions) {
    Write("d.conf", "; mine\n[service]\norigin=http://127.0.0.1:9\n");
    ASSERT_EQ(::chmod(Path("d.conf").c_str(), 0640), 0);
    // The new group goes after the existing text with a blank line before it, and the file's 0640
    // stays rather than the 0600 a new file gets.
    EXPECT_EQ(StoreIniValue(Path("d.conf"), "save-dialog", "folder", "/srv"), "");
    EXPECT_EQ(Read("d.conf"),
              "; mine\n[service]\norigin=http://127.0.0.1:9\n\n[save-dialog]\nfolder=/srv\n");
    struct stat info {};
    ASSERT_EQ(::stat(Path("d.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"d.conf"});
}

TEST_F(IniFileTest, ALinkedFileIsReplacedWhereItLives) {
    fs::create_directory(Path("dotfiles"));
    Write("dotfiles/d.conf", "[s]\nk=1\n");
    fs::create_symlink(Path("dotfiles/d.conf"), Path("d.conf"));
    // Storing through the link rewrites the target in dotfiles and leaves d.conf a symlink, not a
    // plain file put in its place.
    EXPECT_EQ(StoreIniValue(Path("d.conf"), "s", "k", "2"), "");
    EXPECT_TRUE(fs::is_symlink(Path("d.conf")));
    EXPECT_EQ(Read("dotfiles/d.conf"), "[s]\nk=2\n");
}

TEST_F(IniFileTest, AFileThatIsNoIniFileIsLeftAlone) {
    const std::string garbage("\0\0\0[service\n\xff\xfe", 14);
    Write("d.conf", garbage);
    // The refusal comes as a message containing "no INI file", and the bytes stay exactly as they
    // were.
    const std::string error = StoreIniValue(Path("d.conf"), "save-dialog", "folder", "/srv");
    EXPECT_NE(error.find("no INI file"), std::string::npos) << error;
    EXPECT_EQ(Read("d.conf"), garbage);
    EXPECT_EQ(Names(), std::vector<std::string>{"d.conf"});
}

TEST_F(IniFileTest, AFolderThatCannotBeMadeIsReported) {
    Write("file", "");
    // file is a regular file, so file/sub cannot be made; the message names that folder and
    // nothing new appears.
    const std::string error = StoreIniValue(Path("file/sub/d.conf"), "s", "k", "v");
    EXPECT_NE(error.find(Path("file/sub")), std::string::npos) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{"file"});
}

}  // namespace
