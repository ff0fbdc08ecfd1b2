/*
 * Keeps three replaceable hooks. One is a process-wide request-object factory guarded by a mutex.
 * The others are a per-thread abort flag and a per-thread exchange runner, both in thread_local
 * storage. Abort guards nest by saving the flag they displace and putting it back when destroyed,
 * so they must end in reverse order of creation. An empty runner means an exchange runs inline on
 * the calling thread.
 */
#include "http/exchange_seams.h"

#include <mutex>
#include <utility>

#include "http/request_object.h"

namespace {

thread_local const std::atomic<bool>* currentAbortFlag = nullptr;
thread_local HttpExchangeRunner currentRunner;

// Process-wide: the loader's thread creates objects too.
std::mutex factoryMutex;
HttpRequestObjectFactory factory;

}  // namespace

HttpRequestObjectFactory SetHttpRequestObjectFactory(HttpRequestObjectFactory replacement) {
    std::lock_guard lock(factoryMutex);
    return std::exchange(factory, std::move(replacement));
}

std::unique_ptr<HttpRequestObject> CreateHttpRequestObject() {
    HttpRequestObjectFactory create;
    {
        std::lock_guard lock(factoryMutex);
        // The factory is only copied under the lock and called outside it. A slow factory then
        // does not hold up other threads, and one that calls SetHttpRequestObjectFactory does not
        // deadlock on the non-recursive mutex.
        create = factory;
    }
    return create ? create() : std::make_unique<HttpRequestObject>();
}

// previous_ restores an enclosing guard's flag, or null, when this guard ends.
HttpAbortGuard::HttpAbortGuard(const std::atomic<bool>& abort) : previous_(currentAbortFlag) {
    currentAbortFlag = &abort;
}

HttpAbortGuard::~HttpAbortGuard() {
    currentAbortFlag = previous_;
}

const std::atomic<bool>* CurrentHttpAbortFlag() {
    return currentAbortFlag;
}

HttpExchangeRunner SetHttpExchangeRunner(HttpExchangeRunner runner) {
    return std::exchange(currentRunner, std::move(runner));
}

HttpError RunHttpExchange(const std::function<void()>& exchange) {
    if (currentRunner) {
        return currentRunner(exchange);
    }
    exchange();
    return {};
}
