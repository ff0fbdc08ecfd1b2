#pragma once
// The local dubbing server on demand. When the service in force is the built-in default address
// and nothing answers there, dubdesk-server is started on that address in the background (a
// session of its own, its output in a log of the XDG state folder), waited for until it answers,
// and left to end by itself once no client has used it for a while. Windows and commands share
// one server: whoever comes while it runs finds it answering; of two that start it at once, one
// binds the port and the other finds that one answering. No Qt here.

#include <atomic>
#include <string>

// The port of the built-in default origin, and the variable that moves it: tests run their own
// server on a free port, and a machine whose 8017 is taken can use another. It can only name a
// port of 127.0.0.1, never another host.
inline constexpr int kLocalServerPort = 8017;
inline constexpr const char* kLocalServerPortVariable = "DUBDESK_LOCAL_SERVER_PORT";
// How long a server started on demand waits without a connection before it ends, and the
// variable that changes it (tests wait seconds, not minutes).
inline constexpr int kLocalServerIdleExitSeconds = 300;
inline constexpr const char* kLocalServerIdleExitVariable = "DUBDESK_LOCAL_SERVER_IDLE_EXIT";

// The built-in default origin: "http://127.0.0.1:8017", or the port kLocalServerPortVariable
// names (1 to 65535; any other value is ignored).
std::string LocalServerOrigin();

// What a start depends on; tests make their own.
struct LocalServerPlan {
    std::string host = "127.0.0.1";
    int port = kLocalServerPort;
    std::string program{};  // the dubdesk-server to run; empty when none was found
    std::string logPath{};  // where its output goes (appended); empty: /dev/null
    int idleExitSeconds = kLocalServerIdleExitSeconds;
    int answerLimitMs = 5000;  // from the start until it must answer
};

// The plan for LocalServerOrigin(): the dubdesk-server beside the running executable, else the
// first one on PATH; the log $XDG_STATE_HOME/dubdesk/dubdesk-server.log (else
// ~/.local/state/dubdesk/); the idle time kLocalServerIdleExitVariable names, else the default.
LocalServerPlan DefaultLocalServerPlan();

enum class LocalServerState {
    OtherService,  // the origin in force is not the built-in default: nothing was done
    Answering,     // something answers there (already, or another client's start won)
    Started,       // started here; it answers
    Failed,        // it could not be started: failure and reason say why
    Cancelled,     // the cancel flag was raised first
};

enum class LocalServerFailure {
    None,
    NotFound,       // no dubdesk-server beside the executable nor on PATH
    NotRun,         // the program could not be run
    StoppedAtOnce,  // it ended before it answered (its own words are in reason)
    PortTaken,      // it ended because the port is taken, and nothing answers there
    NoAnswer,       // it did not answer in time; it was stopped again
};

struct LocalServerOutcome {
    LocalServerState state = LocalServerState::OtherService;
    LocalServerFailure failure = LocalServerFailure::None;
    std::string origin{};
    std::string program{};
    std::string logPath{};
    int pid = 0;  // the process started here, if any
    int idleExitSeconds = 0;
    int answerLimitMs = 0;
    // With Failed: why, in English, with the system's or the server's own words.
    std::string reason{};
};

// The one routine the window and the command line call before the service is first needed:
// when ServiceOrigin() is LocalServerOrigin() and nothing answers there, starts the server of
// DefaultLocalServerPlan() and waits (a few seconds at most) until it answers. Waits with the
// calling thread's wait and asks through its exchange runner, so the window's events keep
// flowing. Calls of one process take turns. While cancel (when given) is raised it gives up.
LocalServerOutcome EnsureLocalServer(const std::atomic<bool>* cancel = nullptr);

// True when the address (a sample's, a track's) is served by the built-in local server: one
// that EnsureLocalServer can make answer.
bool IsLocalServerAddress(const std::string& address);

// The same for a plan, whatever the origin in force: nothing is started when something answers
// at the plan's address.
LocalServerOutcome StartLocalServerIfSilent(const LocalServerPlan& plan,
                                            const std::atomic<bool>* cancel = nullptr);

// True when something answers HTTP at origin (any status) within two seconds.
bool OriginAnswers(const std::string& origin);
