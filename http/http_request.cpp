/*
 * Builds and performs one exchange from HttpRequestOptions. It fills defaults for absent options,
 * reuses the caller's request object or creates one, and applies limits, proxy and redirects. It
 * then completes and normalises the header block, adds proxy credentials and cookies, and sends
 * through the thread's runner with the caller's abort flag. Afterwards it fills the caller's
 * error, headers, status and received cookies. FindText positions are 1-based and negative when
 * not found.
 */
#include "http/http_request.h"

#include <atomic>
#include <climits>
#include <memory>
#include <utility>

#include "http/base64.h"
#include "http/cookie_jar.h"
#include "http/header_block.h"
#include "text/text_scan.h"

namespace {

// searchKey is looked up case-insensitively in the caller's block, and line is appended only when
// it is absent. followedByUrl appends the request URL, and postOnly rows apply to POST alone.
struct DefaultHeaderLine {
    const char* searchKey;
    const char* line;
    bool followedByUrl;
    bool postOnly;
};

constexpr DefaultHeaderLine kDefaultHeaderLines[] = {
    {"Accept:", "Accept: */*", false, false},
    {"Referer:", "Referer: ", true, false},
    {"Accept-Language:", "Accept-Language: zh-cn", false, false},
    {"User-Agent:", "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", false, false},
    {"Content-Type:", "Content-Type: application/x-www-form-urlencoded", false, true},
};

// Drops every case-insensitive occurrence of the pattern. For example, with text "Cookie: a=1" and
// pattern "Cookie:", the match is at 1, nothing is kept before it, from becomes 8, and the tail "
// a=1" is appended.
std::string RemoveEveryIgnoringCase(const std::string& text, const std::string& pattern) {
    std::string result;
    int from = 1;
    for (int found; (found = FindText(text, pattern, from, true)) > 0;
         from = found + static_cast<int>(pattern.size())) {
        result.append(text, from - 1, found - from);
    }
    result.append(text, from - 1);
    return result;
}

// Name and value of one header line, both trimmed; both empty when the line has no colon.
std::pair<std::string, std::string> SplitHeaderLine(const std::string& line) {
    int colon = FindText(line, ":");
    if (colon < 0) {
        return {};
    }
    return {TrimText(line.substr(0, colon - 1)), TrimText(line.substr(colon))};
}

// Joins the first name=value pair of each Set-Cookie line with "; ". For "Set-Cookie: a=1; Path=/"
// the part before the first semicolon gives "a=1". A line without the ": " separator, such as
// "Set-Cookie:a=1", is skipped.
std::string CollectReceivedCookies(const std::string& responseHeaders) {
    std::string received;
    for (const std::string& line : SplitText(responseHeaders, "\r\n")) {
        // Only this exact spelling of the name counts.
        int separator = FindText(line, ": ");
        if (separator < 0 || line.substr(0, separator - 1) != "Set-Cookie") {
            continue;
        }
        std::string item = FindText(line, ";") > 0 ? TextBetween(line, "Set-Cookie:", ";")
                                                   : RemoveEveryIgnoringCase(line, "Set-Cookie:");
        received += TrimText(item) + "; ";
    }
    // Cuts the trailing "; "; with no cookies the result stays empty.
    if (received.size() >= 2) {
        received.resize(received.size() - 2);
    }
    return received;
}

// Atomic so tests may change it while other threads' exchanges read it.
std::atomic<int> defaultExchangeLimitMs{15000};

}  // namespace

int SetDefaultExchangeLimitMs(int milliseconds) {
    return defaultExchangeLimitMs.exchange(milliseconds);
}

