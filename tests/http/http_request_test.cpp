// Wire tests of the request engine: every assertion is on what a recording server received or
// on what the engine wrote back into the caller's variables.
#include "http/http_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

class PerformHttpRequestTest : public ::testing::Test {
  protected:
    // The one request the server received.
    RecordedRequest OnlyRequest() const {
        std::vector<RecordedRequest> requests = server.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.front();
    }

    // Header lines other than the two the transport adds by itself.
    static std::vector<std::string> EngineLines(const RecordedRequest& request) {
        std::vector<std::string> lines;
        for (const std::string& line : request.headerLines) {
            if (line.rfind("Host: ", 0) != 0 && line.rfind("Content-Length: ", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    RecordingServer server;
};

struct MethodCase {
    int method;
    std::string requestLineStart;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << std::to_string(c.method);
}

class MethodTest : public PerformHttpRequestTest,
                   public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MethodTest, SendsMethodByIndex) {
    PerformHttpRequest({.url = server.Url("/m"), .method = GetParam().method});
    EXPECT_EQ(OnlyRequest().requestLine, GetParam().requestLineStart + " /m HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(Indexes, MethodTest,
                         ::testing::Values(MethodCase{0, "GET"}, MethodCase{1, "POST"},
                                           MethodCase{2, "HEAD"}, MethodCase{3, "PUT"},
                                           MethodCase{4, "OPTIONS"}, MethodCase{5, "DELETE"},
                                           MethodCase{6, "TRACE"}, MethodCase{7, "CONNECT"},
                                           MethodCase{8, "GET"}, MethodCase{-1, "GET"},
                                           MethodCase{1000, "GET"}));

struct AddressCase {
    std::string name;
    std::string path;    // a code page 936 text, as addresses from the service are
    std::string target;  // what the request line carries
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class AddressTest : public PerformHttpRequestTest,
                    public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, RequestLineCarriesTheUtf8EscapedPath) {
    PerformHttpRequest({.url = server.Url(GetParam().path)});
    EXPECT_EQ(OnlyRequest().requestLine, "GET " + GetParam().target + " HTTP/1.1");
}

// "\xD6\xD0\xCE\xC4" is 中文 in code page 936; "\x80" is the euro sign there.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressTest,
    ::testing::Values(AddressCase{"Blank", "/tracks/rain drops.mp3", "/tracks/rain%20drops.mp3"},
                      AddressCase{"Chinese", "/out/\xD6\xD0\xCE\xC4.mp3",
                                  "/out/%E4%B8%AD%E6%96%87.mp3"},
                      AddressCase{"ChineseAndBlankInQuery", "/d?name=\xD6\xD0 \xCE\xC4&x=1",
                                  "/d?name=%E4%B8%AD%20%E6%96%87&x=1"},
                      AddressCase{"ControlCharacters", "/a\tb\x7F", "/a%09b%7F"},
                      AddressCase{"EuroSign", "/\x80.mp3", "/%E2%82%AC.mp3"},
                      AddressCase{"StrayLeadByte", "/a\x81", "/a%EF%BF%BD"},
                      // ASCII goes out byte for byte, escapes and all.
                      AddressCase{"AsciiAsItIs", "/a%20b/c.mp3?x=%E4%B8%AD&y=[1]|{2}~'!*",
                                  "/a%20b/c.mp3?x=%E4%B8%AD&y=[1]|{2}~'!*"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, AbsentMethodSendsGet) {
    PerformHttpRequest({.url = server.Url("/m")});
    EXPECT_EQ(OnlyRequest().requestLine, "GET /m HTTP/1.1");
}

TEST_F(PerformHttpRequestTest, PostWithEmptyBlockCarriesFiveDefaultLinesContentTypeLast) {
    std::string headers;
    std::string url = server.Url("/post");
    PerformHttpRequest({.url = url, .method = kHttpPost, .headers = &headers});

    RecordedRequest request = OnlyRequest();
    EXPECT_THAT(
        request.headerLines,
        ElementsAre("Host: " + server.HostPort(), "Accept: */*", "Referer: " + url,
                    "Accept-Language: zh-cn", kUserAgent,
                    "Content-Type: application/x-www-form-urlencoded", "Content-Length: 0"));
    EXPECT_EQ(headers, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\n" +
                           kUserAgent + "\r\nContent-Type: application/x-www-form-urlencoded");
}

TEST_F(PerformHttpRequestTest, GetCarriesFourDefaultLinesAndNothingElse) {
    std::string url = server.Url("/get");
    PerformHttpRequest({.url = url});
    EXPECT_THAT(OnlyRequest().headerLines,
                ElementsAre("Host: " + server.HostPort(), "Accept: */*", "Referer: " + url,
                            "Accept-Language: zh-cn", kUserAgent));
}

struct DefaultLineCase {
    std::string name;
    std::string block;
    std::vector<std::string> lines;  // on the wire, after Host
};

void PrintTo(const DefaultLineCase& c, std::ostream* os) {
    *os << c.name;
}

class DefaultLineTest : public PerformHttpRequestTest,
                        public ::testing::WithParamInterface<DefaultLineCase> {};

TEST_P(DefaultLineTest, BlockSuppressesDefaultLine) {
    std::string headers = GetParam().block;
    PerformHttpRequest({.url = server.Url("/"), .headers = &headers});
    std::string referer = "Referer: " + server.Url("/");
    std::vector<std::string> expected = GetParam().lines;
    for (std::string& line : expected) {
        if (line == "REFERER") {
            line = referer;
        }
    }
    EXPECT_EQ(EngineLines(OnlyRequest()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultLineTest,
    ::testing::Values(
        DefaultLineCase{"AcceptInAnyCase",
                        "accept: text/html",
                        {"Accept: text/html", "REFERER", "Accept-Language: zh-cn", kUserAgent}},
        DefaultLineCase{"AcceptAsSubstring",
                        "X-Accept: 1",
                        {"X-Accept: 1", "REFERER", "Accept-Language: zh-cn", kUserAgent}},
        DefaultLineCase{"OwnRefererAndAgent",
                        "REFERER: r\r\nuser-agent: me",
                        {"REFERER: r", "User-Agent: me", "Accept: */*", "Accept-Language: zh-cn"}},
        DefaultLineCase{"AcceptLanguageIsNotAccept",
                        "accept-language: en",
                        {"Accept-Language: en", "Accept: */*", "REFERER", kUserAgent}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, CompleteAndNormalizeOffSendBlockAsGiven) {
    std::string headers = "x-one: 1\r\nx-two: 2";
    PerformHttpRequest({.url = server.Url("/"),
                        .headers = &headers,
                        .completeHeaders = false,
                        .normalizeHeaders = false});
    EXPECT_THAT(EngineLines(OnlyRequest()), ElementsAre("x-one: 1", "x-two: 2"));
    EXPECT_EQ(headers, "x-one: 1\r\nx-two: 2");
}

TEST_F(PerformHttpRequestTest, NormalizedBlockIsWrittenBackAndSent) {
    std::string headers = "x-requested-with: XMLHttpRequest\r\n\r\norigin: o";
    PerformHttpRequest({.url = server.Url("/"), .headers = &headers, .completeHeaders = false});
    EXPECT_EQ(headers, "X-Requested-With: XMLHttpRequest\r\nOrigin: o");
    EXPECT_THAT(EngineLines(OnlyRequest()),
                ElementsAre("X-Requested-With: XMLHttpRequest", "Origin: o"));
}

TEST_F(PerformHttpRequestTest, EmptyValueGoesOutAsEmptyHeader) {
    std::string headers = "Authorization: \r\nX-Other: 1";
    PerformHttpRequest({.url = server.Url("/"), .headers = &headers, .completeHeaders = false});
    EXPECT_THAT(EngineLines(OnlyRequest()), ElementsAre("Authorization:", "X-Other: 1"));
}

TEST_F(PerformHttpRequestTest, LinesAreTrimmedAndColonLessLinesAddNothing) {
    std::string headers = "  X-A  :  1 2  \r\nnocolon\r\n:novalue";
    PerformHttpRequest({.url = server.Url("/"),
                        .headers = &headers,
                        .completeHeaders = false,
                        .normalizeHeaders = false});
    EXPECT_THAT(EngineLines(OnlyRequest()), ElementsAre("X-A: 1 2"));
}

struct WhiteSpaceValueCase {
    std::string name;
    std::string block;
    std::vector<std::string> lines;
};

void PrintTo(const WhiteSpaceValueCase& c, std::ostream* os) {
    *os << c.name;
}

class WhiteSpaceValueTest : public PerformHttpRequestTest,
                            public ::testing::WithParamInterface<WhiteSpaceValueCase> {};

// Trimming takes blanks and the full-width blank only; a value of tabs goes out with its tabs,
// wherever its line stands.
TEST_P(WhiteSpaceValueTest, TabsAreKeptBlanksTrimmed) {
    std::string headers = GetParam().block;
    PerformHttpRequest({.url = server.Url("/"),
                        .headers = &headers,
                        .completeHeaders = false,
                        .normalizeHeaders = false});
    EXPECT_EQ(EngineLines(OnlyRequest()), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteSpaceValueTest,
    ::testing::Values(
        WhiteSpaceValueCase{
            "TabBetween", "X-A: 1\r\nX-Tab: \t\r\nX-B: 2", {"X-A: 1", "X-Tab: \t", "X-B: 2"}},
        WhiteSpaceValueCase{"TabsFirst", "X-Tab: \t\t\r\nX-B: 2", {"X-Tab: \t\t", "X-B: 2"}},
        WhiteSpaceValueCase{
            "TabAfterEmptyValue", "Authorization: \r\nX-Tab: \t", {"Authorization:", "X-Tab: \t"}},
        // A name the transport would otherwise fill in itself keeps the caller's tab alone.
        WhiteSpaceValueCase{"TabOnlyAccept", "X-A: 1\r\nAccept: \t", {"X-A: 1", "Accept: \t"}},
        WhiteSpaceValueCase{
            "TabOnlyLinesOnly", "X-Tab: \t\r\nX-Other: \t", {"X-Tab: \t", "X-Other: \t"}},
        // Nothing else in the request can carry it, so it goes out empty rather than not at all.
        WhiteSpaceValueCase{"TabOnlyLineAlone", "X-Tab: \t", {"X-Tab:"}},
        WhiteSpaceValueCase{"BlanksTrimmed", "X-Blank:    \r\nX-B: 2", {"X-Blank:", "X-B: 2"}},
        WhiteSpaceValueCase{
            "FullWidthBlankTrimmed", "X-Wide: \xA1\xA1\r\nX-B: 2", {"X-Wide:", "X-B: 2"}}),
    [](const auto& info) { return info.param.name; });

struct ConnectionCase {
    std::string name;
    std::string block;
    std::vector<std::string> lines;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionLineTest : public PerformHttpRequestTest,
                           public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionLineTest, OnlyExactKeepAliveInMultiLineBlockIsSkipped) {
    std::string headers = GetParam().block;
    PerformHttpRequest({.url = server.Url("/"), .headers = &headers, .completeHeaders = false});
    EXPECT_EQ(EngineLines(OnlyRequest()), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionLineTest,
    ::testing::Values(
        ConnectionCase{"KeepAliveSkipped", "Connection: keep-alive\r\nX-A: 1", {"X-A: 1"}},
        ConnectionCase{
            "CloseApplied", "Connection: close\r\nX-A: 1", {"Connection: close", "X-A: 1"}},
        ConnectionCase{"OtherCaseApplied",
                       "Connection: Keep-Alive\r\nX-A: 1",
                       {"Connection: Keep-Alive", "X-A: 1"}},
        // A block of one line is applied as it is.
        ConnectionCase{"SingleLineApplied", "Connection: keep-alive", {"Connection: keep-alive"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, ByteBodyWinsOverTextBody) {
    std::string bytes("\x00\x01\xff payload", 11);
    PerformHttpRequest(
        {.url = server.Url("/"), .method = kHttpPost, .textBody = "text", .byteBody = bytes});
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.body, bytes);
    EXPECT_EQ(request.Header("Content-Length"), "11");
}

TEST_F(PerformHttpRequestTest, TextBodySentWhenByteBodyEmpty) {
    PerformHttpRequest(
        {.url = server.Url("/"), .method = kHttpPost, .textBody = "a=1&b=2", .byteBody = ""});
    EXPECT_EQ(OnlyRequest().body, "a=1&b=2");
}

TEST_F(PerformHttpRequestTest, LargeBodyIsSentWithoutWaitingForContinue) {
    std::string body(3 * 1024 * 1024, 'b');
    PerformHttpRequest({.url = server.Url("/"), .method = kHttpPost, .textBody = body});
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.body.size(), body.size());
    EXPECT_EQ(request.Header("Expect"), std::nullopt);
}

TEST_F(PerformHttpRequestTest, ReturnsBodyStatusAndFinalHeaders) {
    server.Route("/r", {.status = 201,
                        .reason = "Created",
                        .headerLines = {"X-Reply: 1", "Set-Cookie: a=1"},
                        .body = "created"});
    int status = -1;
    std::string responseHeaders = "stale";
    std::string body = PerformHttpRequest(
        {.url = server.Url("/r"), .responseHeaders = &responseHeaders, .statusCode = &status});
    EXPECT_EQ(body, "created");
    EXPECT_EQ(status, 201);
    EXPECT_EQ(responseHeaders, "X-Reply: 1\r\nSet-Cookie: a=1\r\nContent-Length: 7");
}

TEST_F(PerformHttpRequestTest, NoRedirectReturnsRedirectWithLocation) {
    std::string target = server.Url("/to");
    server.Route("/from", {.status = 302,
                           .reason = "Found",
                           .headerLines = {"Location: " + target},
                           .body = "moved"});
    server.Route("/to", {.body = "arrived"});
    int status = 0;
    std::string responseHeaders;
    std::string body = PerformHttpRequest({.url = server.Url("/from"),
                                           .responseHeaders = &responseHeaders,
                                           .statusCode = &status,
                                           .noRedirect = true});
    EXPECT_EQ(body, "moved");
    EXPECT_EQ(status, 302);
    EXPECT_THAT(responseHeaders, HasSubstr("Location: " + target));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(PerformHttpRequestTest, RedirectsFollowedByDefaultAndOnlyFinalHeadersKept) {
    server.Route("/from", {.status = 302,
                           .reason = "Found",
                           .headerLines = {"Location: /to", "Set-Cookie: hop=1"},
                           .body = "moved"});
    server.Route("/to", {.headerLines = {"X-Final: yes"}, .body = "arrived"});
    int status = 0;
    std::string responseHeaders;
    std::string received;
    std::string body = PerformHttpRequest({.url = server.Url("/from"),
                                           .receivedCookies = &received,
                                           .responseHeaders = &responseHeaders,
                                           .statusCode = &status});
    EXPECT_EQ(body, "arrived");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(responseHeaders, "X-Final: yes\r\nContent-Length: 7");
    EXPECT_EQ(received, "");
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].requestLine, "GET /to HTTP/1.1");
}

TEST_F(PerformHttpRequestTest, PostRedirectedBy302ContinuesAsGet) {
    server.Route("/form", {.status = 302, .reason = "Found", .headerLines = {"Location: /done"}});
    server.Route("/done", {.body = "ok"});
    EXPECT_EQ(
        PerformHttpRequest({.url = server.Url("/form"), .method = kHttpPost, .textBody = "x"}),
        "ok");
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
}

TEST_F(PerformHttpRequestTest, SetCookieCollectedExactCaseOnly) {
    server.Route("/",
                 {.headerLines = {"Set-Cookie: sid=abc; Path=/; HttpOnly", "set-cookie: other=1",
                                  "Set-Cookie: lang=zh", "X-Set-Cookie: no=1"}});
    std::string received = "stale";
    PerformHttpRequest({.url = server.Url("/"), .receivedCookies = &received});
    EXPECT_EQ(received, "sid=abc; lang=zh");
}

TEST_F(PerformHttpRequestTest, NoSetCookieGivesEmptyReceivedCookies) {
    server.Route("/", {.headerLines = {"X-A: 1"}});
    std::string received = "stale";
    PerformHttpRequest({.url = server.Url("/"), .receivedCookies = &received});
    EXPECT_EQ(received, "");
}

TEST_F(PerformHttpRequestTest, AbsentCookiesSendNoCookieAndDoNotMerge) {
    server.Route("/", {.headerLines = {"Set-Cookie: a=1", "Set-Cookie: b = 2; Path=/"}});
    std::string received;
    PerformHttpRequest({.url = server.Url("/"), .receivedCookies = &received});
    EXPECT_EQ(OnlyRequest().Header("Cookie"), std::nullopt);
    // Without a merge the items keep their inner spaces.
    EXPECT_EQ(received, "a=1; b = 2");
}

TEST_F(PerformHttpRequestTest, PresentEmptyCookiesSendEmptyCookieAndMerge) {
    server.Route("/", {.headerLines = {"Set-Cookie: b = 2; Path=/"}});
    std::string cookies;
    std::string received;
    PerformHttpRequest({.url = server.Url("/"), .cookies = &cookies, .receivedCookies = &received});
    EXPECT_THAT(EngineLines(OnlyRequest()), Contains("Cookie:"));
    EXPECT_EQ(cookies, "b=2");
    EXPECT_EQ(received, "b=2");
}

struct CookiePrefixCase {
    std::string name;
    bool merge;
    std::string cookiesAfter;
    std::string receivedAfter;
};

void PrintTo(const CookiePrefixCase& c, std::ostream* os) {
    *os << c.name;
}

class CookiePrefixTest : public PerformHttpRequestTest,
                         public ::testing::WithParamInterface<CookiePrefixCase> {};

TEST_P(CookiePrefixTest, CookiePrefixStrippedLeadingSpaceKept) {
    server.Route("/", {.headerLines = {"Set-Cookie: b=2; Path=/"}});
    std::string cookies = "Cookie: a=1";
    std::string received;
    PerformHttpRequest({.url = server.Url("/"),
                        .cookies = &cookies,
                        .receivedCookies = &received,
                        .mergeCookies = GetParam().merge});
    EXPECT_THAT(EngineLines(OnlyRequest()), Contains("Cookie:  a=1"));
    EXPECT_EQ(cookies, GetParam().cookiesAfter);
    EXPECT_EQ(received, GetParam().receivedAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, CookiePrefixTest,
                         ::testing::Values(CookiePrefixCase{"MergeOff", false, " a=1", "b=2"},
                                           CookiePrefixCase{"MergeOn", true, "b=2; a=1",
                                                            "b=2; a=1"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, CookiePrefixRemovedInAnyCaseEverywhere) {
    std::string cookies = "cookie: a=1; COOKIE:b=2";
    PerformHttpRequest({.url = server.Url("/"), .cookies = &cookies, .mergeCookies = false});
    EXPECT_EQ(cookies, " a=1; b=2");
}

TEST_F(PerformHttpRequestTest, CookieLineComesAfterProxyCredentialsAndBeforeBlock) {
    std::string cookies = "a=1";
    std::string headers = "X-First: 1";
    PerformHttpRequest({.url = "http://127.0.0.1:9/x",
                        .cookies = &cookies,
                        .headers = &headers,
                        .proxy = server.HostPort(),
                        .proxyUser = "u",
                        .proxyPassword = "p",
                        .completeHeaders = false});
    std::vector<std::string> lines = EngineLines(OnlyRequest());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Proxy-Authorization: Basic dTpw");
    EXPECT_EQ(lines[1], "Cookie: a=1");
    EXPECT_EQ(lines[2], "X-First: 1");
}

TEST_F(PerformHttpRequestTest, CookieJarCarriedOverThreeCalls) {
    server.Queue({.headerLines = {"Set-Cookie: sid=1; Path=/", "Set-Cookie: lang=zh"}});
    server.Queue({.headerLines = {"Set-Cookie: sid=2; Path=/"}});
    server.Queue({.headerLines = {"Set-Cookie: lang=deleted; Max-Age=0"}});
    std::string jar;
    for (int call = 0; call < 3; ++call) {
        PerformHttpRequest({.url = server.Url("/job"), .cookies = &jar});
    }
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Cookie"), "");
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=1; lang=zh");
    EXPECT_EQ(requests[2].Header("Cookie"), "sid=2; lang=zh");
    EXPECT_EQ(jar, "sid=2");
}

TEST_F(PerformHttpRequestTest, ProxyCredentialsReachProxyAsBasic) {
    PerformHttpRequest({.url = "http://127.0.0.1:9/through",
                        .proxy = server.HostPort(),
                        .proxyUser = "Aladdin",
                        .proxyPassword = "open sesame"});
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.requestLine, "GET http://127.0.0.1:9/through HTTP/1.1");
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:9");
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(request.Header("Proxy-Connection"), std::nullopt);
}

struct ProxyCredentialCase {
    std::string name;
    std::string user;
    int authMode;
};

void PrintTo(const ProxyCredentialCase& c, std::ostream* os) {
    *os << c.name;
}

class NoProxyCredentialsTest : public PerformHttpRequestTest,
                               public ::testing::WithParamInterface<ProxyCredentialCase> {};

TEST_P(NoProxyCredentialsTest, SendsNone) {
    PerformHttpRequest({.url = "http://127.0.0.1:9/through",
                        .proxy = server.HostPort(),
                        .proxyUser = GetParam().user,
                        .proxyPassword = "pw",
                        .proxyAuthMode = GetParam().authMode});
    EXPECT_EQ(OnlyRequest().Header("Proxy-Authorization"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoProxyCredentialsTest,
                         ::testing::Values(ProxyCredentialCase{"OtherMode", "user", 0},
                                           ProxyCredentialCase{"EmptyUser", "", 1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, ProxyCredentialsGoToTunnelOnlyForHttps) {
    // The recording proxy answers the CONNECT with 404, so the exchange ends there.
    int status = -1;
    std::string body = PerformHttpRequest({.url = "https://127.0.0.1:9/secret",
                                           .statusCode = &status,
                                           .proxy = server.HostPort(),
                                           .proxyUser = "u",
                                           .proxyPassword = "p"});
    RecordedRequest request = OnlyRequest();
    EXPECT_EQ(request.requestLine, "CONNECT 127.0.0.1:9 HTTP/1.1");
    // The server's own headers would only go inside the tunnel.
    EXPECT_THAT(request.headerLines,
                ElementsAre("Host: 127.0.0.1:9", "Proxy-Authorization: Basic dTpw"));
    EXPECT_EQ(body, "");
    EXPECT_EQ(status, 0);
}

TEST_F(PerformHttpRequestTest, SharedRequestObjectReusesConnection) {
    HttpRequestObject shared;
    for (int call = 0; call < 3; ++call) {
        PerformHttpRequest({.url = server.Url("/k"), .requestObject = &shared});
    }
    PerformHttpRequest({.url = server.Url("/k")});
    PerformHttpRequest({.url = server.Url("/k")});
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_EQ(requests[1].connection, requests[2].connection);
    EXPECT_NE(requests[3].connection, requests[4].connection);
    EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST_F(PerformHttpRequestTest, SharedRequestObjectDoesNotCarryHeadersOrBodyOver) {
    HttpRequestObject shared;
    std::string cookies = "a=1";
    PerformHttpRequest({.url = server.Url("/1"),
                        .method = kHttpPost,
                        .textBody = "first",
                        .cookies = &cookies,
                        .requestObject = &shared});
    PerformHttpRequest({.url = server.Url("/2"), .requestObject = &shared});
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].requestLine, "GET /2 HTTP/1.1");
    EXPECT_EQ(requests[1].Header("Cookie"), std::nullopt);
    EXPECT_EQ(requests[1].Header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[1].body, "");
}

class FailingCreationTest : public ::testing::Test {
  protected:
    const ScopedSeam factory_{SetHttpRequestObjectFactory,
                              [] { return std::unique_ptr<HttpRequestObject>(); }};
    RecordingServer server;
};

TEST_F(FailingCreationTest, LeavesEveryCallerVariableUntouched) {
    std::string cookies = "Cookie: a=1";
    std::string received = "r";
    std::string headers = "accept: x";
    std::string responseHeaders = "h";
    int status = 77;
    std::string body = PerformHttpRequest({.url = server.Url("/"),
                                           .method = kHttpPost,
                                           .cookies = &cookies,
                                           .receivedCookies = &received,
                                           .headers = &headers,
                                           .responseHeaders = &responseHeaders,
                                           .statusCode = &status});
    EXPECT_EQ(body, "");
    EXPECT_EQ(cookies, "Cookie: a=1");
    EXPECT_EQ(received, "r");
    EXPECT_EQ(headers, "accept: x");
    EXPECT_EQ(responseHeaders, "h");
    EXPECT_EQ(status, 77);
    EXPECT_THAT(server.Requests(), IsEmpty());
}

TEST_F(FailingCreationTest, SuppliedRequestObjectIsUsedWithoutTheFactory) {
    HttpRequestObject supplied;
    server.Route("/", {.body = "reply"});
    EXPECT_EQ(PerformHttpRequest({.url = server.Url("/"), .requestObject = &supplied}), "reply");
}

// A port that was just in use and is now closed.
int ClosedPort() {
    RecordingServer gone;
    return gone.Port();
}

TEST(PerformHttpRequestFailure, RefusedConnectionWritesEmptyResults) {
    std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    std::string cookies = " a=1; a=2; b=deleted";
    std::string received = "stale";
    std::string headers;
    std::string responseHeaders = "stale";
    int status = 77;
    std::string body = PerformHttpRequest({.url = url,
                                           .cookies = &cookies,
                                           .receivedCookies = &received,
                                           .headers = &headers,
                                           .responseHeaders = &responseHeaders,
                                           .statusCode = &status});
    EXPECT_EQ(body, "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(responseHeaders, "");
    EXPECT_EQ(cookies, "a=1");
    EXPECT_EQ(received, "a=1");
    EXPECT_THAT(headers, HasSubstr("Referer: " + url));
}

TEST(PerformHttpRequestFailure, MalformedUrlAndOtherSchemesFailQuietly) {
    for (const char* url : {"", "http://", "ftp://127.0.0.1/x", "file:///etc/hostname"}) {
        int status = -1;
        std::string responseHeaders = "stale";
        EXPECT_EQ(PerformHttpRequest(
                      {.url = url, .responseHeaders = &responseHeaders, .statusCode = &status}),
                  "")
            << url;
        EXPECT_EQ(status, 0) << url;
        EXPECT_EQ(responseHeaders, "") << url;
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct StallCase {
    std::string name;
    Reply reply;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class StallTest : public PerformHttpRequestTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StallTest, GivesUpWithinTimeout) {
    server.Route("/stall", GetParam().reply);
    int status = -1;
    std::string responseHeaders = "stale";
    auto start = std::chrono::steady_clock::now();
    std::string body = PerformHttpRequest({.url = server.Url("/stall"),
                                           .responseHeaders = &responseHeaders,
                                           .statusCode = &status,
                                           .timeoutSeconds = 1});
    double elapsed = SecondsSince(start);
    EXPECT_LT(elapsed, 2.9);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_EQ(body, "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(responseHeaders, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StallTest,
                         ::testing::Values(StallCase{"NeverAnswers", {.neverAnswer = true}},
                                           StallCase{"StallsMidBody",
                                                     {.body = std::string(100, 'x'),
                                                      .stallAfterBodyBytes = 10}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, AnswerWithinTimeoutIsKept) {
    server.Route("/slow", {.body = "late", .delayMs = 600});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PerformHttpRequest({.url = server.Url("/slow"), .timeoutSeconds = 1}), "late");
    EXPECT_LT(SecondsSince(start), 2.9);
}

TEST_F(PerformHttpRequestTest, AbortFlagAlreadySetSendsNothing) {
    std::atomic<bool> abort{true};
    HttpAbortGuard guard(abort);
    int status = -1;
    EXPECT_EQ(PerformHttpRequest({.url = server.Url("/"), .statusCode = &status}), "");
    EXPECT_EQ(status, 0);
    EXPECT_THAT(server.Requests(), IsEmpty());
}

TEST_F(PerformHttpRequestTest, AbortGuardEndsWithItsScope) {
    server.Route("/", {.body = "ok"});
    std::atomic<bool> abort{true};
    { HttpAbortGuard guard(abort); }
    EXPECT_EQ(PerformHttpRequest({.url = server.Url("/")}), "ok");
}

}  // namespace

// Every way an exchange can fail ends within its bounds and says why; an answer with any status
// is not a transport failure.
struct FaultCase {
    std::string name;
    Reply reply;
    std::optional<std::size_t> bodyLimit;
    HttpError::Kind kind;
    double minSeconds;
    double maxSeconds;
    // The address asked for instead of the server's, from its port.
    std::function<std::string(int port)> url{};
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeFaultTest : public PerformHttpRequestTest,
                          public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ExchangeFaultTest, EndsInTimeAndSaysWhy) {
    const FaultCase& c = GetParam();
    server.Route("/fault", c.reply);
    HttpError error{.kind = HttpError::Kind::Other};
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::string body =
        PerformHttpRequest({.url = c.url ? c.url(server.Port()) : server.Url("/fault"),
                            .statusCode = &status,
                            .timeoutSeconds = 1,
                            .error = &error,
                            .bodyLimit = c.bodyLimit});
    const double elapsed = SecondsSince(start);
    EXPECT_EQ(error.kind, c.kind) << error.message;
    EXPECT_GE(elapsed, c.minSeconds);
    EXPECT_LT(elapsed, c.maxSeconds);
    if (c.kind == HttpError::Kind::None) {
        EXPECT_EQ(status, c.reply.status);
        EXPECT_EQ(body, c.reply.body);
        EXPECT_EQ(error.transportCode, 0);
    } else {
        EXPECT_EQ(body, "");
        EXPECT_EQ(status, 0);
        EXPECT_NE(error.transportCode, 0);
        EXPECT_FALSE(error.message.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeFaultTest,
    ::testing::Values(
        FaultCase{"ErrorStatusIsAnAnswer",
                  {.status = 503, .reason = "Busy", .body = "later"},
                  {},
                  HttpError::Kind::None,
                  0,
                  0.9},
        FaultCase{"NeverAnswers", {.neverAnswer = true}, {}, HttpError::Kind::TimedOut, 0.9, 2.9},
        FaultCase{"StallsMidBody",
                  {.body = std::string(100, 'x'), .stallAfterBodyBytes = 10},
                  {},
                  HttpError::Kind::TimedOut,
                  0.9,
                  2.9},
        // One byte every 50 ms never falls silent for the 1 s limit, but stays far below the
        // minimum rate.
        FaultCase{"Trickles",
                  {.body = std::string(200, 'x'), .trickleMs = 50},
                  {},
                  HttpError::Kind::TooSlow,
                  0.9,
                  2.9},
        FaultCase{"DeclaresMoreThanTheLimit",
                  {.headerLines = {"Content-Length: 5000"}, .stallAfterBodyBytes = 0},
                  1000,
                  HttpError::Kind::TooLarge,
                  0,
                  0.9},
        FaultCase{"EndlessBody",
                  {.body = std::string(64 * 1024, 'x'), .endlessBody = true},
                  std::size_t{4} << 20,
                  HttpError::Kind::TooLarge,
                  0,
                  2.9},
        FaultCase{"ClosesBeforeItsContentLength",
                  {.headerLines = {"Content-Length: 5000", "Connection: close"},
                   .body = std::string(1200, 'x')},
                  {},
                  HttpError::Kind::Incomplete,
                  0,
                  0.9},
        FaultCase{"Refused",
                  {},
                  {},
                  HttpError::Kind::Refused,
                  0,
                  0.9,
                  [](int) { return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"; }}),
    [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, AnswerCutShortSaysHowMuchCameOfWhatWasDeclared) {
    server.Route("/cut", {.headerLines = {"Content-Length: 5000", "Connection: close"},
                          .body = std::string(1200, 'x')});
    HttpError error;
    PerformHttpRequest({.url = server.Url("/cut"), .error = &error});
    EXPECT_EQ(error.kind, HttpError::Kind::Incomplete);
    EXPECT_EQ(error.bodyBytes, 1200);
    EXPECT_EQ(error.expectedBytes, 5000);
}

struct SinkCase {
    std::string name;
    Reply reply;
    bool sinkTakes;
    std::optional<std::size_t> bodyLimit;
    HttpError::Kind kind;
    std::string sunk;      // what reached the sink
    std::string returned;  // what came back as the body
};

void PrintTo(const SinkCase& c, std::ostream* os) {
    *os << c.name;
}

class BodySinkTest : public PerformHttpRequestTest,
                     public ::testing::WithParamInterface<SinkCase> {};

// A sink takes a 200 answer's body as it comes and nothing else; its refusal and the limit end
// the exchange.
TEST_P(BodySinkTest, TakesOnlyTheContent) {
    const SinkCase& c = GetParam();
    server.Route("/body", c.reply);
    std::string sunk;
    HttpError error;
    int status = 0;
    const std::string returned = PerformHttpRequest({.url = server.Url("/body"),
                                                     .statusCode = &status,
                                                     .error = &error,
                                                     .bodyLimit = c.bodyLimit,
                                                     .bodySink = [&](std::string_view piece) {
                                                         sunk += piece;
                                                         return c.sinkTakes;
                                                     }});
    EXPECT_EQ(error.kind, c.kind) << error.message;
    if (c.kind == HttpError::Kind::TooLarge) {
        // Up to the limit, in the pieces the transfer brought.
        EXPECT_LE(sunk.size(), *c.bodyLimit);
        EXPECT_GT(sunk.size(), *c.bodyLimit / 2);
    } else {
        EXPECT_EQ(sunk, c.sunk);
    }
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(status, c.kind == HttpError::Kind::None ? c.reply.status : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodySinkTest,
    ::testing::Values(SinkCase{"ContentGoesToTheSink",
                               {.body = std::string(200000, 'a')},
                               true,
                               {},
                               HttpError::Kind::None,
                               std::string(200000, 'a'),
                               ""},
                      SinkCase{
                          "ErrorPageIsReturned",
                          {.status = 404, .reason = "Not Found", .body = R"({"message":"gone"})"},
                          true,
                          {},
                          HttpError::Kind::None,
                          "",
                          R"({"message":"gone"})"},
                      SinkCase{"RefusedBytesEndTheExchange",
                               {.body = "abc"},
                               false,
                               {},
                               HttpError::Kind::NotStored,
                               "abc",
                               ""},
                      SinkCase{"LimitCountsWhatTheSinkTook",
                               {.body = std::string(64 * 1024, 'a'), .endlessBody = true},
                               true,
                               std::size_t{1} << 20,
                               HttpError::Kind::TooLarge,
                               "",
                               ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(PerformHttpRequestTest, AbortDuringATransferEndsItAtOnce) {
    server.Route("/hang", {.neverAnswer = true});
    std::atomic<bool> abort{false};
    HttpAbortGuard guard(abort);
    std::chrono::steady_clock::time_point raised;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        raised = std::chrono::steady_clock::now();
        abort = true;
    });
    HttpError error;
    EXPECT_EQ(PerformHttpRequest({.url = server.Url("/hang"), .error = &error}), "");
    const auto returned = std::chrono::steady_clock::now();
    raiser.join();
    EXPECT_EQ(error.kind, HttpError::Kind::Aborted);
    // Measured from the raise, not from the start: a loaded or sanitized run may start the raiser
    // late. The abort is seen within tens of milliseconds; a second is generous.
    EXPECT_LT(returned - raised, std::chrono::seconds(1));
}

TEST_F(PerformHttpRequestTest, HeaderLineHoldingALineBreakIsNotSent) {
    std::string headers = "X-A: a\nX-Injected: yes\r\nX-B: b\rX-Also: no\r\nX-C: c";
    PerformHttpRequest({.url = server.Url("/"),
                        .headers = &headers,
                        .completeHeaders = false,
                        .normalizeHeaders = false});
    EXPECT_THAT(EngineLines(OnlyRequest()), ElementsAre("X-C: c"));
}

TEST_F(PerformHttpRequestTest, ExchangesRunThroughTheThreadsRunner) {
    server.Route("/", {.body = "ok"});
    std::atomic<bool> abort{false};
    HttpAbortGuard guard(abort);
    std::vector<const std::atomic<bool>*> flagsSeen;
    std::thread::id ranOn;
    const ScopedSeam runner(SetHttpExchangeRunner, [&](const std::function<void()>& exchange) {
        std::thread worker([&] {
            ranOn = std::this_thread::get_id();
            exchange();
            flagsSeen.push_back(CurrentHttpAbortFlag());
        });
        worker.join();
        return HttpError{};
    });
    const std::string body = PerformHttpRequest({.url = server.Url("/")});
    EXPECT_EQ(body, "ok");
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // The guard was only active inside the exchange on the worker.
    EXPECT_THAT(flagsSeen, ElementsAre(nullptr));
}

// A runner that cannot run the exchange (no thread for it) fails it with its reason: nothing
// is sent, nothing is thrown.
TEST_F(PerformHttpRequestTest, ExchangeTheRunnerCannotRunFailsWithItsReason) {
    server.Route("/", {.body = "ok"});
    const ScopedSeam runner(SetHttpExchangeRunner, [](const std::function<void()>&) {
        return HttpError{.kind = HttpError::Kind::CreateFailed, .message = "no thread"};
    });
    int status = -1;
    HttpError error;

    EXPECT_EQ(PerformHttpRequest({.url = server.Url("/"), .statusCode = &status, .error = &error}),
              "");

    EXPECT_EQ(error.kind, HttpError::Kind::CreateFailed);
    EXPECT_EQ(error.message, "no thread");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(server.Requests().empty());
}
