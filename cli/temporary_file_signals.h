#pragma once
// A temporary file that a signal ending the command must not leave behind.

#include <signal.h>

#include <iterator>
#include <string>

inline constexpr int kCleanedUpSignals[] = {SIGHUP, SIGINT, SIGTERM};

// While it lives, a SIGHUP, SIGINT or SIGTERM removes the temporary file and ends the process
// with 128 + the signal's number, whatever the command is doing: waiting for the service or
// writing a large file. A signal the process was started ignoring stays ignored.
class TemporaryFileSignalGuard {
  public:
    explicit TemporaryFileSignalGuard(const std::string& temporary);
    ~TemporaryFileSignalGuard();
    TemporaryFileSignalGuard(const TemporaryFileSignalGuard&) = delete;
    TemporaryFileSignalGuard& operator=(const TemporaryFileSignalGuard&) = delete;

  private:
    struct sigaction previous_[std::size(kCleanedUpSignals)]{};
};
