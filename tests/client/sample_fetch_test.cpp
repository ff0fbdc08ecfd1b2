// Samples fetched from the address the catalogue lists, kept in a cache folder of their own (a
// temporary XDG_CACHE_HOME here) and checked as MP3, from a recording server in this process.
// Texts here are UTF-8; GBK texts are made with Utf8TextToAnsi.

#include "client/sample_fetch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/cache_folder.h"
#include "client/failure_reason.h"
#include "http/request_object.h"
#include "tests/client/sample_cache_fixture.h"
#include "tests/support/recording_server.h"
#include "text/code_page.h"

namespace {

namespace fs = std::filesystem;

// --- where samples are kept -------------------------------------------------------------

struct FolderCase {
    const char* name;
    std::optional<std::string> xdgCacheHome;
    std::string expected;
};

// Makes gtest print only the case name, instead of the bytes of the struct, when an expectation
// fails.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleCacheFolderTest : public testing::TestWithParam<FolderCase> {};

// HOME is fixed so that every case falling back to the default resolves to one known path: Unset,
// Empty and Relative all give /home/someone/.cache/dubdesk/samples, while only an absolute value
// such as /var/cache/me is followed.
TEST_P(SampleCacheFolderTest, FollowsTheXdgCacheHome) {
    const ScopedVariable home("HOME", std::string("/home/someone"));
    const ScopedVariable cache("XDG_CACHE_HOME", GetParam().xdgCacheHome);
    EXPECT_EQ(SampleCacheFolder(), GetParam().expected);
}

// A relative or empty XDG_CACHE_HOME is invalid and ignored.
INSTANTIATE_TEST_SUITE_P(
    Variables, SampleCacheFolderTest,
    testing::Values(FolderCase{"Set", "/var/cache/me", "/var/cache/me/dubdesk/samples"},
                    FolderCase{"Unset", std::nullopt, "/home/someone/.cache/dubdesk/samples"},
                    FolderCase{"Empty", "", "/home/someone/.cache/dubdesk/samples"},
                    FolderCase{"Relative", "cache", "/home/someone/.cache/dubdesk/samples"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file name is derived from the whole address, so a different path (101 against 102) or a
// different port (8017 against 8018) gives a file of its own, while asking again for the same
// address gives the same path.
TEST_F(CacheTest, EachAddressHasAFileOfItsOwnInTheCacheFolder) {
    const std::string a = SampleCachePath("http://127.0.0.1:8017/files/reader/101.mp3");
    const std::string b = SampleCachePath("http://127.0.0.1:8017/files/reader/102.mp3");
    const std::string c = SampleCachePath("http://127.0.0.1:8018/files/reader/101.mp3");
    EXPECT_EQ(fs::path(a).parent_path(), SampleFolder());
    EXPECT_TRUE(a.ends_with(".mp3")) << a;
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a, SampleCachePath("http://127.0.0.1:8017/files/reader/101.mp3"));
}

// --- fetching a sample ------------------------------------------------------------------

class FetchSampleTest : public CacheTest {
  protected:
    // Serves the routes each test sets and records every request it receives, so a test can count
    // requests and check their headers; the cache folder and XDG_CACHE_HOME come from CacheTest.
    RecordingServer server_;
};

TEST_F(FetchSampleTest, SampleIsFetchedWithoutCookiesOrTokenAndThenComesFromTheCache) {
    server_.Route("/files/reader/101.mp3", {.body = Tone()});
    const std::string address = server_.Url("/files/reader/101.mp3");

    SampleOutcome first;
    // The cache is empty at first, so this call must fetch over HTTP and keep the reply at the
    // path SampleCachePath gives for the address.
    const std::string path = FetchSample(address, &first);

    EXPECT_EQ(first.failure, SampleFailure::None);
    EXPECT_FALSE(first.fromCache);
    EXPECT_EQ(path, SampleCachePath(address));
    EXPECT_EQ(ReadFile(path), Tone());
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "GET /files/reader/101.mp3 HTTP/1.1");
    EXPECT_EQ(requests[0].Header("Cookie"), std::nullopt);
    EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].Header("Accept"), "*/*") << "the engine's default header lines";
    EXPECT_EQ(requests[0].Header("Referer"), address);
    EXPECT_TRUE(requests[0].body.empty());

