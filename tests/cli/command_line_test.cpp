// The command line of dubdesk: what each set of arguments asks for, and that the program itself
// refuses bad arguments with status 2 before it starts any window.
#include "cli/program_command_line.h"
#include "client/service_options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

using Action = CommandLine::Action;

// One set of arguments and what ParseCommandLine must make of them. The service origin and the
// catalogue token are compared only when the expected action isn't Refuse; errorPart is checked
// only when it is.
struct ParseCase {
    std::vector<std::string> arguments;
    Action action;
    std::optional<std::string> serviceOrigin = {};
    std::optional<std::string> catalogueToken = {};
    // This is matched with find, so the empty default would match any message; each Refuse case
    // below sets a piece of its own.
    std::string errorPart = {};  // a piece of the refusal message
};

// The arguments as typed, each quoted, with control characters escaped.
void PrintTo(const ParseCase& c, std::ostream* os) {
    // An empty list prints "no arguments" so the case name shown on a failure is never blank; the
    // loop below then prints nothing.
    if (c.arguments.empty()) {
        *os << "no arguments";
    }
    // Arguments are joined by single spaces, each quoted by PrintToString; for example {"-h",
    // "--version"} prints "-h" "--version".
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
        *os << (i > 0 ? " " : "") << ::testing::PrintToString(c.arguments[i]);
    }
}

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

// On a refusal only the action and a piece of the message are checked. Otherwise the error must be
// empty and both optionals must match exactly, so an unset expectation demands an unset result
// rather than a default.
TEST_P(ParseCommandLineTest, ReadsTheArguments) {
    const ParseCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action);
    if (c.action == Action::Refuse) {
        EXPECT_NE(line.error.find(c.errorPart), std::string::npos) << line.error;
        return;
    }
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.serviceOrigin, c.serviceOrigin);
    EXPECT_EQ(line.catalogueToken, c.catalogueToken);
}

// The cases fix the parser's rules. A later --service-origin replaces an earlier one, and --help
// wins over a later --version. An unknown option after --help is still refused. After the word
// synthesize, the rest is left to the subcommand, so --bogus there is no refusal, but synthesize
// after --help is an unexpected argument. --name=value works like --name value, and a flag given
// =value is refused. An empty origin or token is refused, and so is a token with a line break.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLineTest,
    ::testing::Values(
        ParseCase{.arguments = {}, .action = Action::RunWindow},
        ParseCase{.arguments = {"--service-origin", "http://127.0.0.1:9000"},
                  .action = Action::RunWindow,
                  .serviceOrigin = "http://127.0.0.1:9000"},
        ParseCase{.arguments = {"--service-origin=https://dub.example.org/"},
                  .action = Action::RunWindow,
                  .serviceOrigin = "https://dub.example.org/"},
        ParseCase{.arguments = {"--catalogue-token", "eyJ.abc-_.x", "--service-origin",
                                "http://[::1]:80"},
                  .action = Action::RunWindow,
                  .serviceOrigin = "http://[::1]:80",
                  .catalogueToken = "eyJ.abc-_.x"},
        ParseCase{.arguments = {"--service-origin", "http://a:1", "--service-origin", "http://b:2"},
                  .action = Action::RunWindow,
                  .serviceOrigin = "http://b:2"},
        ParseCase{.arguments = {"--help"}, .action = Action::ShowHelp},
        ParseCase{.arguments = {"-h", "--version"}, .action = Action::ShowHelp},
        ParseCase{.arguments = {"--version"}, .action = Action::ShowVersion},
        ParseCase{.arguments = {"--verbose"},
                  .action = Action::Refuse,
                  .errorPart = "unknown option --verbose"},
        ParseCase{
            .arguments = {"--help", "--bogus"}, .action = Action::Refuse, .errorPart = "--bogus"},
        ParseCase{.arguments = {"synthesize", "--bogus"}, .action = Action::Synthesize},
        ParseCase{.arguments = {"--help", "synthesize"},
                  .action = Action::Refuse,
                  .errorPart = "unexpected argument synthesize"},
        ParseCase{.arguments = {"--service-origin"},
                  .action = Action::Refuse,
                  .errorPart = "needs a value"},
        ParseCase{.arguments = {"--service-origin", "127.0.0.1:8017"},
                  .action = Action::Refuse,
                  .errorPart = "malformed"},
        ParseCase{.arguments = {"--service-origin", "ftp://host"},
                  .action = Action::Refuse,
                  .errorPart = "malformed"},
        ParseCase{
            .arguments = {"--service-origin="}, .action = Action::Refuse, .errorPart = "malformed"},
        ParseCase{
            .arguments = {"--catalogue-token", ""}, .action = Action::Refuse, .errorPart = "token"},
        ParseCase{.arguments = {"--catalogue-token", "a\r\nX-Evil: 1"},
                  .action = Action::Refuse,
                  .errorPart = "token"},
        ParseCase{.arguments = {"--version=2"},
                  .action = Action::Refuse,
                  .errorPart = "takes no value"}));

