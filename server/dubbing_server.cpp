// The HTTP side of the server: routes, cookies, addresses, the request log. Jobs live in the
// job store and answer through job_answers, files through file_serving, the switches in
// misbehaviour, the offer in the catalogue.
#include "server/dubbing_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/development_token.h"
#include "protocol/service_paths.h"
#include "server/dubbing_render.h"
#include "server/file_paths.h"
#include "server/file_serving.h"
#include "server/guarded_http_server.h"
#include "server/job_answers.h"
#include "server/job_store.h"
#include "server/json_answer.h"
#include "server/server_catalogue.h"

namespace {

using dubserver::Answer;
using dubserver::Job;
using dubserver::JobStatus;
using dubserver::Json;
using dubserver::kJsonType;
using dubserver::Success;
using Clock = std::chrono::steady_clock;
using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

// Name of the cookie that Submit sets to the job's session and that FollowUp reads back through
// CookieValue.
constexpr char kSessionCookie[] = "DUBSESSION";
// One mebibyte: the cap for bodies read through Body and for the bodies the library reads by
// itself.
constexpr size_t kMaxRequestBytes = 1024 * 1024;
// Category and file numbers in the request paths.
constexpr char kNumber[] = R"((-?\d+))";
// Unlike kNumber it takes no minus sign, so a file path with a negative number matches no route.
constexpr char kFileNumber[] = R"((\d+))";

void SendJson(Response& res, int status, const Json& answer) {
    res.status = status;
    res.set_content(dubserver::Dump(answer), kJsonType);
}

// A non-empty location wins: the answer is a redirect with the answer's status, and its body is
// not sent.
void SendFile(Response& res, const dubserver::FileAnswer& answer) {
    if (!answer.location.empty()) {
        res.set_redirect(answer.location, answer.status);
        return;
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType);
}

// Only the whole text as a decimal integer counts; empty text (also a missing query parameter),
// trailing characters, a "+" sign or a number beyond int64_t give nullopt.
std::optional<int64_t> ParseInteger(const std::string& text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads the route's first captured group; text that does not parse gives -1, which the catalogue
// and file answers receive like any other number.
int MatchedNumber(const Request& req) {
    return static_cast<int>(ParseInteger(req.matches[1].str()).value_or(-1));
}

// The value of one cookie in the Cookie line ("a=1; DUBSESSION=xyz").
std::string CookieValue(const Request& req, const std::string& name) {
    // Splits the line at each ";", drops the spaces before an item, and returns the rest of the
    // first item that starts with exactly name and "=", so "DUBSESSIONX=1" does not match. A
    // missing header, a missing cookie and an empty value all give the empty string.
    const std::string line = req.get_header_value("Cookie");
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(';', at);
        if (end == std::string::npos) {
            end = line.size();
        }
        std::string item = line.substr(at, end - at);
        item.erase(0, item.find_first_not_of(' '));
        if (item.starts_with(name + "=")) {
            return item.substr(name.size() + 1);
        }
        // Steps past the ";"; after the last item this passes the end and stops the loop.
        at = end + 1;
    }
    return {};
}

// host:port as it stands in a URL: an IPv6 address goes in brackets.
std::string Authority(const std::string& host, int port) {
    // Any colon is taken as an IPv6 address: "::1" and 8017 give "[::1]:8017", while "localhost"
    // and 8017 give "localhost:8017".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A text test on the peer address: any 127.x IPv4 address, the IPv6 loopback, or 127.x written as
// an IPv4-mapped IPv6 address.
bool IsLoopback(const std::string& address) {
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

// When each request began, for the log; set by the pre-routing handler of the same thread.
thread_local const Request* t_loggedRequest = nullptr;
// Set together with t_loggedRequest in the pre-routing handler; LogRequest uses the start time
// only when that pointer matches the request it logs.
thread_local Clock::time_point t_requestStart;

void LogRequest(const Request& req, const Response& res) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string elapsed = "-";  // refused before routing: no start time
    // A request that never passed pre-routing finds the pointer null or at another request, so its
    // elapsed time stays "-".
    if (t_loggedRequest == &req) {
        elapsed = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::now() - t_requestStart)
                                     .count()) +
                  " ms";
    }
    // Cleared so that a later request placed at the same address is not logged with this one's
    // start time.
    t_loggedRequest = nullptr;
    const std::string line = std::string(stamp) + " " + req.method + " " + req.path + " " +
                             std::to_string(res.status) + " " + elapsed + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Why host:port cannot be listened on. The library only says that it failed, so the steps it
// takes are taken again to find the one that fails and its reason.
std::string BindFailure(const std::string& host, int port) {
    // Resolves the host for listening, then tries socket, SO_REUSEADDR, bind and listen on each
    // resolved address. The errno of the last address that fails gives the reason, and when every
    // address succeeds the generic sentence stays.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        return gai_strerror(resolved);
    }
    std::string reason = "the address cannot be used";
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int sock =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        int yes = 1;
        if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
            bind(sock, address->ai_addr, address->ai_addrlen) != 0 || listen(sock, 1) != 0) {
            // Read before close, so the close cannot change errno first.
            reason = std::generic_category().message(errno);
        }
        if (sock >= 0) {
            close(sock);
        }
    }
    freeaddrinfo(found);
    return reason;
}