    // The same address a second time is answered from the kept file: fromCache is set and the
    // server sees no further request.
    SampleOutcome second;
    EXPECT_EQ(FetchSample(address, &second), path);
    EXPECT_TRUE(second.fromCache);
    EXPECT_EQ(server_.Requests().size(), 1u) << "no second request";
    EXPECT_TRUE(SampleIsCached(address));
}

// A kept file is trusted only while it decodes: one spoilt since (a disk error, another
// program) is fetched again and replaced.
TEST_F(FetchSampleTest, SpoiltCachedSampleIsFetchedAgain) {
    server_.Route("/files/reader/101.mp3", {.body = Tone()});
    const std::string address = server_.Url("/files/reader/101.mp3");
    const std::string path = FetchSample(address);
    ASSERT_FALSE(path.empty());
    // Overwrites the kept file in place, with its path taken relative to the cache root, using
    // bytes that do not decode as MP3, so the file exists but no longer counts as cached.
    cache_.Write(fs::relative(path, cache_.path()).string(), "<html>not audio</html>");
    EXPECT_FALSE(SampleIsCached(address));

    SampleOutcome outcome;
    EXPECT_EQ(FetchSample(address, &outcome), path);

    EXPECT_FALSE(outcome.fromCache);
    // Two requests: the first fetch and the fetch again after the file was spoilt.
    EXPECT_EQ(server_.Requests().size(), 2u);
    EXPECT_EQ(ReadFile(path), Tone());
    EXPECT_TRUE(SampleIsCached(address));
}

// Each sample kept trims the whole cache folder to its limit, oldest use first; the one just
// kept stays.
TEST_F(FetchSampleTest, KeepingASampleTrimsTheCacheToItsLimit) {
    server_.Route("/s.mp3", {.body = Tone()});
    fs::create_directories(SampleFolder());
    // A 1 MiB sample dated 48 hours back, so it is the least recently used file in the cache.
    const fs::path stale = cache_.Write("dubdesk/samples/stale.mp3", std::string(1 << 20, 'x'));
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(48));
    // With it, a cache just over its limit: a sparse file used recently.
    const fs::path big = cache_.path() / "dubdesk" / "segments" / "big.mp3";
    fs::create_directories(big.parent_path());
    std::ofstream(big).close();
    // The cache then holds kCacheLimitBytes minus 512 KiB in big plus 1 MiB in stale, which is 512
    // KiB over the limit even before the tone is kept. Dropping stale, the oldest file, leaves the
    // limit minus 512 KiB plus the short tone, which fits, so big stays.
    fs::resize_file(big, kCacheLimitBytes - (1 << 19));

    const std::string path = FetchSample(server_.Url("/s.mp3"));

    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(stale)) << "the least recently used went";
    EXPECT_TRUE(fs::exists(big)) << "what remains fits";
}

// The first address answers 302 with a Location on the same server; the fetch follows it, and the
// tone served there is what gets kept.
TEST_F(FetchSampleTest, TrackAddressIsFollowedToWhereItRedirects) {
    server_.Route("/bgvox/4", {.status = 302,
                               .reason = "Found",
                               .headerLines = {"Location: " + server_.Url("/files/bgvox/4.mp3")}});
    server_.Route("/files/bgvox/4.mp3", {.body = Tone()});

    SampleOutcome outcome;
    const std::string path = FetchSample(server_.Url("/bgvox/4"), &outcome);

    EXPECT_EQ(outcome.failure, SampleFailure::None);
    EXPECT_EQ(ReadFile(path), Tone());
    ASSERT_EQ(server_.Requests().size(), 2u);
    // The second request goes to the redirect target and, like the first, carries no Cookie
    // header.
    EXPECT_EQ(server_.Requests()[1].target, "/files/bgvox/4.mp3");
    EXPECT_EQ(server_.Requests()[1].Header("Cookie"), std::nullopt);
}

