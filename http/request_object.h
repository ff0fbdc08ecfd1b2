#pragma once
// The request object: one HTTP exchange at a time over one libcurl easy handle. Reusing an
// object across exchanges reuses its connection. A failed exchange leaves an empty body, empty
// headers and status 0, and Error() says why.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/body_limits.h"
// The factory, abort guard and exchange runner, for every user of the request object.
#include "http/exchange_seams.h"

// Why an exchange did not complete. An exchange that completed has kind None, whatever its
// HTTP status: a status is the server's answer, not a transport failure.
struct HttpError {
    enum class Kind {
        None,
        CreateFailed,     // no request object (or no thread to run the exchange on) could be made
        NameNotResolved,  // the host (or proxy) name is unknown
        Refused,          // nobody accepted the connection
        TimedOut,         // connecting, or silence while sending or receiving, outlasted its limit
        TooSlow,          // data kept coming, but slower than the minimum rate
        TlsRefused,       // the TLS handshake or the certificate check failed
        TooLarge,         // the body passed its limit; reading stopped there
        Incomplete,       // the answer ended before its end: bodyBytes of expectedBytes came
        NotStored,        // the body sink refused the bytes (its owner knows why)
        Aborted,          // the caller's abort flag was raised
        Other,            // any other transport failure: message says which
    };
    Kind kind = Kind::None;
    int transportCode = 0;  // the transport library's own code (CURLcode), 0 when it had none
    std::string message{};  // the transport library's own words, for logs and the command line
    // With Incomplete: the body bytes that came and the length the answer declared (-1: none,
    // the connection closed inside a chunked body).
    long long bodyBytes = 0;
    long long expectedBytes = -1;
};

// Takes the body of a final answer with status 200 as it arrives; false stops the exchange
// (NotStored).
using HttpBodySink = std::function<bool(std::string_view bytes)>;

// The slowest an exchange may move data, averaged over its receive limit once the answer has
// begun: a trickle that never falls silent still ends.
inline constexpr long long kMinimumBytesPerSecond = 1024;
// What a response body may hold unless the caller says what the answer is.
inline constexpr std::size_t kDefaultBodyLimit = kDownloadLimit;

class HttpRequestObject {
  public:
    HttpRequestObject();
    ~HttpRequestObject();
    HttpRequestObject(const HttpRequestObject&) = delete;
    HttpRequestObject& operator=(const HttpRequestObject&) = delete;

    // Milliseconds for name resolution, connection, sending and receiving.
    void SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    void SetProxy(const std::string& proxy);
    // Starts a new request: clears the headers, body and response of the previous one.
    void Open(const std::string& method, const std::string& url);
    void SetFollowRedirects(bool follow);
    // The most body bytes the next exchanges accept; 0 restores kDefaultBodyLimit.
    void SetBodyLimit(std::size_t bytes);
    // While set, the body of an answer with status 200 goes to sink instead of memory (the body
    // limit still counts it); any other answer's body stays in memory, capped at
    // kJsonAnswerLimit: it is an error page, not the content. An empty function ends this.
    void SetBodySink(HttpBodySink sink);
    // An empty name is refused (nothing is added); an empty value goes out as an empty header.
    // A name or value holding CR or LF is refused too: it would smuggle a line of its own.
    void SetRequestHeader(const std::string& name, const std::string& value);
    // Sends the request with the given body and waits for the whole response.
    void Send(const std::string& body);
    const std::string& ResponseBody() const;
    // Hands the body over without a copy; ResponseBody() is empty afterwards.
    std::string TakeResponseBody();
    // The final response's header lines, CR LF separated, without the status line.
    const std::string& GetAllResponseHeaders() const;
    int Status() const;
    // Why the last Send failed; kind None when it completed.
    const HttpError& Error() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
