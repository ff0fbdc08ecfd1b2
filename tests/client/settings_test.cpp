// The settings file and where each service value comes from: the file's values and the ones it
// ignores, the token variable, the order of precedence, and the program itself started with a
// settings file against the local dubbing server.
#include "client/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/service_options.h"
#include "protocol/development_token.h"
#include "server/dubbing_server.h"
#include "service/service_api.h"
#include "tests/audio/tone_mp3.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/scoped_variable.h"

// The process's environment; ListCustomTracks copies it for the child program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME points at a fresh folder for each test and is restored afterwards.
class SettingsFileTest : public ::testing::Test {
  protected:
    // Creates dubdesk under the test's config folder and replaces dubdesk.conf with content.
    // Binary mode keeps "\r\n" and stray bytes exactly as the reader must see them.
    void Write(const std::string& content) const {
        fs::create_directories(ConfigFolder() + "/dubdesk");
        std::ofstream(ConfigFolder() + "/dubdesk/dubdesk.conf", std::ios::binary) << content;
    }
    // The temporary folder's path, which is also the value configHome_ gives XDG_CONFIG_HOME.
    std::string ConfigFolder() const { return config_.path().string(); }

  private:
    // Declared before configHome_ because members are built in declaration order and configHome_
    // reads this path. In reverse order on destruction, the variable is put back before the folder
    // object goes.
    TempFolder config_;
    ScopedVariable configHome_{"XDG_CONFIG_HOME", config_.path().string()};
};

// No file is written here: the path still follows XDG_CONFIG_HOME, and reading gives no values and
// no problems, so a missing file counts as no problem.
TEST_F(SettingsFileTest, LivesInTheConfigFolder) {
    EXPECT_EQ(SettingsFilePath(), ConfigFolder() + "/dubdesk/dubdesk.conf");
    const FileSettings none = ReadSettingsFile();
    EXPECT_FALSE(none.serviceOrigin || none.catalogueToken || none.saveFolder);
    EXPECT_TRUE(none.problems.empty());
}

