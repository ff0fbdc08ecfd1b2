#include "client/local_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>  // steady_clock: <chrono> itself does not compile with the GBK execution charset
#include <vector>

#include "client/unique_fd.h"
#include "client/user_folders.h"
#include "http/http_request.h"
#include "service/service_api.h"
#include "service/waiting.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kServerName = "dubdesk-server";
// A log that has grown past this is moved aside (one old copy is kept) before the next start.
constexpr off_t kLogRotateBytes = off_t{1} << 20;
// How often the address is asked until it answers.
constexpr int kPollMs = 50;
// When the server started here could not bind because another holds the port, how long that
// one is given to answer.
constexpr int kPortHolderGraceMs = 1500;

std::optional<int> IntegerVariable(const char* name, int low, int high) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view value(text);
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error != std::errc() || end != value.data() + value.size() || parsed < low ||
        parsed > high) {
        return std::nullopt;
    }
    return parsed;
}

int LocalServerPort() {
    return IntegerVariable(kLocalServerPortVariable, 1, 65535).value_or(kLocalServerPort);
}

std::string ExecutableFolder() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path().string();
}

bool IsExecutableFile(const std::string& path) {
    struct stat found {};
    return ::stat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string FindServerProgram() {
    if (const std::string beside = ExecutableFolder() + "/" + kServerName;
        IsExecutableFile(beside)) {
        return beside;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry means the current folder; a program found there is no installed one.
        if (folder.empty() || folder.front() != '/') {
            continue;
        }
        if (const std::string candidate = std::string(folder) + "/" + kServerName;
            IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

// --- starting the process ----------------------------------------------------------------

// What the detached process reports back through the pipe: its process id, or why it could
// not be made or run. Each message is one write, smaller than PIPE_BUF, so never torn.
struct Report {
    char kind;  // 'P': value is the server's process id; 'E': value is an errno
    int value;
};

void Send(int fd, char kind, int value) {
    const Report report{kind, value};
    [[maybe_unused]] const ssize_t written = ::write(fd, &report, sizeof report);
}

// Makes fd the descriptor target, open across exec.
void Place(int fd, int target) {
    if (fd == target) {
        ::fcntl(target, F_SETFD, 0);
    } else {
        ::dup2(fd, target);
    }
}

// Closes every descriptor from 3 up but keep (3 or above; it closes itself at exec).
void CloseInherited(int keep, int openMax) {
    const auto closeRange = [openMax](unsigned first, unsigned last) {
        if (first > last) {
            return;
        }
        if (::close_range(first, last, 0) != 0) {
            for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(openMax); ++fd) {
                ::close(static_cast<int>(fd));
            }
        }
    };
    closeRange(3, static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, ~0U);
}

// The descriptor moved to 3 or above when it is one of the standard three (a client started
// with one of them closed), so that placing the standard streams cannot overwrite it.
int AboveStandard(int fd, int flags) {
    return fd >= 0 && fd < 3 ? ::fcntl(fd, flags, 3) : fd;
}

// The first child: a session of its own, then the server as its child, so that the server
// belongs to no client's session or process group and is never a zombie of one (the first
// child ends at once and is reaped by the client; the server is adopted by init). Only
// async-signal-safe calls: the client may have threads.
[[noreturn]] void RunDetached(char* const* argv, int nullFd, int logFd, int report, int openMax) {
    ::setsid();
    const pid_t server = ::fork();
    if (server != 0) {
        Send(report, server < 0 ? 'E' : 'P', server < 0 ? errno : server);
        ::_exit(0);
    }
    report = AboveStandard(report, F_DUPFD_CLOEXEC);
    nullFd = AboveStandard(nullFd, F_DUPFD);
    logFd = AboveStandard(logFd, F_DUPFD);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
        ::sigaction(signal, &standard, nullptr);
    }
    Place(nullFd, 0);
    Place(logFd >= 0 ? logFd : nullFd, 1);
    Place(logFd >= 0 ? logFd : nullFd, 2);
    CloseInherited(report, openMax);
    // It must not keep the client's working folder busy.
    [[maybe_unused]] const int changed = ::chdir("/");
    ::execv(argv[0], argv);
    Send(report, 'E', errno);
    ::_exit(127);
}

struct Spawned {
    pid_t pid = -1;
    int error = 0;  // errno of the step that failed
};

Spawned SpawnDetached(const std::vector<std::string>& arguments, int logFd) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int openMax = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX), 65536));

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {.pid = -1, .error = errno};
    }
    const UniqueFd reading(pipeFds[0]);
    UniqueFd writing(pipeFds[1]);
    const UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nullFd.get() < 0) {
        return {.pid = -1, .error = errno};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return {.pid = -1, .error = errno};
    }
    if (child == 0) {
        RunDetached(argv.data(), nullFd.get(), logFd, writing.get(), openMax);
    }
    writing.Close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Spawned spawned;
    Report report{};
    for (;;) {
        const ssize_t got = ::read(reading.get(), &report, sizeof report);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof report)) {
            break;
        }
        if (report.kind == 'P') {
            spawned.pid = report.value;
        } else {
            spawned.error = report.value;
        }
    }
    if (spawned.error != 0) {
        spawned.pid = -1;
    } else if (spawned.pid < 0) {
        spawned.error = ECHILD;
    }
    return spawned;
}

