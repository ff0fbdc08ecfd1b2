// What the caption and standard error say when a catalogue could not be fetched or the local
// dubbing server could not be started. Literals here are UTF-8; the captions are code page 936.
#include "client/failure_reason.h"

#include <gtest/gtest.h>

#include <string>

#include "text/code_page.h"

namespace {

// A fetch that stopped at catalogue number with the connection refused, so it has no HTTP status;
// fetched lists the numbers that did come.
CatalogueFetchResult Refused(int number, std::vector<int> fetched = {}) {
    return {
        .failedNumber = number,
        .failure = {.status = 0, .error = {.kind = HttpError::Kind::Refused, .message = "refused"}},
        .fetched = std::move(fetched)};
}

// A fetch that failed at number with an HTTP status instead of a connection error.
CatalogueFetchResult Status(int number, int status, std::vector<int> fetched) {
    return {.failedNumber = number, .failure = {.status = status}, .fetched = std::move(fetched)};
}

// Every number from 1 to last fetched and no failure set, the shape of a complete catalogue.
CatalogueFetchResult All(int last) {
    CatalogueFetchResult result;
    for (int number = 1; number <= last; ++number) {
        result.fetched.push_back(number);
    }
    return result;
}

// The captions come in code page 936, so they are turned back to UTF-8 to compare with this file's
// literals.
std::string Caption(const CatalogueLoadResult& result) {
    return AnsiTextToUtf8(CatalogueFailureCaption(result));
}

TEST(CatalogueFailureCaptionTest, EverythingFetchedSaysNothing) {
    EXPECT_EQ(Caption({.speakers = All(5), .tracks = All(10)}), "");
}

// The same reason for both kinds yields one sentence naming both, not two sentences.
TEST(CatalogueFailureCaptionTest, OneReasonForBothSaysItOnce) {
    EXPECT_EQ(Caption({.speakers = Refused(1), .tracks = Refused(1)}),
              "无法获取发音人和背景音乐列表：无法连接服务");
}

TEST(CatalogueFailureCaptionTest, OnlyTheSpeakers) {
    EXPECT_EQ(Caption({.speakers = Refused(1), .tracks = All(10)}),
              "无法获取发音人列表：无法连接服务");
}

// The rest came: the type that failed is named, with 等 when more than one did.
TEST(CatalogueFailureCaptionTest, ThePartThatFailedIsNamedBesideWhatCame) {
    // The parenthesis names the catalogue that failed, and it appears because the others were
    // fetched. In the second check 3 failed and 4 is missing from fetched as well, so 等 is added.
    // In the third only 3 is missing, so it is not, and the two failures are joined by ；.
    EXPECT_EQ(Caption({.speakers = All(5), .tracks = Status(1, 401, {2, 3, 4, 5, 6, 7, 8, 9, 10})}),
              "无法获取背景音乐列表（本地）：服务返回错误 401");
    EXPECT_EQ(Caption({.speakers = Status(3, 500, {1, 2, 5}), .tracks = All(10)}),
              "无法获取发音人列表（方言等）：服务返回错误 500");
    EXPECT_EQ(Caption({.speakers = Status(3, 500, {1, 2, 4, 5}), .tracks = Refused(1)}),
              "无法获取发音人列表（方言）：服务返回错误 500；无法获取背景音乐列表：无法连接服务");
}

// An aborted fetch gives an empty caption even though a refusal is recorded in it.
TEST(CatalogueFailureCaptionTest, AnAbortedLoadSaysNothing) {
    CatalogueFetchResult aborted = Refused(1);
    aborted.aborted = true;
    EXPECT_EQ(Caption({.speakers = aborted, .tracks = {}}), "");
}

TEST(LocalServerWordsTest, CaptionsForEachFailure) {
    // The origin's port 8017 is what the PortTaken caption quotes; a limit of 5000 ms is expected
    // as 5 seconds, while 600 is expected as 600 milliseconds.
    const auto caption = [](LocalServerFailure failure, int limitMs = 5000) {
        return AnsiTextToUtf8(LocalServerFailureCaption({.state = LocalServerState::Failed,
                                                         .failure = failure,
                                                         .origin = "http://127.0.0.1:8017",
                                                         .answerLimitMs = limitMs}));
    };
    EXPECT_EQ(caption(LocalServerFailure::NotFound), "无法启动本地配音服务：找不到 dubdesk-server");
    EXPECT_EQ(caption(LocalServerFailure::NotRun), "无法启动本地配音服务：无法运行 dubdesk-server");
    EXPECT_EQ(caption(LocalServerFailure::StoppedAtOnce),
              "无法启动本地配音服务：dubdesk-server 启动后即退出");
    EXPECT_EQ(caption(LocalServerFailure::PortTaken),
              "无法启动本地配音服务：端口 8017 已被其他程序占用");
    EXPECT_EQ(caption(LocalServerFailure::NoAnswer),
              "无法启动本地配音服务：dubdesk-server 未在 5 秒内应答");
    EXPECT_EQ(caption(LocalServerFailure::NoAnswer, 600),
              "无法启动本地配音服务：dubdesk-server 未在 600 毫秒内应答");
}

TEST(LocalServerWordsTest, StandardErrorSaysNothingWhenNothingWasStarted) {
    // None of these states started a server process, so nothing goes to standard error.
    for (const LocalServerState state :
         {LocalServerState::OtherService, LocalServerState::Answering,
          LocalServerState::Cancelled}) {
        EXPECT_EQ(DescribeLocalServerOutcome({.state = state}), "");
    }
}

// A thread that could not be made for an exchange is said as such.
TEST(TransportWordsTest, ResourcesThatCouldNotBeHad) {
    // A CreateFailed exchange is captioned as short system resources, while the standard error
    // text names the failed stage and carries the error's message in parentheses.
    SynthesisOutcome outcome{.gaveUp = SynthesisGiveUp::ExchangeFailed,
                             .failedStage = SynthesisStage::Submit,
                             .error = {.kind = HttpError::Kind::CreateFailed,
                                       .message = "no thread could be started for the exchange"}};
    EXPECT_EQ(AnsiTextToUtf8(FailureCaption(outcome)), "语音合成失败：系统资源不足");
    EXPECT_EQ(DescribeFailure(outcome),
              "the submit failed: could not be started (no thread could be started for the "
              "exchange)");
}

}  // namespace
