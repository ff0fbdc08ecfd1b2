/*
 * Tests the server's argument parsing (defaults, each switch, attached values, errors, usage
 * text), then starts the built server executable as a child process with its standard error piped
 * back to check what it prints and how it ends. The three process tests follow one sequence: make
 * a pipe, have the child's standard error write into it, close the read end in the child, spawn,
 * then close the parent's write end. They read the first line to learn the bound port, send
 * requests with an HTTP client, and reap the child with waitpid to check its exit status.
 */
#include "server/command_line.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "server/dubbing_server.h"

namespace {

TEST(ServerCommandLine, DefaultsServeLoopbackOnTheClientsDefaultPort) {
    const ServerCommandLine line = ParseServerCommandLine({});
    EXPECT_EQ(line.host, "127.0.0.1");
    EXPECT_EQ(line.port, 8017);
    EXPECT_FALSE(line.options.quiet);
    EXPECT_EQ(line.options.busyPolls, 1);
    EXPECT_EQ(line.idleExitSeconds, 0) << "runs until it is stopped";
    EXPECT_TRUE(line.error.empty());
    EXPECT_FALSE(line.help);
}

// Every switch is given in separated form. Port 0 is accepted, which the process tests below use
// to let the system pick a free port.
TEST(ServerCommandLine, ReadsEverySwitch) {
    const ServerCommandLine line = ParseServerCommandLine({"--host",
                                                           "0.0.0.0",
                                                           "--port",
                                                           "0",
                                                           "--quiet",
                                                           "--busy-polls",
                                                           "3",
                                                           "--refuse-submit",
                                                           "--never-ready",
                                                           "--delay-ms",
                                                           "250",
                                                           "--hang",
                                                           "--stall-path",
                                                           "speechSynth",
                                                           "--drop-cookie",
                                                           "--download-fault",
                                                           "truncated",
                                                           "--catalogue-garbage",
                                                           "--idle-exit",
                                                           "300"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.host, "0.0.0.0");
    EXPECT_EQ(line.port, 0);
    EXPECT_EQ(line.idleExitSeconds, 300);
    EXPECT_TRUE(line.options.quiet);
    EXPECT_EQ(line.options.busyPolls, 3);
    const ServerMisbehaviour& m = line.options.misbehaviour;
    EXPECT_TRUE(m.refuseSubmit);
    EXPECT_TRUE(m.neverReady);
    EXPECT_EQ(m.delayMs, 250);
    EXPECT_TRUE(m.hang);
    EXPECT_EQ(m.stallPath, "speechSynth");
    EXPECT_TRUE(m.dropCookie);
    EXPECT_EQ(m.downloadFault, DownloadFault::kTruncated);
    EXPECT_TRUE(m.catalogueGarbage);
}

// "--option=value" reads like "--option value"; a bare switch takes no value.
TEST(ServerCommandLine, AttachedValuesAndVersion) {
    // The attached value is split at the first '=' only, so "--stall-path=a=b" keeps "a=b" as its
    // value; the fault names "truncated" and "html" map to their enum values.
    const ServerCommandLine line = ParseServerCommandLine(
        {"--port=0", "--host=::1", "--stall-path=a=b", "--download-fault=html", "--version"});
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.port, 0);
    EXPECT_EQ(line.host, "::1");
    EXPECT_EQ(line.options.misbehaviour.stallPath, "a=b");
    EXPECT_EQ(line.options.misbehaviour.downloadFault, DownloadFault::kHtmlErrorPage);
    EXPECT_TRUE(line.version);
    // regex_match must cover the whole string, so the version is the program name, three
    // dot-separated numbers and a trailing newline, with nothing else.
    EXPECT_TRUE(std::regex_match(ServerVersion(), std::regex(R"(dubdesk-server \d+\.\d+\.\d+\n)")))
        << ServerVersion();
}

// errorPart only has to occur somewhere in the reported error, so each row checks a telling phrase
// rather than the full message.
struct BadArguments {
    std::vector<std::string> arguments;
    std::string errorPart;
};

void PrintTo(const BadArguments& c, std::ostream* os) {
    for (const std::string& argument : c.arguments) {
        *os << argument << ' ';
    }
}

class ServerCommandLineErrors : public testing::TestWithParam<BadArguments> {};

TEST_P(ServerCommandLineErrors, AreReported) {
    const ServerCommandLine line = ParseServerCommandLine(GetParam().arguments);
    EXPECT_NE(line.error.find(GetParam().errorPart), std::string::npos) << line.error;
}

// A port of 70000 fails with the same "is not a number" message as trailing junk, so the range
// check shares that wording; negatives fail for both --delay-ms and --idle-exit, an empty attached
// value fails too, a bare switch rejects "=yes", and an unknown option is named in the error.
INSTANTIATE_TEST_SUITE_P(Cases, ServerCommandLineErrors,
                         testing::Values(BadArguments{{"--port"}, "needs a value"},
                                         BadArguments{{"--port", "70000"}, "is not a number"},
                                         BadArguments{{"--port", "80x"}, "is not a number"},
                                         BadArguments{{"--delay-ms", "-1"}, "is not a number"},
                                         BadArguments{{"--idle-exit", "-1"}, "is not a number"},
                                         BadArguments{{"--idle-exit", "1w"}, "is not a number"},
                                         BadArguments{{"--download-fault", "broken"}, "none of"},
                                         BadArguments{{"--port="}, "is not a number"},
                                         BadArguments{{"--quiet=yes"}, "--quiet takes no value"},
                                         BadArguments{{"--verbose"}, "unknown option --verbose"}));

// The usage text must mention each switch the parser reads and the control path.
TEST(ServerCommandLine, UsageNamesEverySwitch) {
    const std::string usage = ServerUsage();
    for (const char* option :
         {"--host", "--port", "--idle-exit", "--quiet", "--busy-polls", "--refuse-submit",
          "--never-ready", "--delay-ms", "--hang", "--stall-path", "--drop-cookie",
          "--download-fault", "--catalogue-garbage", "/__control"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// The executable itself: says where it listens, serves, and ends cleanly on SIGTERM.
TEST(ServerExecutable, ServesUntilTerminated) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error becomes the write end of the pipe, so its listening line and
    // request log come back to the test.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // The read end is closed in the child, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {DUBDESK_SERVER_EXECUTABLE, "--port", "0", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its own write end here; if it kept it, the reads below would never see
    // end-of-file after the child exits, because a writer would still be open.
    close(pipeFds[1]);

    // The first line names the bound port.
    std::string output;
    char c = 0;
    // Bytes are read one at a time and only up to the first newline, so nothing past the first
    // line is taken before the request is sent; end-of-file also stops the loop.
    while (output.find('\n') == std::string::npos && read(pipeFds[0], &c, 1) == 1) {
        output.push_back(c);
    }
    std::smatch match;
    // With port 0 the real port is known only from this line, so the captured digits drive the
    // client.
    ASSERT_TRUE(
        std::regex_search(output, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
        << output;
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    const auto answer = client.Get("/pc/api/reader/readerInfo/1?T=1700000000000");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // The child must exit normally with status 0; had the signal killed it, WIFEXITED would be
    // false.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // One log line per request: method, path, status, time.
    std::string log;
    // Once the child has exited and the parent's write end is closed, the rest of its standard
    // error is read to end-of-file.
    while (read(pipeFds[0], &c, 1) == 1) {
        log.push_back(c);
    }
    close(pipeFds[0]);
    // The logged path has no query string, though the request carried one, and ends with the
    // status and a time in milliseconds.
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GET /pc/api/reader/readerInfo/1 200 \d+ ms)")))
        << log;
}

// With --idle-exit it ends by itself, cleanly, once no connection has been open that long.
TEST(ServerExecutable, EndsByItselfOnceIdle) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {DUBDESK_SERVER_EXECUTABLE, "--port", "0", "--idle-exit", "1", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char c = 0;
    while (output.find('\n') == std::string::npos && read(pipeFds[0], &c, 1) == 1) {
        output.push_back(c);
    }
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(output, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
        << output;
    // Timing starts only once the server is listening, so startup is not counted.
    const auto start = std::chrono::steady_clock::now();
    // Requests keep it: half a second apart, for longer than its idle time.
    for (int i = 0; i < 4; ++i) {
        httplib::Client client("127.0.0.1", std::stoi(match[1]));
        const auto answer = client.Get("/pc/api/reader/readerInfo/1?T=1700000000000");
        ASSERT_TRUE(answer) << "request " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    int status = 0;
    // No signal is sent: waitpid returns only if the child ends by itself.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const auto lived = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Ending at least 2.5 s after the start shows the requests postponed the 1 s idle exit; ending
    // within 5 s shows it still came.
    EXPECT_GE(lived, std::chrono::milliseconds(2500));
    EXPECT_LT(lived, std::chrono::seconds(5));
    std::string log;
    while (read(pipeFds[0], &c, 1) == 1) {
        log.push_back(c);
    }
    close(pipeFds[0]);
    // The log must hold a line naming the child's own process id with its idle time, and a
    // separate line announcing the end.
    EXPECT_NE(log.find("dubdesk-server: process " + std::to_string(pid) +
                       " ends after 1 s without a connection\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("dubdesk-server: no connection for 1 s; ending\n"), std::string::npos)
        << log;
}

// A busy port: the program says why and how to get a free one, and fails.
TEST(ServerExecutable, PortInUseIsReportedWithTheReason) {
    // An in-process server holds a port, so the child started on that same port cannot bind it.
    DubbingServer holder;
    const int port = holder.Start();
    ASSERT_GT(port, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // The string must outlive the spawn call, because argv points into it through c_str.
    const std::string portArgument = "--port=" + std::to_string(port);
    const char* argv[] = {DUBDESK_SERVER_EXECUTABLE, portArgument.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char c = 0;
    // The child is expected to exit on its own, so all of its output is read to end-of-file before
    // reaping it.
    while (read(pipeFds[0], &c, 1) == 1) {
        output.push_back(c);
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    // Exit status 1 marks the failure; the output must give the system's reason for the port and
    // suggest --port 0.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(output.find("port " + std::to_string(port) + ": Address already in use"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("--port 0"), std::string::npos) << output;
}

}  // namespace
