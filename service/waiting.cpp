/*
 * Each thread picks its own wait: the one installed on that thread, or else a plain sleep.
 */
#include "service/waiting.h"

#include <thread>  // <chrono> itself does not compile with the GBK execution charset
#include <utility>

namespace {

// Because this is thread_local, an installed wait never runs on another thread.
thread_local std::function<void(int)> installedWait;

}  // namespace

void WaitWithEvents(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    if (installedWait) {
        installedWait(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::function<void(int milliseconds)> SetWaitFunction(std::function<void(int milliseconds)> wait) {
    return std::exchange(installedWait, std::move(wait));
}