// origin and token are the values the reader must keep. Each entry of problemParts must be a
// substring of the problem at the same index, and both counts must agree.
struct FileCase {
    const char* name;
    std::string content;
    std::optional<std::string> origin;
    std::optional<std::string> token;
    std::vector<std::string> problemParts;  // one piece of each problem reported, in order
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class FileValuesTest : public SettingsFileTest, public ::testing::WithParamInterface<FileCase> {};

// The size is asserted first, so the loop never indexes problems out of range. The order is
// checked too: UnknownKeysAndGroups expects colours/back before service/orign, although service
// comes first in the file.
TEST_P(FileValuesTest, ReadsGoodValuesAndReportsEveryOtherOnce) {
    const FileCase& c = GetParam();
    Write(c.content);
    const FileSettings read = ReadSettingsFile();
    EXPECT_EQ(read.serviceOrigin, c.origin);
    EXPECT_EQ(read.catalogueToken, c.token);
    ASSERT_EQ(read.problems.size(), c.problemParts.size())
        << ::testing::PrintToString(read.problems);
    for (std::size_t i = 0; i < c.problemParts.size(); ++i) {
        EXPECT_NE(read.problems[i].find(c.problemParts[i]), std::string::npos) << read.problems[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileValuesTest,
    ::testing::Values(
        FileCase{"Good",
                 "[service]\norigin=https://dub.example.org:8443\ncatalogue-token=abc.def\n",
                 "https://dub.example.org:8443",
                 "abc.def",
                 {}},
        // Windows Notepad starts a UTF-8 file with a byte-order mark.
        FileCase{"ByteOrderMarkBeforeTheFirstGroup",
                 "\xEF\xBB\xBF[service]\r\norigin=HTTP://Dub.Example.org\r\n",
                 "HTTP://Dub.Example.org",
                 std::nullopt,
                 {}},
        FileCase{"MalformedOriginKeepsTheToken",
                 "[service]\norigin=ftp://dub.example.org\ncatalogue-token=abc\n",
                 std::nullopt,
                 "abc",
                 {"service/origin: malformed service origin"}},
        FileCase{"TokenWithABlank",
                 "[service]\ncatalogue-token=\"ab cd\"\n",
                 std::nullopt,
                 std::nullopt,
                 {"service/catalogue-token: malformed catalogue token"}},
        FileCase{"EmptyToken",
                 "[service]\ncatalogue-token=\n",
                 std::nullopt,
                 std::nullopt,
                 {"service/catalogue-token: malformed"}},
        FileCase{"ListIsNotOneValue",
                 "[service]\norigin=http://a, http://b\n",
                 std::nullopt,
                 std::nullopt,
                 {"service/origin: not a single text value"}},
        FileCase{"UnknownKeysAndGroups",
                 "[service]\norign=http://127.0.0.1:9\n[colours]\nback=red\n",
                 std::nullopt,
                 std::nullopt,
                 {"colours/back: unknown setting", "service/orign: unknown setting"}},
        FileCase{"LinesThatAreNoSettings",
                 "; a comment\n[service]\norigin http://127.0.0.1:9\n\n\x89PNG\n"
                 "catalogue-token=abc\n",
                 std::nullopt,
                 "abc",
                 {"line 3: not a setting", "line 5: not a setting"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Labels and values are kept in file order. The key with an empty value is reported and left out,
// so two of the three pairs remain.
TEST_F(SettingsFileTest, CastGroupGivesTheRoleLabels) {
    Write("[cast]\n旁白=晓晓\n主持人=101\n空=\n");
    const FileSettings read = ReadSettingsFile();
    EXPECT_EQ(read.cast, (std::vector<std::pair<std::string, std::string>>{{"旁白", "晓晓"},
                                                                           {"主持人", "101"}}));
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_NE(read.problems[0].find("cast/空: not a speaker's name or id"), std::string::npos)
        << read.problems[0];
}

// StoreSaveFolder writes into the same file. Reading it back finds the new folder next to the
// origin that was there before.
TEST_F(SettingsFileTest, StoringTheFolderKeepsTheOtherValues) {
    Write("[service]\norigin=http://127.0.0.1:9\n");
    ASSERT_TRUE(StoreSaveFolder("/srv/audio"));
    const FileSettings read = ReadSettingsFile();
    EXPECT_EQ(read.saveFolder, "/srv/audio");
    EXPECT_EQ(read.serviceOrigin, "http://127.0.0.1:9");
}

// The file, the environment token and the two options are the inputs to ConfigureService. origin
// and token are the values it must leave set.
struct PrecedenceCase {
    const char* name;
    FileSettings file;
    std::optional<std::string> environmentToken;
    std::optional<std::string> originOption;
    std::optional<std::string> tokenOption;
    std::string origin;
    std::string token;
};

void PrintTo(const PrecedenceCase& c, std::ostream* os) {
    *os << c.name;
}

class PrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {
  protected:
    // Configuring the service sets both: put back what was before.
    const ScopedSeam origin_{SetServiceOrigin, ""};
    const ScopedSeam token_{SetCatalogueAccessToken, ""};
};

// The values ConfigureService settles on are read back through ServiceOrigin and
// CatalogueAccessToken.
TEST_P(PrecedenceTest, StrongestSourceWins) {
    const PrecedenceCase& c = GetParam();
    ConfigureService(c.file, c.environmentToken, c.originOption, c.tokenOption);
    EXPECT_EQ(ServiceOrigin(), c.origin);
    EXPECT_EQ(CatalogueAccessToken(), c.token);
}

// Gives a file with both values, so each stronger source can be seen to replace the file's value.
FileSettings FileWithBoth() {
    FileSettings file;
    file.serviceOrigin = "http://file.example:1";
    file.catalogueToken = "file";
    return file;
}
// Defined before the instantiation below, so it is built by the time the cases copy it.
const FileSettings kFile = FileWithBoth();

// Origin and token are settled independently. EnvironmentOverFile replaces only the token and
// keeps the file's origin. With no file, the environment token still beats the built-in default.
INSTANTIATE_TEST_SUITE_P(
    Sources, PrecedenceTest,
    ::testing::Values(
        PrecedenceCase{
            "Defaults", {}, {}, {}, {}, kDefaultServiceOrigin, kDevelopmentCatalogueToken},
        PrecedenceCase{"File", kFile, {}, {}, {}, "http://file.example:1", "file"},
        PrecedenceCase{"EnvironmentOverFile", kFile, "env", {}, {}, "http://file.example:1", "env"},
        PrecedenceCase{"OptionsOverEverything", kFile, "env", "http://option.example:2", "option",
                       "http://option.example:2", "option"},
        PrecedenceCase{"EnvironmentOverDefault", {}, "env", {}, {}, kDefaultServiceOrigin, "env"}),
    [](const auto& info) { return std::string(info.param.name); });

// value is the variable's raw text, with nullptr standing for an unset variable. refused means an
// error is expected, and that error must name the variable.
struct EnvironmentCase {
    const char* name;
    const char* value;
    std::optional<std::string> token;
    bool refused;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvironmentTokenTest : public ::testing::TestWithParam<EnvironmentCase> {};

// An empty value gives no token and no error, like an unset one. A blank or a line break gives no
// token and an error.
TEST_P(EnvironmentTokenTest, ReadsTheVariable) {
    const EnvironmentCase& c = GetParam();
    std::string error;
    EXPECT_EQ(CatalogueTokenFromEnvironment(c.value, &error), c.token);
    EXPECT_EQ(!error.empty(), c.refused) << error;
    if (c.refused) {
        EXPECT_NE(error.find(kCatalogueTokenVariable), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnvironmentTokenTest,
    ::testing::Values(EnvironmentCase{"Unset", nullptr, std::nullopt, false},
                      EnvironmentCase{"Empty", "", std::nullopt, false},
                      EnvironmentCase{"Token", "eyJ.a-b_c", "eyJ.a-b_c", false},
                      EnvironmentCase{"Blank", "a b", std::nullopt, true},
                      EnvironmentCase{"LineBreak", "a\r\nX: y", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// status is the exit code, or -1 when the program could not be started or did not exit normally.
// err is everything it wrote to standard error.
struct ProgramRun {
    int status = -1;
    std::string err;
};

// The program itself, with the test's XDG_CONFIG_HOME and the extra environment; it lists the
// custom background tracks, the one catalogue request the local server checks the token of.
ProgramRun ListCustomTracks(const std::vector<std::string>& options,
                            const std::vector<std::string>& extraEnvironment,
                            const std::string& folder) {
    // The fixed arguments list the custom background tracks, and the test's options follow them.
    std::vector<std::string> arguments = {DUBDESK_EXECUTABLE, "synthesize", "--list-backgrounds",
                                          "--background-type", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> environment;
    // Every inherited variable is kept except DUBDESK_CATALOGUE_TOKEN, so a token set where the
    // tests run cannot decide the outcome. The test's own variables are appended after the copied
    // ones.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("DUBDESK_CATALOGUE_TOKEN=")) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // argv and envp point into the strings of arguments and environment, so those vectors must
    // stay unchanged until posix_spawn returns. Both lists end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // Standard output goes to /dev/null. Standard error goes to a file in the test's folder,
    // truncated on each run, so err holds only this run's messages.
    const std::string errPath = folder + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    ProgramRun run;
    // If the spawn fails, status stays -1 and err is whatever the stderr file holds, or empty when
    // it was never created.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream err(errPath);
    run.err = std::string(std::istreambuf_iterator<char>(err), {});
    return run;
}

// Each search restarts one byte past the last match, so overlapping matches count too: "aaa" holds
// "aa" twice.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Each test gets its own quiet local dubbing server, started after the config folder exists and
// stopped before it is torn down. SetUp stops the test if Start does not return a positive value.
class ProgramSettingsTest : public SettingsFileTest {
  protected:
    void SetUp() override {
        SettingsFileTest::SetUp();
        ServerOptions options;
        options.quiet = true;
        server_ = std::make_unique<DubbingServer>(options);
        ASSERT_GT(server_->Start(), 0);
    }
    void TearDown() override {
        server_->Stop();
        SettingsFileTest::TearDown();
    }
    // XDG_CONFIG_HOME is added after the copied environment, so the child reads this test's
    // settings file. It names the same folder configHome_ set.
    ProgramRun Run(const std::vector<std::string>& options,
                   const std::vector<std::string>& environment = {}) const {
        std::vector<std::string> withConfig = environment;
        withConfig.push_back("XDG_CONFIG_HOME=" + ConfigFolder());
        return ListCustomTracks(options, withConfig, ConfigFolder());
    }
    std::unique_ptr<DubbingServer> server_;
};

// The file's refused token fails, and the error names the server's origin, so the file's origin
// was used. A good token in the variable beats the file. An option token beats the good variable
// and fails. A malformed variable stops the program with status 2 instead of being treated as
// absent.
TEST_F(ProgramSettingsTest, FileEnvironmentAndOptionsInThatOrder) {
    // The file names the server and a token it refuses.
    Write("[service]\norigin=" + server_->Origin() + "\ncatalogue-token=refused\n");
    const ProgramRun fileOnly = Run({});
    EXPECT_NE(fileOnly.status, 0) << fileOnly.err;
    EXPECT_NE(fileOnly.err.find(server_->Origin()), std::string::npos) << fileOnly.err;

    const std::string good =
        std::string(kCatalogueTokenVariable) + "=" + kDevelopmentCatalogueToken;
    const ProgramRun environment = Run({}, {good});
    EXPECT_EQ(environment.status, 0) << environment.err;

    const ProgramRun option = Run({"--catalogue-token", "refused-too"}, {good});
    EXPECT_NE(option.status, 0) << option.err;

    const ProgramRun malformedVariable = Run({}, {std::string(kCatalogueTokenVariable) + "=a b"});
    EXPECT_EQ(malformedVariable.status, 2) << malformedVariable.err;
}

// A malformed token and an unknown key are each reported exactly once, together with the file's
// path. The listing still succeeds against the file's origin.
TEST_F(ProgramSettingsTest, MalformedValuesAreReportedOnceAndIgnored) {
    Write("[service]\norigin=" + server_->Origin() +
          "\ncatalogue-token=not a token\ncolour=blue\n");
    const ProgramRun run = Run({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.err, "service/catalogue-token: malformed"), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "service/colour: unknown setting"), 1u) << run.err;
    EXPECT_NE(run.err.find(SettingsFilePath()), std::string::npos) << run.err;
}

// The explicit length of 14 keeps the zero bytes in the written file. The origin comes from the
// option, so only the unreadable file is under test.
TEST_F(ProgramSettingsTest, UnreadableFileDoesNotStopStartUp) {
    Write(std::string("\0\0\0[service\n\xff\xfe", 14));
    const ProgramRun run = Run({"--service-origin", server_->Origin()});
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