struct OriginCase {
    std::string url;
    bool accepted;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.url) << (c.accepted ? " accepted" : " refused");
}

class ServiceOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ServiceOriginTest, AcceptsSchemeHostAndPortOnly) {
    // IsServiceOrigin is called directly, without the rest of the command line.
    EXPECT_EQ(IsServiceOrigin(GetParam().url), GetParam().accepted) << GetParam().url;
}

// Accepted: http or https in any letter case, then a host name, IPv4 address or bracketed IPv6
// address, an optional port from 1 to 65535, and at most a trailing slash. A path, query, user
// part, space, empty label, bad bracket content, other scheme or missing scheme is refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, ServiceOriginTest,
    ::testing::Values(OriginCase{"http://127.0.0.1:8017", true},
                      OriginCase{"http://localhost", true}, OriginCase{"https://a-b.c.d/", true},
                      OriginCase{"http://[::1]:8017", true}, OriginCase{"http://host:65535", true},
                      OriginCase{"http://host:65536", false}, OriginCase{"http://host:0", false},
                      OriginCase{"http://host:", false}, OriginCase{"http://host:80x", false},
                      OriginCase{"http://", false}, OriginCase{"http:///x", false},
                      OriginCase{"http://host/path", false}, OriginCase{"http://host?q=1", false},
                      OriginCase{"http://user@host", false}, OriginCase{"http://ho st", false},
                      OriginCase{"http://a..b", false}, OriginCase{"HTTP://host", true},
                      OriginCase{"Https://[::1]:1", true}, OriginCase{"HTTPX://host", false},
                      OriginCase{"host:80", false}, OriginCase{"http://[zz]:1", false},
                      OriginCase{"", false}));

// The status stays -1 when popen fails or the program doesn't exit normally, so every status
// expectation then fails.
struct ProgramRun {
    int status = -1;
    std::string output;  // stdout and stderr
};

// Runs the built program with no display at all: a refusal must come before Qt starts.
ProgramRun RunDubdesk(const std::string& arguments) {
    // Both display variables are removed and the xcb platform forced, so a run that reached the
    // window would have no display; a status of 2 thus shows that arguments were checked first.
    // The arguments go to the shell unquoted, and 2>&1 puts stderr into the same pipe.
    // DUBDESK_EXECUTABLE is joined to the adjacent literals, so it must be a string literal.
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " DUBDESK_EXECUTABLE " " +
        arguments + " 2>&1";
    ProgramRun run;
    // pclose as the deleter closes the pipe on any early return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return run;
    }
    std::array<char, 512> buffer{};
    // Reads 512 bytes at a time until fread returns 0 at the end of output.
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        run.output.append(buffer.data(), n);
    }
    // release first, so the deleter doesn't call pclose a second time on the same stream.
    const int status = pclose(pipe.release());
    // A run ended by a signal gives -1, not its raw wait status.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct RefusedRun {
    std::string arguments;
    std::string message;  // a piece of what the program says
};

void PrintTo(const RefusedRun& c, std::ostream* os) {
    *os << c.arguments;
}

class ProgramRefusalTest : public ::testing::TestWithParam<RefusedRun> {};

TEST_P(ProgramRefusalTest, ExitsWithStatusTwoAndSaysWhy) {
    // The refusal must come from the program itself, before any window.
    const ProgramRun run = RunDubdesk(GetParam().arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, ProgramRefusalTest,
    ::testing::Values(RefusedRun{"--frobnicate", "unknown option --frobnicate"},
                      RefusedRun{"--service-origin not-a-url", "malformed service origin"}));

TEST(DubdeskProgramTest, HelpNamesTheOptionsAndTheDefault) {
    const ProgramRun run = RunDubdesk("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("--service-origin URL"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--catalogue-token TOKEN"), std::string::npos);
    // The help must show the default origin, so a change of default shows up here.
    EXPECT_NE(run.output.find("http://127.0.0.1:8017"), std::string::npos);
}

TEST(DubdeskProgramTest, SynthesizeSubcommandParsesItsOwnOptionsWithoutADisplay) {
    // Both the subcommand's help (0) and its refused --pitch value (2) must be reached under
    // RunDubdesk's lack of a display.
    const ProgramRun help = RunDubdesk("synthesize --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("--text-file FILE"), std::string::npos) << help.output;
    const ProgramRun refused = RunDubdesk("synthesize --text x --output y --pitch 7");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("bad --pitch \"7\""), std::string::npos) << refused.output;
}

TEST(DubdeskProgramTest, VersionIsPrinted) {
    const ProgramRun run = RunDubdesk("--version");
    EXPECT_EQ(run.status, 0);
    // Exact equality: one line with a newline and nothing on stderr, since both streams are
    // captured together.
    EXPECT_EQ(run.output, "dubdesk " DUBDESK_VERSION "\n");
}

}  // namespace
