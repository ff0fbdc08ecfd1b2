/*
 * Checks the service origin and access-token settings and the host, header blocks and URLs built
 * from them. The two fixture members capture the values in force when each test starts and install
 * them again at once. They put those values back afterwards, so changes a test makes do not reach
 * the next test. Tests that need fixed values stack their own ScopedSeam on top of these.
 */
#include "service/service_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/scoped_seam.h"

namespace {

// The tests call the setters themselves, as that is what they test; the values they found are
// put back afterwards (reinstalled unchanged at the start, so the defaults stay observable).
class ServiceApi : public testing::Test {
  protected:
    const ScopedSeam origin_{SetServiceOrigin, ServiceOrigin()};
    const ScopedSeam token_{SetCatalogueAccessToken, CatalogueAccessToken()};
};

TEST_F(ServiceApi, DefaultsToTheLocalServer) {
    EXPECT_EQ(ServiceOrigin(), "http://127.0.0.1:8017");
    EXPECT_EQ(ServiceHost(), "127.0.0.1:8017");
}

// Trailing slashes are dropped from the origin, a doubled one included. The host is the origin
// without its scheme, with the port and the IPv6 brackets kept.
TEST_F(ServiceApi, HostIsTakenFromTheConfiguredOrigin) {
    SetServiceOrigin("https://dub.example.test/");
    EXPECT_EQ(ServiceOrigin(), "https://dub.example.test");
    EXPECT_EQ(ServiceHost(), "dub.example.test");

    SetServiceOrigin("http://[::1]:9000//");
    EXPECT_EQ(ServiceOrigin(), "http://[::1]:9000");
    EXPECT_EQ(ServiceHost(), "[::1]:9000");

    // What the service is sent carries scheme and host in lower case, however they were given.
    SetServiceOrigin("HTTP://Dub.Example.TEST:8017/");
    EXPECT_EQ(ServiceOrigin(), "http://dub.example.test:8017");
    EXPECT_EQ(ServiceHost(), "dub.example.test:8017");

    // An empty value brings back the default; the origin is never left empty.
    SetServiceOrigin({});
    EXPECT_EQ(ServiceOrigin(), kDefaultServiceOrigin);
}

TEST_F(ServiceApi, DefaultTokenIsTheDevelopmentJwt) {
    const std::string token = CatalogueAccessToken();
    EXPECT_EQ(token.size(), 236u);
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);

    SetCatalogueAccessToken("abc.def.ghi");
    EXPECT_EQ(CatalogueAccessToken(), "abc.def.ghi");
    SetCatalogueAccessToken({});
    EXPECT_EQ(CatalogueAccessToken(), token);
}

TEST_F(ServiceApi, CatalogueHeaderBlockLines) {
    // Host and Referer both come from the origin, Referer with one slash added, so a fixed origin
    // and token make the whole block predictable.
    const ScopedSeam origin(SetServiceOrigin, "http://127.0.0.1:4321");
    const ScopedSeam token(SetCatalogueAccessToken, "aaa.bbb.ccc");
    EXPECT_EQ(CatalogueHeaderBlock(),
              "Host: 127.0.0.1:4321\r\n"
              "Connection: keep-alive\r\n"
              "Accept: application/json, text/plain, */*\r\n"
              "Authorization: aaa.bbb.ccc\r\n"
              "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
              "like Gecko) Chrome/71.0.3578.80 Safari/537.36\r\n"
              "Referer: http://127.0.0.1:4321/\r\n"
              "Accept-Language: zh-CN,zh;q=0.9\r\n");
}

// No token is set here, yet the fixture has the default token installed: this block's
// Authorization line stays empty all the same. It also carries Origin and Content-Type lines that
// the catalogue block lacks.
TEST_F(ServiceApi, SynthesisHeaderBlockLines) {
    const ScopedSeam origin(SetServiceOrigin, "http://127.0.0.1:4321");
    EXPECT_EQ(SynthesisHeaderBlock(),
              "Host: 127.0.0.1:4321\r\n"
              "Connection: keep-alive\r\n"
              "Accept: application/json, text/plain, */*\r\n"
              "Origin: http://127.0.0.1:4321\r\n"
              "Authorization: \r\n"
              "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
              "like Gecko) Chrome/71.0.3578.80 Safari/537.36\r\n"
              "Content-Type: application/json;charset=UTF-8\r\n"
              "Referer: http://127.0.0.1:4321/\r\n"
              "Accept-Language: zh-CN,zh;q=0.9\r\n");
}

// Category 0 and category 6 both fall back to category 1, with the T value passed through. A
// background list number of 0 or 11 gives no URL at all.
TEST_F(ServiceApi, OutOfRangeNumbersAskForCategoryOneOrNothing) {
    EXPECT_EQ(SpeakerCategoryUrl(0, "5"), SpeakerCategoryUrl(1, "5"));
    EXPECT_EQ(SpeakerCategoryUrl(6, "5"), "http://127.0.0.1:8017/pc/api/reader/readerInfo/1?T=5");
    EXPECT_EQ(BackgroundListUrl(0, "5"), "");
    EXPECT_EQ(BackgroundListUrl(11, "5"), "");
}

}  // namespace
