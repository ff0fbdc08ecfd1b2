// dubdesk-server: runs the local dubbing server until SIGINT or SIGTERM, or, with --idle-exit,
// until no connection has been open for that long.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "server/command_line.h"
#include "server/dubbing_server.h"

namespace {

// Waits for SIGINT or SIGTERM (blocked in every thread) or, when idleExitSeconds is above 0,
// for that many seconds without a connection. True when it was the idle time.
bool WaitForTheEnd(const DubbingServer& server, const sigset_t& signals, int idleExitSeconds) {
    if (idleExitSeconds <= 0) {
        int received = 0;
        sigwait(&signals, &received);
        return false;
    }
    const long long idleLimitMs = 1000LL * idleExitSeconds;
    for (;;) {
        // A quarter of a second: the exit comes at most that late.
        const timespec tick{.tv_sec = 0, .tv_nsec = 250'000'000};
        if (sigtimedwait(&signals, nullptr, &tick) > 0) {
            return false;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (server.IdleMilliseconds() >= idleLimitMs) {
            return true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ServerCommandLine line =
        ParseServerCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.help) {
        std::fputs(ServerUsage().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::fputs(ServerVersion().c_str(), stdout);
        return 0;
    }
    if (!line.error.empty()) {
        std::fprintf(stderr, "dubdesk-server: %s\n%s", line.error.c_str(), ServerUsage().c_str());
        return 2;
    }

    // The signals are taken by sigwait below, not by a handler; the server's threads inherit
    // the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    DubbingServer server(line.options);
    if (server.Start(line.host, line.port) < 0) {
        std::fprintf(stderr,
                     "dubdesk-server: cannot listen on %s port %d: %s (--port 0 picks a free "
                     "port and prints it)\n",
                     line.host.c_str(), line.port, server.BindError().c_str());
        return 1;
    }
    std::fprintf(stderr, "dubdesk-server: listening on %s\n", server.Origin().c_str());
    if (line.idleExitSeconds > 0) {
        std::fprintf(stderr, "dubdesk-server: process %d ends after %d s without a connection\n",
                     static_cast<int>(getpid()), line.idleExitSeconds);
    }
    if (WaitForTheEnd(server, signals, line.idleExitSeconds)) {
        std::fprintf(stderr, "dubdesk-server: no connection for %d s; ending\n",
                     line.idleExitSeconds);
    }
    server.Stop();
    return 0;
}