// Gone, or a zombie nobody has reaped yet (not every container's init reaps).
bool ProcessEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) {
        return true;
    }
    const char state = line[nameEnd + 2];
    return state == 'Z' || state == 'X';
}

// --- the log ------------------------------------------------------------------------------

// Opens the log for appending (its folder made first, a large log moved aside); -1 when it
// cannot be had, and the server then writes nowhere. offset receives where this start's lines
// begin.
int OpenLog(const std::string& path, off_t& offset) {
    offset = 0;
    if (path.empty()) {
        return -1;
    }
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    if (fs::create_directories(folder, error)) {
        fs::permissions(folder, fs::perms::owner_all, error);
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && existing.st_size > kLogRotateBytes) {
        ::rename(path.c_str(), (path + ".old").c_str());
    }
    const int log = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat opened {};
    if (log >= 0 && ::fstat(log, &opened) == 0) {
        offset = opened.st_size;
    }
    return log;
}

void NoteStart(int log, const std::vector<std::string>& arguments) {
    if (log < 0) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line =
        std::string(stamp) + " dubdesk (process " + std::to_string(::getpid()) + ") starts";
    for (const std::string& argument : arguments) {
        line += " " + argument;
    }
    line += "\n";
    [[maybe_unused]] const ssize_t written = ::write(log, line.data(), line.size());
}

// The last thing a server said about itself since offset ("cannot listen on ..."), without its
// prefix; empty when it said nothing.
std::string LastServerWords(const std::string& path, off_t offset) {
    std::ifstream log(path, std::ios::binary);
    log.seekg(offset);
    const std::string prefix = std::string(kServerName) + ": ";
    std::string words;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with(prefix) && !line.starts_with(prefix + "listening on ")) {
            words = line.substr(prefix.size());
        }
    }
    return words;
}

// --- waiting for the answer ---------------------------------------------------------------

enum class Heard {
    Answer,   // an HTTP answer, whatever its status
    Silence,  // a connection was taken, but no answer came in time
    Nothing,  // refused, or any other failure
};

Heard Probe(const std::string& origin) {
    HttpError error;
    PerformHttpRequest({.url = origin + "/",
                        .method = kHttpGet,
                        .timeoutSeconds = 2,
                        .error = &error,
                        .bodyLimit = std::size_t{64} << 10});
    switch (error.kind) {
        case HttpError::Kind::None:
        case HttpError::Kind::TooLarge:
            return Heard::Answer;
        case HttpError::Kind::TimedOut:
        case HttpError::Kind::TooSlow:
            return Heard::Silence;
        default:
            return Heard::Nothing;
    }
}