std::string SynVoxPath(const char* endpoint) {
    return std::string(kSynVoxPath) + endpoint;
}

}  // namespace

// Everything the handlers and the public methods share; every route lambda captures this State.
struct DubbingServer::State {
    explicit State(ServerOptions serverOptions)
        : options(std::move(serverOptions)), switches(options.misbehaviour) {}

    // Declared before switches, so the switches are built from this member after the parameter was
    // moved into it; reordering the two would hand the switches an unset value.
    ServerOptions options;
    MisbehaviourSwitches switches;
    // The store renders each accepted job with RenderDubbing.
    dubserver::JobStore store{dubserver::RenderDubbing};
    dubserver::GuardedHttpServer http;
    // Joinable only between a Start that launched it and the Stop that joins it; Start uses this
    // to refuse a second start.
    std::thread listener;
    std::string host;
    // Bound host and port, set by Start; OriginOf falls back to them and Origin always uses them.
    int port = -1;
    // Filled by a failed bind and kept until a later Start overwrites it.
    std::string bindError;

    // Limits, socket options and the request log of every connection.
    void SetUpConnections();
    void Route();
    void RouteCatalogues();
    void RouteJobs();
    void RouteFiles();
    std::string OriginOf(const Request& req) const;
    bool CatalogueGarbage(Response& res) const;

    void SpeakerList(const Request& req, Response& res);
    void CustomTrackList(const Request& req, Response& res);
    void TrackList(const Request& req, Response& res);
    // The body of a POST, capped; nothing (and the answer in res) when it cannot be read.
    static std::optional<std::string> Body(const Request& req, Response& res,
                                           const ContentReader& reader);
    void Submit(const Request& req, Response& res, const ContentReader& reader);
    // Answers with answer(job, serial, origin) when the request carries the job's session cookie.
    template <typename AnswerFor>
    void FollowUp(const Request& req, Response& res, AnswerFor answer);
    void Download(const Request& req, Response& res);
    void Control(const Request& req, Response& res, const ContentReader* reader);
};

// The Host header is kept only when every character is a letter, digit, ".", ":", "-", "[" or "]".
// "localhost:54321" is used as sent; a header with a space, "/" or "@", or no header at all, falls
// back to the bound host and port.
std::string DubbingServer::State::OriginOf(const Request& req) const {
    // Addresses handed out must work on the port the client really used.
    const std::string hostLine = req.get_header_value("Host");
    const bool usable =
        !hostLine.empty() && std::all_of(hostLine.begin(), hostLine.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' ||
                   c == '-' || c == '[' || c == ']';
        });
    return "http://" + (usable ? hostLine : Authority(host, port));
}

// With the switch on, the body becomes bytes that are not JSON under the JSON content type, and
// the caller sends nothing else.
bool DubbingServer::State::CatalogueGarbage(Response& res) const {
    if (!switches.Current().catalogueGarbage) {
        return false;
    }
    res.set_content(GarbageAnswer(), kJsonType);
    return true;
}

void DubbingServer::State::SpeakerList(const Request& req, Response& res) {
    if (!CatalogueGarbage(res)) {
        res.set_content(dubserver::SpeakerListAnswer(MatchedNumber(req), OriginOf(req)), kJsonType);
    }
}

// The "Bearer " prefix is optional; the rest must equal the development token exactly, otherwise
// HTTP 401 with code 401 in the body. The token is checked before the garbage switch, so an
// unauthorised request never receives garbage.
void DubbingServer::State::CustomTrackList(const Request& req, Response& res) {
    std::string token = req.get_header_value("Authorization");
    if (token.starts_with("Bearer ")) {
        token.erase(0, 7);
    }
    if (token != kDevelopmentCatalogueToken) {
        SendJson(res, 401, Answer(401, "未授权，请先登录"));
        return;
    }
    if (!CatalogueGarbage(res)) {
        // Missing or non-numeric page and page count fall back to 1 and 10.
        const int page =
            static_cast<int>(ParseInteger(req.get_param_value(kPageParameter)).value_or(1));
        const int pageCount =
            static_cast<int>(ParseInteger(req.get_param_value(kPageCountParameter)).value_or(10));
        res.set_content(dubserver::CustomTrackListAnswer(page, pageCount, OriginOf(req)),
                        kJsonType);
    }
}

