// The local dubbing server started on demand: the real dubdesk-server on a free loopback port,
// detached from this process, sharing, ending by itself when idle, and every way a start can
// fail, each with its reason. This process adopts what it starts (a child subreaper), so that it
// can wait for the server's end and its exit status.

#include "client/local_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "client/failure_reason.h"
#include "service/service_api.h"
#include "tests/client/temporary_folder.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/scoped_variable.h"
#include "text/code_page.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback socket bound to a free port; listening when asked (and then never accepting).
class LoopbackPort {
  public:
    explicit LoopbackPort(bool listen) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        if (listen) {
            ::listen(fd_, 8);
        }
    }
    ~LoopbackPort() { ::close(fd_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// A port nothing listens on (bound for a moment, then given back).
int FreePort() {
    return LoopbackPort(false).port();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The exit status of an adopted process once it ends (-signal when a signal ended it); nothing
// when it is still running after the time.
std::optional<int> AwaitEnd(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (ended < 0) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Field n (from 1) of /proc/pid/stat.
std::string StatField(pid_t pid, int n) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(')') + 2;  // field 3
    for (int field = 3; field < n; ++field) {
        at = stat.find(' ', at) + 1;
    }
    return stat.substr(at, stat.find(' ', at) - at);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

class LocalServerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        // What this process starts is adopted by it when the first child ends.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    LocalServerPlan Plan(int port) const {
        return {.host = "127.0.0.1",
                .port = port,
                .program = DUBDESK_SERVER_PROGRAM,
                .logPath = LogPath(),
                .idleExitSeconds = 2,
                .answerLimitMs = 5000};
    }
    std::string LogPath() const { return folder_.Path("state/dubdesk/dubdesk-server.log"); }

    // A program that stands in for the server: a shell script.
    std::string Script(const std::string& name, const std::string& body) const {
        const std::string path = folder_.Path(name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    TemporaryFolder folder_;
};

TEST_F(LocalServerTest, StartsTheServerDetachedSharesItAndItEndsWhenIdle) {
    const LocalServerPlan plan = Plan(FreePort());
    const std::string origin = "http://127.0.0.1:" + std::to_string(plan.port);
    ASSERT_FALSE(OriginAnswers(origin));

    const LocalServerOutcome started = StartLocalServerIfSilent(plan);

    ASSERT_EQ(started.state, LocalServerState::Started) << started.reason;
    EXPECT_EQ(started.origin, origin);
    EXPECT_EQ(started.logPath, LogPath());
    ASSERT_GT(started.pid, 0);
    EXPECT_TRUE(OriginAnswers(origin));
    // A session of its own (whose leader, the first fork, is gone: no terminal can ever become
    // its own), adopted (here: by this subreaper); its standard streams are /dev/null and the
    // log, its folder the root.
    EXPECT_NE(::getsid(started.pid), ::getsid(0));
    EXPECT_NE(::getsid(started.pid), started.pid);
    EXPECT_NE(::getpgid(started.pid), ::getpgid(0));
    EXPECT_EQ(StatField(started.pid, 4), std::to_string(::getpid()));
    const std::string fds = "/proc/" + std::to_string(started.pid) + "/fd/";
    EXPECT_EQ(fs::read_symlink(fds + "0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(fds + "1"), LogPath());
    EXPECT_EQ(fs::read_symlink(fds + "2"), LogPath());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started.pid) + "/cwd"), "/");
    EXPECT_EQ(fs::status(fs::path(LogPath()).parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(DescribeLocalServerOutcome(started), "started the local dubbing server at " + origin +
                                                       " (process " + std::to_string(started.pid) +
                                                       ", log " + LogPath() +
                                                       "); it ends after 2 s without a request");

    // The next client finds it answering and starts nothing.
    const LocalServerOutcome second = StartLocalServerIfSilent(plan);
    EXPECT_EQ(second.state, LocalServerState::Answering);
    EXPECT_EQ(second.pid, 0);
    EXPECT_EQ(DescribeLocalServerOutcome(second), "");

    // Two seconds after the last connection it ends by itself, cleanly.
    EXPECT_EQ(AwaitEnd(started.pid, 10s), 0);
    EXPECT_FALSE(OriginAnswers(origin));
    const std::string log = ReadFile(LogPath());
    EXPECT_NE(log.find("dubdesk (process " + std::to_string(::getpid()) + ") starts " +
                       DUBDESK_SERVER_PROGRAM + " --host 127.0.0.1 --port " +
                       std::to_string(plan.port) + " --idle-exit 2\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("dubdesk-server: listening on " + origin + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("dubdesk-server: no connection for 2 s; ending\n"), std::string::npos)
        << log;
}

TEST_F(LocalServerTest, NoProgramIsNamed) {
    LocalServerPlan plan = Plan(FreePort());
    plan.program.clear();

    const LocalServerOutcome outcome = StartLocalServerIfSilent(plan);

    EXPECT_EQ(outcome.state, LocalServerState::Failed);
    EXPECT_EQ(outcome.failure, LocalServerFailure::NotFound);
    EXPECT_NE(outcome.reason.find("dubdesk-server was found neither beside "), std::string::npos)
        << outcome.reason;
    EXPECT_NE(outcome.reason.find(" nor on PATH"), std::string::npos) << outcome.reason;
    EXPECT_EQ(LocalServerFailureCaption(outcome),
              Utf8TextToAnsi("无法启动本地配音服务：找不到 dubdesk-server"));
}

TEST_F(LocalServerTest, ProgramThatCannotRunIsNamedWithTheSystemsReason) {
    LocalServerPlan plan = Plan(FreePort());
    plan.program = folder_.Path("no-such-dubdesk-server");

    const LocalServerOutcome outcome = StartLocalServerIfSilent(plan);

    EXPECT_EQ(outcome.failure, LocalServerFailure::NotRun);
    EXPECT_EQ(outcome.reason, plan.program + " could not be run: No such file or directory");
    EXPECT_EQ(DescribeLocalServerOutcome(outcome),
              "the local dubbing server could not be started at " + outcome.origin + ": " +
                  outcome.reason);
}

TEST_F(LocalServerTest, ServerThatEndsAtOnceIsNamedWithItsOwnWords) {
    LocalServerPlan plan = Plan(FreePort());
    plan.program = Script("broken-server",
                          "echo 'dubdesk-server: cannot load the voices' >&2\n"
                          "exit 1");
    const auto start = std::chrono::steady_clock::now();

    const LocalServerOutcome outcome = StartLocalServerIfSilent(plan);

    EXPECT_EQ(outcome.failure, LocalServerFailure::StoppedAtOnce);
    EXPECT_EQ(outcome.reason,
              plan.program + " ended at once: cannot load the voices; its log: " + LogPath());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "not the whole answer limit";
    EXPECT_EQ(AwaitEnd(outcome.pid, 1s), 1);
}

// The log is appended to; once past 1 MiB it is moved aside (one old copy kept) first.
TEST_F(LocalServerTest, ALargeLogIsMovedAsideBeforeTheNextStart) {
    LocalServerPlan plan = Plan(FreePort());
    plan.program = Script("broken-server", "echo 'dubdesk-server: cannot start' >&2\nexit 1");
    fs::create_directories(fs::path(LogPath()).parent_path());
    const std::string old(std::size_t{1} << 21, 'x');
    std::ofstream(LogPath()) << old;

    AwaitEnd(StartLocalServerIfSilent(plan).pid, 1s);
    const std::string first = ReadFile(LogPath());
    AwaitEnd(StartLocalServerIfSilent(plan).pid, 1s);

    EXPECT_EQ(ReadFile(LogPath() + ".old"), old);
    EXPECT_EQ(ReadFile(LogPath()).substr(0, first.size()), first) << "appended to";
    EXPECT_EQ(Count(ReadFile(LogPath()), "dubdesk-server: cannot start\n"), 2u);
}

TEST_F(LocalServerTest, ServerThatNeverAnswersIsStoppedAgain) {
    LocalServerPlan plan = Plan(FreePort());
    plan.program = Script("silent-server", "exec sleep 30");
    plan.answerLimitMs = 600;

    const LocalServerOutcome outcome = StartLocalServerIfSilent(plan);

    EXPECT_EQ(outcome.failure, LocalServerFailure::NoAnswer);
    EXPECT_EQ(outcome.reason,
              plan.program +
                  " did not answer within 600 ms and was stopped again; its log: " + LogPath());
    EXPECT_EQ(AwaitEnd(outcome.pid, 2s), -SIGTERM);
}

// Something takes connections on the port and does not answer: nothing is started (it could
// not bind), and the reason says the port is taken.
TEST_F(LocalServerTest, PortHeldByAProgramThatDoesNotAnswerIsNamed) {
    const LoopbackPort held(true);
    const auto start = std::chrono::steady_clock::now();

    const LocalServerOutcome outcome = StartLocalServerIfSilent(Plan(held.port()));

    EXPECT_EQ(outcome.failure, LocalServerFailure::PortTaken) << outcome.reason;
    EXPECT_EQ(outcome.reason, "what holds port " + std::to_string(held.port()) +
                                  " of 127.0.0.1 takes connections but does not answer");
    EXPECT_EQ(outcome.pid, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(LocalServerFailureCaption(outcome),
              Utf8TextToAnsi("无法启动本地配音服务：端口 " + std::to_string(held.port()) +
                             " 已被其他程序占用"));
}

// The port is bound by a program that neither listens nor lets it go: the server started here
// cannot bind it, and after a moment's grace (another client's server might have won it) the
// reason gives the server's own words.
TEST_F(LocalServerTest, PortBoundElsewhereIsNamedWithTheServersWords) {
    const LoopbackPort bound(false);
    const auto start = std::chrono::steady_clock::now();

    const LocalServerOutcome outcome = StartLocalServerIfSilent(Plan(bound.port()));

    EXPECT_EQ(outcome.failure, LocalServerFailure::PortTaken) << outcome.reason;
    EXPECT_NE(outcome.reason.find(" ended at once: cannot listen on 127.0.0.1 port " +
                                  std::to_string(bound.port()) + ": Address already in use"),
              std::string::npos)
        << outcome.reason;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    ASSERT_GT(outcome.pid, 0);
    EXPECT_EQ(AwaitEnd(outcome.pid, 1s), 1);
}

TEST_F(LocalServerTest, CancelledBeforehandStartsNothing) {
    const std::atomic<bool> cancel{true};

    const LocalServerOutcome outcome = StartLocalServerIfSilent(Plan(FreePort()), &cancel);

    EXPECT_EQ(outcome.state, LocalServerState::Cancelled);
    EXPECT_EQ(outcome.pid, 0);
    EXPECT_FALSE(fs::exists(LogPath()));
}

// --- the built-in default -----------------------------------------------------------------

TEST(LocalServerOriginTest, IsPort8017OfLoopbackUnlessTheVariableNamesAnother) {
    {
        const ScopedVariable port(kLocalServerPortVariable, std::nullopt);
        EXPECT_EQ(LocalServerOrigin(), "http://127.0.0.1:8017");
        EXPECT_EQ(LocalServerOrigin(), kDefaultServiceOrigin);
    }
    for (const char* ignored : {"", "0", "65536", "80x", "-1", "example.net:80"}) {
        const ScopedVariable port(kLocalServerPortVariable, std::string(ignored));
        EXPECT_EQ(LocalServerOrigin(), "http://127.0.0.1:8017") << ignored;
    }
    const ScopedVariable port(kLocalServerPortVariable, std::string("18017"));
    EXPECT_EQ(LocalServerOrigin(), "http://127.0.0.1:18017");
    EXPECT_EQ(DefaultLocalServerPlan().port, 18017);
}

TEST(LocalServerOriginTest, AddressesOfTheLocalServer) {
    const ScopedVariable port(kLocalServerPortVariable, std::nullopt);
    EXPECT_TRUE(IsLocalServerAddress("http://127.0.0.1:8017/files/reader/101.mp3"));
    EXPECT_FALSE(IsLocalServerAddress("http://127.0.0.1:80171/files/reader/101.mp3"));
    EXPECT_FALSE(IsLocalServerAddress("http://127.0.0.1:8018/files/reader/101.mp3"));
    EXPECT_FALSE(IsLocalServerAddress("https://dubbing.example.net/s.mp3"));
    EXPECT_FALSE(IsLocalServerAddress(""));
}

TEST(LocalServerPlanTest, LogInTheStateFolderIdleTimeFromTheVariable) {
    const ScopedVariable state("XDG_STATE_HOME", std::string("/var/state/me"));
    const ScopedVariable idle(kLocalServerIdleExitVariable, std::nullopt);
    EXPECT_EQ(DefaultLocalServerPlan().logPath, "/var/state/me/dubdesk/dubdesk-server.log");
    EXPECT_EQ(DefaultLocalServerPlan().idleExitSeconds, kLocalServerIdleExitSeconds);
    {
        const ScopedVariable relative("XDG_STATE_HOME", std::string("state"));
        const ScopedVariable home("HOME", std::string("/home/someone"));
        EXPECT_EQ(DefaultLocalServerPlan().logPath,
                  "/home/someone/.local/state/dubdesk/dubdesk-server.log");
    }
    const ScopedVariable shorter(kLocalServerIdleExitVariable, std::string("3"));
    EXPECT_EQ(DefaultLocalServerPlan().idleExitSeconds, 3);
}

// Any origin but the built-in one is left alone: nothing is asked, nothing started.
TEST(EnsureLocalServerTest, OtherOriginsAreLeftAlone) {
    const LoopbackPort nobody(false);
    const ScopedSeam origin(SetServiceOrigin, "http://127.0.0.1:" + std::to_string(nobody.port()));

    const LocalServerOutcome outcome = EnsureLocalServer();

    EXPECT_EQ(outcome.state, LocalServerState::OtherService);
    EXPECT_EQ(outcome.pid, 0);
}

// The built-in origin (its port moved by the variable) with nothing there: the dubdesk-server
// on PATH is started (none stands beside this test), and ends by itself.
TEST_F(LocalServerTest, TheBuiltInOriginGetsTheServerFromPath) {
    const ScopedVariable port(kLocalServerPortVariable, std::to_string(FreePort()));
    const ScopedVariable idle(kLocalServerIdleExitVariable, std::string("1"));
    const ScopedVariable state("XDG_STATE_HOME", folder_.Path("state"));
    const ScopedVariable path(
        "PATH", fs::path(DUBDESK_SERVER_PROGRAM).parent_path().string() + ":/usr/bin:/bin");
    const ScopedSeam origin(SetServiceOrigin, LocalServerOrigin());

    const LocalServerOutcome outcome = EnsureLocalServer();

    ASSERT_EQ(outcome.state, LocalServerState::Started) << outcome.reason;
    EXPECT_EQ(outcome.program, DUBDESK_SERVER_PROGRAM);
    EXPECT_EQ(outcome.logPath, LogPath());
    EXPECT_EQ(outcome.idleExitSeconds, 1);
    EXPECT_EQ(AwaitEnd(outcome.pid, 10s), 0);
}

}  // namespace