// One refused reply: what the server sends, the failure kind expected, and the caption in UTF-8,
// which the test converts with Utf8TextToAnsi before comparing.
struct RefusalCase {
    const char* name;
    Reply reply;
    SampleFailure failure;
    const char* caption;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleRefusalTest : public FetchSampleTest,
                          public testing::WithParamInterface<RefusalCase> {};

// Whatever comes back that is not MP3 is refused with a reason, and nothing is kept: the next
// audition asks again.
TEST_P(SampleRefusalTest, NothingIsKeptAndTheReasonIsWorded) {
    // Every case is served at the same path; only the reply differs.
    server_.Route("/sample.mp3", GetParam().reply);
    const std::string address = server_.Url("/sample.mp3");

    SampleOutcome outcome;
    EXPECT_EQ(FetchSample(address, &outcome), "");

    EXPECT_EQ(outcome.failure, GetParam().failure);
    EXPECT_EQ(AuditionFailureCaption(outcome), Utf8TextToAnsi(GetParam().caption));
    EXPECT_FALSE(DescribeSampleFailure(outcome).empty());
    // Nothing at all is left under the cache root, not even a partial file or an empty sample
    // folder.
    EXPECT_TRUE(FilesUnder(cache_.path()).empty());
    EXPECT_FALSE(SampleIsCached(address));
    // With nothing kept, a further fetch must ask the server again, which makes the request count
    // 2.
    FetchSample(address);
    EXPECT_EQ(server_.Requests().size(), 2u);
}

// The first three are answers with status 200 that are not MP3. Missing sends real audio under
// 404, so the status alone is what refuses it. Truncated sends half the tone, and
// CutShortOfItsContentLength sends 500 bytes under a Content-Length naming the full size.
INSTANTIATE_TEST_SUITE_P(
    Answers, SampleRefusalTest,
    testing::Values(RefusalCase{"HtmlPage",
                                {.headerLines = {"Content-Type: text/html"},
                                 .body = "<html><body>Not here</body></html>"},
                                SampleFailure::NotAudio,
                                "试听失败：下载的内容不是音频"},
                    RefusalCase{"JsonError",
                                {.body = R"({"code":404,"message":"文件不存在"})"},
                                SampleFailure::NotAudio,
                                "试听失败：下载的内容不是音频"},
                    RefusalCase{
                        "Empty", {}, SampleFailure::NotAudio, "试听失败：下载的内容不是音频"},
                    RefusalCase{"Missing",
                                {.status = 404, .reason = "Not Found", .body = Tone()},
                                SampleFailure::HttpStatus,
                                "试听失败：服务返回错误 404"},
                    // Audio all the same, but less than its info tag names.
                    RefusalCase{"Truncated",
                                {.body = Tone().substr(0, Tone().size() / 2)},
                                SampleFailure::Incomplete,
                                "试听失败：下载的音频不完整"},
                    RefusalCase{"CutShortOfItsContentLength",
                                {.headerLines = {"Content-Length: " + std::to_string(Tone().size()),
                                                 "Connection: close"},
                                 .body = Tone().substr(0, 500)},
                                SampleFailure::Incomplete,
                                "试听失败：下载的音频不完整"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server is destroyed at the end of the inner block, so nothing listens on its port and the
// connection is refused.
TEST_F(CacheTest, UnreachableServiceIsNamed) {
    int port = 0;
    {
        const RecordingServer gone;
        port = gone.Port();
    }
    SampleOutcome outcome;
    EXPECT_EQ(FetchSample("http://127.0.0.1:" + std::to_string(port) + "/s.mp3", &outcome), "");
    EXPECT_EQ(outcome.failure, SampleFailure::Exchange);
    EXPECT_EQ(outcome.error.kind, HttpError::Kind::Refused);
    EXPECT_EQ(AuditionFailureCaption(outcome), Utf8TextToAnsi("试听失败：无法连接服务"));
    EXPECT_TRUE(FilesUnder(cache_.path()).empty());
}

// XDG_CACHE_HOME names a plain file, so the sample folder beneath it cannot be created and the
// error number is ENOTDIR.
TEST_F(FetchSampleTest, CacheFolderThatCannotBeMadeIsNamed) {
    server_.Route("/s.mp3", {.body = Tone()});
    // A file where the cache folder should begin.
    const ScopedVariable cache("XDG_CACHE_HOME", cache_.Write("plain file", "x").string());

    SampleOutcome outcome;
    EXPECT_EQ(FetchSample(server_.Url("/s.mp3"), &outcome), "");
    EXPECT_EQ(outcome.failure, SampleFailure::CacheWrite);
    EXPECT_EQ(outcome.errorNumber, ENOTDIR);
    EXPECT_EQ(AuditionFailureCaption(outcome),
              Utf8TextToAnsi("试听失败：无法写入缓存：文件夹不存在"));
}

// An empty address fails as NoAddress, and no server is involved.
TEST_F(CacheTest, NoAddressAsksNobody) {
    SampleOutcome outcome;
    EXPECT_EQ(FetchSample("", &outcome), "");
    EXPECT_EQ(outcome.failure, SampleFailure::NoAddress);
}

}  // namespace