bool Raised(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load();
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string PlanOrigin(const LocalServerPlan& plan) {
    return "http://" + plan.host + ":" + std::to_string(plan.port);
}

LocalServerOutcome Fail(LocalServerOutcome outcome, LocalServerFailure failure,
                        std::string reason) {
    outcome.state = LocalServerState::Failed;
    outcome.failure = failure;
    outcome.reason = std::move(reason);
    return outcome;
}

std::string LogNote(const std::string& logPath) {
    return logPath.empty() ? std::string() : "; its log: " + logPath;
}

// Waits until the address answers, the process started here ends for a reason of its own, or
// the limit passes.
LocalServerOutcome AwaitAnswer(LocalServerOutcome outcome, const std::atomic<bool>* cancel,
                               Clock::time_point started, off_t logOffset) {
    std::optional<Clock::time_point> endedAt;
    for (;;) {
        if (Raised(cancel)) {
            outcome.state = LocalServerState::Cancelled;
            return outcome;
        }
        if (OriginAnswers(outcome.origin)) {
            // Another client's server won the port when ours has ended.
            outcome.state =
                ProcessEnded(outcome.pid) ? LocalServerState::Answering : LocalServerState::Started;
            return outcome;
        }
        // Asked after the answer: asking may take seconds of a port that accepts but is silent.
        const bool ended = ProcessEnded(outcome.pid);
        const std::string words = ended ? LastServerWords(outcome.logPath, logOffset) : "";
        // Ended because another server holds the port: that one (another client's, started at
        // the same moment) may yet answer, within a moment. The server never sets a locale, so
        // its words are the C library's English.
        const bool portTaken = words.find("Address already in use") != std::string::npos;
        if (ended && !portTaken) {
            return Fail(outcome, LocalServerFailure::StoppedAtOnce,
                        outcome.program + " ended at once" +
                            (words.empty() ? std::string() : ": " + words) +
                            LogNote(outcome.logPath));
        }
        if (ended && !endedAt) {
            endedAt = Clock::now();
        }
        if (MillisecondsSince(started) >= outcome.answerLimitMs ||
            (endedAt && MillisecondsSince(*endedAt) >= kPortHolderGraceMs)) {
            if (ended) {
                return Fail(outcome, LocalServerFailure::PortTaken,
                            outcome.program + " ended at once: " + words +
                                ", and what holds the port does not answer" +
                                LogNote(outcome.logPath));
            }
            ::kill(outcome.pid, SIGTERM);
            const int limit = outcome.answerLimitMs;
            return Fail(outcome, LocalServerFailure::NoAnswer,
                        outcome.program + " did not answer within " +
                            (limit % 1000 == 0 ? std::to_string(limit / 1000) + " s"
                                               : std::to_string(limit) + " ms") +
                            " and was stopped again" + LogNote(outcome.logPath));
        }
        WaitWithEvents(kPollMs);
    }
}

// Calls of one process take turns; a caller waits its own way (the window keeps its events).
class Turn {
  public:
    explicit Turn(const std::atomic<bool>* cancel) {
        while (!Mutex().try_lock()) {
            if (Raised(cancel)) {
                return;
            }
            WaitWithEvents(20);
        }
        held_ = true;
    }
    ~Turn() {
        if (held_) {
            Mutex().unlock();
        }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool Held() const { return held_; }

  private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    bool held_ = false;
};

}  // namespace

std::string LocalServerOrigin() {
    return "http://127.0.0.1:" + std::to_string(LocalServerPort());
}

LocalServerPlan DefaultLocalServerPlan() {
    return {
        .host = "127.0.0.1",
        .port = LocalServerPort(),
        .program = FindServerProgram(),
        .logPath = StateHomeFolder() + "/dubdesk/dubdesk-server.log",
        .idleExitSeconds = IntegerVariable(kLocalServerIdleExitVariable, 1, 7 * 24 * 3600)
                               .value_or(kLocalServerIdleExitSeconds),
    };
}

bool OriginAnswers(const std::string& origin) {
    return Probe(origin) == Heard::Answer;
}

LocalServerOutcome StartLocalServerIfSilent(const LocalServerPlan& plan,
                                            const std::atomic<bool>* cancel) {
    LocalServerOutcome outcome{.origin = PlanOrigin(plan),
                               .program = plan.program,
                               .logPath = plan.logPath,
                               .idleExitSeconds = plan.idleExitSeconds,
                               .answerLimitMs = plan.answerLimitMs};
    std::optional<HttpAbortGuard> guard;
    if (cancel != nullptr) {
        guard.emplace(*cancel);
    }
    const Turn turn(cancel);
    if (!turn.Held() || Raised(cancel)) {
        outcome.state = LocalServerState::Cancelled;
        return outcome;
    }
    switch (Probe(outcome.origin)) {
        case Heard::Answer:
            outcome.state = LocalServerState::Answering;
            return outcome;
        case Heard::Silence:
            // A server started now could not bind the port.
            return Fail(outcome, LocalServerFailure::PortTaken,
                        "what holds port " + std::to_string(plan.port) + " of " + plan.host +
                            " takes connections but does not answer");
        case Heard::Nothing:
            break;
    }
    if (Raised(cancel)) {
        outcome.state = LocalServerState::Cancelled;
        return outcome;
    }
    if (plan.program.empty()) {
        return Fail(outcome, LocalServerFailure::NotFound,
                    std::string(kServerName) + " was found neither beside " + ExecutableFolder() +
                        " nor on PATH");
    }

    const std::vector<std::string> arguments = {plan.program,
                                                "--host",
                                                plan.host,
                                                "--port",
                                                std::to_string(plan.port),
                                                "--idle-exit",
                                                std::to_string(plan.idleExitSeconds)};
    off_t logOffset = 0;
    const UniqueFd log(OpenLog(plan.logPath, logOffset));
    if (log.get() < 0) {
        outcome.logPath.clear();
    }
    NoteStart(log.get(), arguments);
    const Clock::time_point started = Clock::now();
    const Spawned spawned = SpawnDetached(arguments, log.get());
    if (spawned.pid < 0) {
        return Fail(outcome, LocalServerFailure::NotRun,
                    plan.program + " could not be run: " + std::strerror(spawned.error));
    }
    outcome.pid = spawned.pid;
    return AwaitAnswer(std::move(outcome), cancel, started, logOffset);
}

bool IsLocalServerAddress(const std::string& address) {
    return address.starts_with(LocalServerOrigin() + "/");
}

LocalServerOutcome EnsureLocalServer(const std::atomic<bool>* cancel) {
    if (ServiceOrigin() != LocalServerOrigin()) {
        return {.state = LocalServerState::OtherService, .origin = ServiceOrigin()};
    }
    return StartLocalServerIfSilent(DefaultLocalServerPlan(), cancel);
}