void DubbingServer::State::TrackList(const Request& req, Response& res) {
    if (!CatalogueGarbage(res)) {
        res.set_content(dubserver::TrackListAnswer(MatchedNumber(req), OriginOf(req)), kJsonType);
    }
}

// Each read outcome maps to one answer; the final return only covers a value outside the three
// cases.
std::optional<std::string> DubbingServer::State::Body(const Request& req, Response& res,
                                                      const ContentReader& reader) {
    std::string body;
    switch (dubserver::ReadBody(req, reader, kMaxRequestBytes, &body)) {
        case dubserver::BodyRead::kComplete:
            return body;
        case dubserver::BodyRead::kTooLarge:
            SendJson(res, 413, Answer(413, "请求内容过大"));
            return std::nullopt;
        case dubserver::BodyRead::kBroken:
            SendJson(res, 400, Answer(400, "请求内容不完整"));
            return std::nullopt;
    }
    return std::nullopt;
}

// The steps run in order: the body is read and its errors answered before the refuse switch is
// looked at, then the body is parsed, the speaker checked and the job stored. Any refusal returns
// before a cookie is set.
void DubbingServer::State::Submit(const Request& req, Response& res, const ContentReader& reader) {
    const std::optional<std::string> body = Body(req, res, reader);
    if (!body) {
        return;
    }
    if (switches.Current().refuseSubmit) {
        SendJson(res, 503, Answer(503, "服务繁忙，请稍后再试"));
        return;
    }
    dubserver::ParsedSubmit parsed = dubserver::ParseSubmitBody(*body);
    if (!parsed.request) {
        SendJson(res, 400, Answer(400, parsed.error));
        return;
    }
    // A speaker nobody offered is refused, as a real service would, not spoken by another voice.
    if (dubserver::FindSpeaker(parsed.request->readerId) == nullptr) {
        SendJson(res, 400,
                 Answer(400, "发音人不存在（readerID " + std::to_string(parsed.request->readerId) +
                                 "）"));
        return;
    }
    // An empty result means the store took no job; the answer is the same 503 as the refuse switch
    // gives.
    const std::optional<dubserver::JobStore::Accepted> job = store.Add(std::move(*parsed.request));
    if (!job) {
        // Full of jobs not yet fetched: refused now rather than accepted and lost.
        SendJson(res, 503, Answer(503, "服务繁忙，请稍后再试"));
        return;
    }
    // With dropCookie the job is still stored and the serial still answered; only the cookie is
    // left out.
    if (!switches.Current().dropCookie) {
        res.set_header("Set-Cookie",
                       std::string(kSessionCookie) + "=" + job->session + "; Path=/; HttpOnly");
    }
    // The client cuts the serial number up to the next closing brace.
    SendJson(res, 200, Success(Json{{kSerialIdParameter, job->serial}}));
}

// The serial comes from the query and the session from the cookie, and the store's verdict picks
// the answer. Forbidden is HTTP 403, an unknown job is HTTP 200 with code 404 in the body, and
// only a grant sends the JSON the callback left in answered.
template <typename AnswerFor>
void DubbingServer::State::FollowUp(const Request& req, Response& res, AnswerFor answer) {
    const std::optional<int64_t> serial = ParseInteger(req.get_param_value(kSerialIdParameter));
    const std::string origin = OriginOf(req);
    Json answered;
    switch (store.Visit(CookieValue(req, kSessionCookie), serial,
                        [&](Job& job) { answered = answer(job, *serial, origin); })) {
        case dubserver::JobAccess::kForbidden:
            SendJson(res, 403, Answer(403, "登录已失效，请重新登录"));
            return;
        case dubserver::JobAccess::kNoSuchJob:
            SendJson(res, 200, Answer(404, "任务不存在"));
            return;
        case dubserver::JobAccess::kGranted:
            SendJson(res, 200, answered);
            return;
    }
}

