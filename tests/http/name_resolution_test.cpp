// Name resolution is bounded and abortable like every other phase, also when the system
// resolver would wait far longer: the exchange leaves a stuck lookup behind instead of waiting
// for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "http/http_request.h"
#include "tests/http/silent_resolver.h"

namespace {

struct ResolutionCase {
    std::string name;
    int timeoutSeconds;
    std::optional<int> abortAfterMs;
    HttpError::Kind kind;
    double minSeconds;
    double maxSeconds;
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

class SilentResolverTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(SilentResolverTest, EndsWithinItsBound) {
    const ResolutionCase& c = GetParam();
    HttpError error;
    std::string body = "stale";
    int status = -1;
    double elapsed = -1;
    const SilentResolverRun run = RunWithSilentResolver([&] {
        std::atomic<bool> abort{false};
        const HttpAbortGuard guard(abort);
        std::thread raiser;
        if (c.abortAfterMs) {
            raiser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(*c.abortAfterMs));
                abort = true;
            });
        }
        const auto start = std::chrono::steady_clock::now();
        body = PerformHttpRequest({.url = "http://dubbing.service.test/track.mp3",
                                   .statusCode = &status,
                                   .timeoutSeconds = c.timeoutSeconds,
                                   .error = &error});
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (raiser.joinable()) {
            raiser.join();
        }
    });
    if (!run.unavailable.empty()) {
        GTEST_SKIP() << "no namespaces of our own here: " << run.unavailable;
    }
    // The lookup reached the silent server, so the wait was the resolver's.
    EXPECT_GT(run.queries, 0);
    EXPECT_EQ(error.kind, c.kind) << error.message;
    EXPECT_GE(elapsed, c.minSeconds);
    EXPECT_LT(elapsed, c.maxSeconds);
    EXPECT_EQ(body, "");
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentResolverTest,
                         ::testing::Values(ResolutionCase{"LimitOfTwoSeconds", 2, std::nullopt,
                                                          HttpError::Kind::TimedOut, 1.9, 2.5},
                                           ResolutionCase{"AbortWhileResolving", 30, 200,
                                                          HttpError::Kind::Aborted, 0.2, 0.5}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
