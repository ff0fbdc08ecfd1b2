#include "cli/temporary_file_signals.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Where a signal that ends the command finds the temporary file to remove: copied in before the
// handlers are installed, read only by them.
char gTemporaryPath[PATH_MAX];
volatile sig_atomic_t gTemporaryArmed = 0;

extern "C" void RemoveTemporaryAndExit(int signal) {
    if (gTemporaryArmed != 0) {
        ::unlink(gTemporaryPath);
    }
    ::_exit(128 + signal);
}

}  // namespace

TemporaryFileSignalGuard::TemporaryFileSignalGuard(const std::string& temporary) {
    // A path the system let us create is shorter than PATH_MAX.
    temporary.copy(gTemporaryPath, sizeof gTemporaryPath - 1);
    gTemporaryPath[std::min(temporary.size(), sizeof gTemporaryPath - 1)] = '\0';
    gTemporaryArmed = 1;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndExit;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanedUpSignals); ++i) {
        ::sigaction(kCleanedUpSignals[i], nullptr, &previous_[i]);
        if (previous_[i].sa_handler != SIG_IGN) {
            ::sigaction(kCleanedUpSignals[i], &action, nullptr);
        }
    }
}

TemporaryFileSignalGuard::~TemporaryFileSignalGuard() {
    for (std::size_t i = 0; i < std::size(kCleanedUpSignals); ++i) {
        ::sigaction(kCleanedUpSignals[i], &previous_[i], nullptr);
    }
    gTemporaryArmed = 0;
}