// Looks up no session cookie: any serial for which the store yields an MP3 is served, and a number
// that does not parse or yields nothing is 404. The fault's answer then picks one of three ways to
// send.
void DubbingServer::State::Download(const Request& req, Response& res) {
    const std::optional<int64_t> serial = ParseInteger(req.matches[1].str());
    const std::optional<std::string> mp3 = serial ? store.FetchMp3(*serial) : std::nullopt;
    if (!mp3) {
        SendJson(res, 404, Answer(404, "文件不存在"));
        return;
    }
    DownloadAnswer answer = AnswerDownload(switches.Current().downloadFault, *mp3);
    res.status = answer.status;
    if (answer.endless) {
        res.set_chunked_content_provider(
            answer.contentType, [body = std::move(answer.body)](size_t, httplib::DataSink& sink) {
                // Each call writes the whole file again and returns the write's result, so the
                // stream ends only when a write fails.
                return sink.write(body.data(), body.size());
            });
    } else if (answer.declaredLength > answer.body.size()) {
        // Returning false once the bytes at hand are out closes the connection mid-answer.
        res.set_content_provider(
            answer.declaredLength, answer.contentType,
            [body = std::move(answer.body)](size_t offset, size_t, httplib::DataSink& sink) {
                // For a 500-byte body declared as 1000 bytes, the first call at offset 0 writes
                // all 500 bytes and the next call at offset 500 returns false.
                return offset < body.size() &&
                       sink.write(body.data() + offset, body.size() - offset);
            });
    } else {
        res.set_content(answer.body, answer.contentType);
    }
}

// Only loopback peers may read or change the switches. GET passes no reader and only reports; POST
// applies the body's document first, and a body or document error is answered without the report.
void DubbingServer::State::Control(const Request& req, Response& res, const ContentReader* reader) {
    if (!IsLoopback(req.remote_addr)) {
        SendJson(res, 403, Answer(403, "forbidden"));
        dubserver::CloseConnectionAfterAnswer();  // a POST body may be left unread
        return;
    }
    if (reader != nullptr) {
        const std::optional<std::string> body = Body(req, res, *reader);
        if (!body) {
            return;
        }
        const std::string error = switches.ApplyControlDocument(*body);
        if (!error.empty()) {
            SendJson(res, 400, Answer(400, error));
            return;
        }
    }
    res.status = 200;
    res.set_content(ControlAnswer(switches.Current()), kJsonType);
}

