#pragma once
// Where an exchange runs, apart from the transfer itself: how request objects are made, the
// abort flag that ends a thread's exchanges, and the runner that performs them. Each is a seam
// that tests and the window replace.

#include <atomic>
#include <functional>
#include <memory>

class HttpRequestObject;

// Creates request objects; tests replace it (an empty function restores the real one). A
// factory returning null means creation failed.
using HttpRequestObjectFactory = std::function<std::unique_ptr<HttpRequestObject>()>;
// Returns the factory it replaces.
HttpRequestObjectFactory SetHttpRequestObjectFactory(HttpRequestObjectFactory factory);
std::unique_ptr<HttpRequestObject> CreateHttpRequestObject();

// While a guard lives, exchanges on the calling thread give up (as a failed exchange, kind
// Aborted) as soon as the flag becomes true, also in the middle of a transfer, within a few
// tens of milliseconds. Used to end a thread promptly at shutdown and to abandon a job.
class HttpAbortGuard {
  public:
    explicit HttpAbortGuard(const std::atomic<bool>& abort);
    ~HttpAbortGuard();
    HttpAbortGuard(const HttpAbortGuard&) = delete;
    HttpAbortGuard& operator=(const HttpAbortGuard&) = delete;

  private:
    const std::atomic<bool>* previous_;
};

// The flag of the innermost guard on the calling thread; null when none. An exchange handed to
// another thread takes it along.
const std::atomic<bool>* CurrentHttpAbortFlag();

// Where the calling thread's exchanges run: by default right here, blocking the thread. A
// thread that must keep serving its own events while a transfer is under way (the window's)
// installs a runner that performs the exchange elsewhere and waits its own way; the runner
// must return only once the exchange has finished. It returns kind None when it ran the
// exchange, else why it could not (no thread for it, say): the exchange then fails for that
// reason without anything being sent. An empty function restores the default.
struct HttpError;
using HttpExchangeRunner = std::function<HttpError(const std::function<void()>& exchange)>;
// Returns the runner it replaces.
HttpExchangeRunner SetHttpExchangeRunner(HttpExchangeRunner runner);
// Runs the exchange with the calling thread's runner; kind None when it ran.
HttpError RunHttpExchange(const std::function<void()>& exchange);