std::string PerformHttpRequest(const HttpRequestOptions& options) {
    bool mergeCookies = options.mergeCookies.value_or(true);
    bool completeHeaders = options.completeHeaders.value_or(true);
    bool normalizeHeaders = options.normalizeHeaders.value_or(true);
    int proxyAuthMode = options.proxyAuthMode.value_or(1);
    int method = options.method.value_or(kHttpGet);
    // Keeps HttpMethod[method] in bounds.
    if (method < 0 || method > 7) {
        method = kHttpGet;
    }

    // created owns an object only when the caller supplied none; the caller's object is reused as
    // is.
    std::unique_ptr<HttpRequestObject> created;
    HttpRequestObject* request = options.requestObject;
    if (request == nullptr) {
        created = CreateHttpRequestObject();
        request = created.get();
        if (request == nullptr) {
            if (options.error != nullptr) {
                *options.error = {.kind = HttpError::Kind::CreateFailed,
                                  .message = "no request object could be made"};
            }
            return {};
        }
    }
    request->SetBodyLimit(options.bodyLimit.value_or(kDefaultBodyLimit));
    request->SetBodySink(options.bodySink);

    int timeoutSeconds = options.timeoutSeconds.value_or(0);
    if (timeoutSeconds != -1) {
        // An absent, zero or negative value other than -1 takes the default, and -1 keeps the
        // object's own limits. For example, 30 becomes 30000 ms for all four phases. Anything
        // above INT_MAX / 1000, such as 3000000, is clamped to INT_MAX instead of overflowing.
        int ms = timeoutSeconds <= 0               ? defaultExchangeLimitMs.load()
                 : timeoutSeconds > INT_MAX / 1000 ? INT_MAX
                                                   : timeoutSeconds * 1000;
        request->SetTimeouts(ms, ms, ms, ms);
    }
    std::string proxy = options.proxy.value_or("");
    if (!proxy.empty()) {
        request->SetProxy(proxy);
    }
    // Open clears headers set earlier on the object, so every SetRequestHeader call must come
    // after it.
    request->Open(HttpMethod[method], options.url);
    if (options.noRedirect.value_or(false)) {
        request->SetFollowRedirects(false);
    }
    // Certificates are always verified: tolerating certificate errors would hand the access
    // token and the user's text to anyone in the middle.

    std::string scratchHeaders;
    // With a caller's variable, the completed and normalised block is written back to it.
    std::string& headers = options.headers != nullptr ? *options.headers : scratchHeaders;
    if (completeHeaders) {
        for (const DefaultHeaderLine& row : kDefaultHeaderLines) {
            if (row.postOnly && method != kHttpPost) {
                continue;
            }
            if (FindText(headers, row.searchKey, 1, true) < 0) {
                // Each added line starts with "\r\n", so from an empty block the first split line
                // is empty and skipped below.
                headers += std::string("\r\n") + row.line + (row.followedByUrl ? options.url : "");
            }
        }
    }
    if (normalizeHeaders) {
        headers = NormalizeHeaderBlock(headers);
    }

    std::string proxyUser = options.proxyUser.value_or("");
    // Only mode 1, the default, sends Basic proxy credentials here.
    if (!proxy.empty() && !proxyUser.empty() && proxyAuthMode == 1) {
        request->SetRequestHeader(
            "Proxy-Authorization",
            "Basic " + Base64Encode(proxyUser + ":" + options.proxyPassword.value_or("")));
    }

    if (options.cookies != nullptr) {
        std::string& cookies = *options.cookies;
        // The stripped text is written back to the caller's variable before it is sent.
        if (!cookies.empty() && FindText(cookies, "Cookie:", 1, true) > 0) {
            cookies = RemoveEveryIgnoringCase(cookies, "Cookie:");
        }
        request->SetRequestHeader("Cookie", cookies);
    }

    // A block with no line break is one line. A line without a colon yields an empty name, which
    // SetRequestHeader ignores.
    if (FindText(headers, "\r\n") < 0) {
        auto [name, value] = SplitHeaderLine(headers);
        request->SetRequestHeader(name, value);
    } else {
        for (const std::string& line : SplitText(headers, "\r\n")) {
            if (line.empty()) {
                continue;
            }
            auto [name, value] = SplitHeaderLine(line);
            // The transport keeps connections alive on its own; a forced "keep-alive" is left out.
            if (name == "Connection" && value == "keep-alive") {
                continue;
            }
            request->SetRequestHeader(name, value);
        }
    }

    const std::string byteBody = options.byteBody.value_or("");
    // A non-empty byteBody wins over textBody.
    const std::string& sent = !byteBody.empty() ? byteBody : options.textBody.value_or("");
    // The caller's abort flag goes along to wherever the runner performs the exchange.
    const std::atomic<bool>* abort = CurrentHttpAbortFlag();
    // The runner may perform the exchange on another thread. Reinstalling the flag there with a
    // guard lets Send find it through CurrentHttpAbortFlag.
    const HttpError notRun = RunHttpExchange([&] {
        if (abort != nullptr) {
            const HttpAbortGuard guard(*abort);
            request->Send(sent);
        } else {
            request->Send(sent);
        }
    });
    // The sink is the caller's for this exchange only.
    request->SetBodySink({});
    if (options.error != nullptr) {
        *options.error = notRun.kind != HttpError::Kind::None ? notRun : request->Error();
    }

    // A body of our own is handed over, not copied: a download may be large.
    std::string body = created ? request->TakeResponseBody() : request->ResponseBody();
    std::string responseHeaders = request->GetAllResponseHeaders();
    if (options.responseHeaders != nullptr) {
        *options.responseHeaders = responseHeaders;
    }
    if (options.statusCode != nullptr) {
        *options.statusCode = request->Status();
    }

    std::string scratchReceived;
    std::string& received =
        options.receivedCookies != nullptr ? *options.receivedCookies : scratchReceived;
    // Replaces any earlier content of the caller's variable.
    received = CollectReceivedCookies(responseHeaders);
    if (mergeCookies && options.cookies != nullptr) {
        // received then holds the merged jar rather than only the new cookies.
        received = MergeCookieJar(*options.cookies, received);
    }
    // Empty on failure, because Send clears the response when the transfer fails.
    return body;
}