void DubbingServer::State::SetUpConnections() {
    // Bodies read by the library itself (methods the server does not route) stay small too.
    http.set_payload_max_length(kMaxRequestBytes);
    // The library's default adds SO_REUSEPORT, which lets a second server share a busy port
    // without an error; only restarting over lingering connections is wanted.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Runs before routing for every request. The start time is taken before Stall, so the logged
    // time includes any delay or hang, and Unhandled lets the normal routes answer afterwards.
    http.set_pre_routing_handler([this](const Request& req, Response&) {
        t_loggedRequest = &req;
        t_requestStart = Clock::now();
        switches.Stall(req.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (!options.quiet) {
        http.set_logger(LogRequest);
    }
}

// The control path answers GET with the current switches and POST with the switches after its body
// is applied.
void DubbingServer::State::Route() {
    RouteCatalogues();
    RouteJobs();
    RouteFiles();
    http.Get(kControlPath,
             [this](const Request& req, Response& res) { Control(req, res, nullptr); });
    http.Post(kControlPath, [this](const Request& req, Response& res, const ContentReader& reader) {
        Control(req, res, &reader);
    });
}

// The numbered catalogue paths capture a possibly negative number right after the prefix; the
// custom list takes its page from query parameters instead.
void DubbingServer::State::RouteCatalogues() {
    http.Get(std::string(kReaderInfoPath) + kNumber,
             [this](const Request& req, Response& res) { SpeakerList(req, res); });
    http.Get(kCustomBgVoxListPath,
             [this](const Request& req, Response& res) { CustomTrackList(req, res); });
    http.Get(std::string(kBgVoxInfoPath) + kNumber,
             [this](const Request& req, Response& res) { TrackList(req, res); });
}

void DubbingServer::State::RouteJobs() {
    http.Post(SynVoxPath(kSpeechSynthEndpoint),
              [this](const Request& req, Response& res, const ContentReader& reader) {
                  Submit(req, res, reader);
              });
    http.Get(SynVoxPath(kQueryProcessEndpoint), [this](const Request& req, Response& res) {
        FollowUp(req, res, [](const Job& job, int64_t serial, const std::string&) {
            return dubserver::ProgressAnswer(job, serial);
        });
    });
    http.Get(SynVoxPath(kQuerySynthTingResultEndpoint), [this](const Request& req, Response& res) {
        FollowUp(req, res, [](const Job& job, int64_t serial, const std::string&) {
            return dubserver::FinishedAnswer(job, serial);
        });
    });
    http.Get(SynVoxPath(kRecordExportEndpoint), [this](const Request& req, Response& res) {
        FollowUp(req, res, [](const Job&, int64_t serial, const std::string&) {
            return dubserver::ExportAnswer(serial);
        });
    });
    // The policy is read again on each poll, so a change of neverReady applies from the next poll
    // on; busyPolls stays as given at construction.
    http.Get(SynVoxPath(kQuerySynthResultEndpoint), [this](const Request& req, Response& res) {
        const dubserver::ResultPolicy policy{.busyPolls = options.busyPolls,
                                             .neverReady = switches.Current().neverReady};
        FollowUp(req, res, [&](Job& job, int64_t serial, const std::string& origin) {
            return dubserver::ResultAnswer(job, serial, origin, policy);
        });
    });
    // Digits and a literal ".mp3"; the dot is escaped so that it does not match any character.
    http.Get(std::string(dubserver::kDubbingFilesPath) + kFileNumber + R"(\.mp3)",
             [this](const Request& req, Response& res) { Download(req, res); });
}

// Track addresses may answer with a redirect through SendFile; track files need ".mp3", and
// speaker files take ".mp3" or ".svg" as their second group.
void DubbingServer::State::RouteFiles() {
    http.Get(std::string(dubserver::kTrackPath) + kFileNumber,
             [this](const Request& req, Response& res) {
                 SendFile(res, dubserver::TrackAddressAnswer(MatchedNumber(req), OriginOf(req)));
             });
    http.Get(std::string(dubserver::kTrackFilesPath) + kFileNumber + R"(\.mp3)",
             [](const Request& req, Response& res) {
                 SendFile(res, dubserver::TrackFileAnswer(MatchedNumber(req)));
             });
    http.Get(std::string(dubserver::kSpeakerFilesPath) + kFileNumber + R"(\.(mp3|svg))",
             [](const Request& req, Response& res) {
                 SendFile(res,
                          dubserver::SpeakerFileAnswer(MatchedNumber(req), req.matches[2].str()));
             });
}

// Connection settings and routes are installed here, before any Start, so Start only has to bind
// and serve.
DubbingServer::DubbingServer(ServerOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
    state_->SetUpConnections();
    state_->Route();
}

DubbingServer::~DubbingServer() {
    Stop();
}

// Refuses a second start, binds, explains a failed bind through BindFailure, records host and
// port, then serves on the listener thread. It waits up to five seconds in 1 ms steps for the
// library to report running; a server that does not come up in time is stopped and -1 returned.
int DubbingServer::Start(const std::string& host, int port) {
    State& state = *state_;
    if (state.listener.joinable()) {
        return -1;  // one start per instance
    }
    const int bound = state.http.Bind(host, port);
    if (bound < 0) {
        state.bindError = BindFailure(host, port);
        return -1;
    }
    state.host = host;
    state.port = bound;
    // The thread holds a reference to the State; Stop joins it, and the destructor calls Stop
    // before the State is destroyed.
    state.listener = std::thread([&state] { state.http.listen_after_bind(); });
    // Stop is only safe once the server runs.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!state.http.is_running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!state.http.is_running()) {
        Stop();
        return -1;
    }
    return bound;
}

// Held requests are released first so that handler threads blocked in Stall can finish before the
// listener is stopped and joined; without a started listener only the switches and the store are
// touched.
void DubbingServer::Stop() {
    State& state = *state_;
    state.switches.ReleaseAll();
    // No render starts once stopping; the one in hand finishes.
    state.store.Stop();
    if (state.listener.joinable()) {
        state.http.stop();
        state.listener.join();
    }
}

bool DubbingServer::IsRunning() const {
    return state_->http.is_running();
}

int DubbingServer::Port() const {
    return state_->port;
}

// Built from the bound host and port, never from a request's Host header as OriginOf may be.
std::string DubbingServer::Origin() const {
    return "http://" + Authority(state_->host, state_->port);
}

void DubbingServer::SetMisbehaviour(const ServerMisbehaviour& misbehaviour) {
    state_->switches.Set(misbehaviour);
}

ServerMisbehaviour DubbingServer::Misbehaviour() const {
    return state_->switches.Current();
}

std::string DubbingServer::BindError() const {
    return state_->bindError;
}

int DubbingServer::AcceptedSubmits() const {
    return state_->store.AcceptedCount();
}

long long DubbingServer::IdleMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(state_->http.IdleFor()).count();
}
