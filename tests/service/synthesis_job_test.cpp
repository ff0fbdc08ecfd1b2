// The synthesis job seen from the service's side: every request it makes, in order, with the
// waits between them. Literals are UTF-8; the job's texts are converted to code page 936.

#include "service/synthesis_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http/body_limits.h"
#include "tests/service/fake_service.h"
#include "tests/service/job_parameters.h"
#include "tests/service/virtual_time.h"
#include "text/code_page.h"

namespace {

// Names each generated test after its case.
struct CaseName {
    // gtest accepts only letters, digits and underscores in test names, so every case name is
    // written in that form.
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

using testing::ElementsAre;
using testing::ElementsAreArray;

// Converts each listed text field from UTF-8 to code page 936, as the window hands them over. The
// parameters are taken by value and the converted copy is returned.
SynthesisParameters InAnsi(SynthesisParameters p) {
    for (std::string* text : {&p.content, &p.readerId, &p.backgroundPath, &p.backgroundId, &p.speed,
                              &p.readerVolume, &p.backgroundVolume, &p.pitch, &p.clientAddress}) {
        *text = Utf8TextToAnsi(*text);
    }
    return p;
}

// The request line target and whether a Cookie line came with it.
struct Seen {
    std::string method;
    std::string target;
    // nullopt when the request had no Cookie line at all, which PrintTo shows as "(none)", unlike
    // an empty line.
    std::optional<std::string> cookie;

    // The defaulted comparison lets EXPECT_EQ and ElementsAre compare whole requests, and PrintTo
    // makes a mismatch readable.
    bool operator==(const Seen&) const = default;
    friend void PrintTo(const Seen& s, std::ostream* os) {
        *os << s.method << " " << s.target << " cookie=" << s.cookie.value_or("(none)");
    }
};

// Reduces each recorded request to its method, target and Cookie header, keeping the order in
// which the service received them.
std::vector<Seen> Summary(const std::vector<RecordedRequest>& requests) {
    std::vector<Seen> seen;
    for (const RecordedRequest& request : requests) {
        seen.push_back({request.method, request.target, request.Header("Cookie")});
    }
    return seen;
}

// The job's timetable in milliseconds: five 100 ms waits around the follow-ups, 1000 before the
// first result request, then 2000 before each further one. Callers pass at least one result
// request. For 3 the list is 100 five times, then 1000, 2000, 2000: eight waits.
std::vector<int> ExpectedWaits(int resultRequests) {
    std::vector<int> waits = {100, 100, 100, 100, 100, 1000};
    waits.insert(waits.end(), resultRequests - 1, 2000);
    return waits;
}

// The submit body expected for DefaultWindowSettings. TRACK marks where the fake service's track
// address goes, because that address is only known at run time. ttsContent holds the content
// percent-encoded.
const std::string kDefaultWindowBodyTemplate =
    R"({"bgVoxId":"7","bgVoxPath":"TRACK","readerID":3,"duration":"","isStatistics":1,)"
    R"("openId":"","speed":50,"title":"","ttsContent":"%E4%BD%A0%E5%A5%BD%20world",)"
    R"("unionId":"","volume":-5,"way":2,"readerVolume":10,"pitch":50,"bgVoxType":1,)"
    R"("ipAddress":"10.0.0.1"})";

class SynthesisJob : public testing::Test {
  protected:
    // The clock is given a way to count the requests sent so far, so every recorded wait can carry
    // that count.
    SynthesisJob() : time_([this] { return service_.RequestCount(); }) {}

    // The settings the window gives by default, with a background track chosen (UTF-8).
    SynthesisParameters DefaultWindowSettings() const {
        // Reader 3, track id 7 and the fake service's own track address. The levels this sets
        // appear in the submit body as speed 50, readerVolume 10 and volume -5.
        SynthesisParameters parameters =
            JobAtWindowLevels("你好 world", "3", service_.TrackUrl(), "7");
        // A dotted address, so it is sent as given rather than replaced by a random one.
        parameters.clientAddress = "10.0.0.1";
        return parameters;
    }

    // Runs a job with these settings, converted to code page 936 as the window gives them.
    std::string Run(const SynthesisParameters& parameters) {
        // The outcome lands in outcome_ for the test to inspect. The result is the downloaded
        // bytes, or empty when the job gave up.
        return RunSynthesisJob(InAnsi(parameters), {.outcome = &outcome_});
    }

    // Takes the first request aimed at the submit path, whether or not track requests came before
    // it. With none, it records a failure and returns an empty body so the caller's checks still
    // run.
    std::string SubmitBody() const {
        for (const RecordedRequest& request : service_.Requests()) {
            if (request.target.starts_with(kSubmitPath)) {
                return request.body;
            }
        }
        ADD_FAILURE() << "no submit request";
        return {};
    }

    // Answers and records every request the job makes; the script set with SetScript decides each
    // reply.
    FakeService service_;
    // Records each wait the job asks for, with the request count at that moment; Waits() and
    // Timeline() read it back.
    VirtualTime time_;
    // Where Run and the tests tell the job to report how it ended.
    SynthesisOutcome outcome_;
};

TEST_F(SynthesisJob, FullJobWithBackgroundTrack) {
    std::vector<std::pair<SynthesisStage, int>> progress;
    std::string audio = RunSynthesisJob(
        InAnsi(DefaultWindowSettings()),
        {.progress = [&](SynthesisStage stage, int n) { progress.emplace_back(stage, n); },
         .outcome = &outcome_});

    // The download's bytes come back unchanged as the job's result.
    EXPECT_EQ(audio, "ID3\x04 audio bytes");
    // T= holds a timestamp from the virtual clock, and it changes only at some requests. The
    // submit carries t0. The first follow-up pair carries t1, taken after 100 ms. Every later
    // request up to the last result poll carries t2, taken after 300 ms, even though further waits
    // keep passing.
    const std::string t0 = VirtualTime::TimestampAfter(0);
    const std::string t1 = VirtualTime::TimestampAfter(100);
    const std::string t2 = VirtualTime::TimestampAfter(300);
    // The cookie sent from the first follow-up on. The track and download requests carry none.
    const std::string jar = "sid=abc";
    const std::string result = "/pc/api/synVox/querySynthResult?serialId=42&T=" + t2;
    std::vector<RecordedRequest> requests = service_.Requests();
    std::vector<Seen> seen = Summary(requests);
    // Two track requests, the submit, five follow-ups, three result polls and the download: 12 in
    // all.
    ASSERT_EQ(seen.size(), 12u);
    // The track address redirects to the .mp3, which is requested in turn.
    EXPECT_EQ(seen[0], (Seen{"GET", "/track/1", std::nullopt}));
    EXPECT_EQ(seen[1], (Seen{"GET", "/track/1.mp3", std::nullopt}));
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].target, "/pc/api/synVox/speechSynth?T=" + t0);
    // The jar is empty on the first request of a job: nothing or an empty Cookie line.
    EXPECT_EQ(seen[2].cookie.value_or(""), "");
    EXPECT_EQ(seen[3],
              (Seen{"GET", "/pc/api/synVox/queryProcess?serialId=42&type=2&T=" + t1, jar}));
    EXPECT_EQ(seen[4],
              (Seen{"GET", "/pc/api/synVox/querySynthTingResult?serialId=42&T=" + t1, jar}));
    EXPECT_EQ(seen[5],
              (Seen{"GET", "/pc/api/synVox/queryProcess?serialId=42&type=2&T=" + t2, jar}));
    EXPECT_EQ(seen[6],
              (Seen{"GET", "/pc/api/synVox/querySynthTingResult?serialId=42&T=" + t2, jar}));
    EXPECT_EQ(seen[7], (Seen{"GET", "/pc/api/synVox/recordExport?serialId=42&T=" + t2, jar}));
    EXPECT_EQ(seen[8], (Seen{"GET", result, jar}));
    EXPECT_EQ(seen[9], (Seen{"GET", result, jar}));
    EXPECT_EQ(seen[10], (Seen{"GET", result, jar}));
    EXPECT_EQ(seen[11], (Seen{"GET", "/download/42.mp3", std::nullopt}));
    // Every request except the submit, index 2, has an empty body.
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
        EXPECT_EQ(requests[i].body, "") << i;
    }

    std::string body = kDefaultWindowBodyTemplate;
    // TRACK is five characters long; it is replaced by the actual track address.
    body.replace(body.find("TRACK"), 5, service_.TrackUrl());
    EXPECT_EQ(requests[2].body, body);

    // Each wait with the number of requests made before it.
    EXPECT_THAT(time_.Timeline(),
                ElementsAre(RecordedWait{100, 3}, RecordedWait{100, 4}, RecordedWait{100, 5},
                            RecordedWait{100, 6}, RecordedWait{100, 7}, RecordedWait{1000, 8},
                            RecordedWait{2000, 9}, RecordedWait{2000, 10}));

    using S = SynthesisStage;
    // One BackgroundTrack report covers both track requests. FollowUp reports 0 for each of the
    // five follow-ups. ResultPoll numbers its requests from 1, and Download comes last.
    EXPECT_THAT(progress, ElementsAre(std::pair(S::BackgroundTrack, 0), std::pair(S::Submit, 0),
                                      std::pair(S::FollowUp, 0), std::pair(S::FollowUp, 0),
                                      std::pair(S::FollowUp, 0), std::pair(S::FollowUp, 0),
                                      std::pair(S::FollowUp, 0), std::pair(S::ResultPoll, 1),
                                      std::pair(S::ResultPoll, 2), std::pair(S::ResultPoll, 3),
                                      std::pair(S::Download, 0)));
    EXPECT_EQ(outcome_.gaveUp, SynthesisGiveUp::None);
    // The serial is the serialId from the submit answer, the same 42 that every query and the
    // download path carry.
    EXPECT_EQ(outcome_.serial, "42");
    EXPECT_EQ(outcome_.resultRequests, 3);
    EXPECT_EQ(outcome_.downloadUrl, service_.DownloadUrl());
    EXPECT_EQ(outcome_.downloadStatus, 200);
}

TEST_F(SynthesisJob, SubmitCarriesTheSynthesisHeaderLines) {
    Run(DefaultWindowSettings());
    const std::string origin = "http://" + service_.HostPort();
    std::vector<std::string> lines;
    const std::vector<RecordedRequest> requests = service_.Requests();
    // requests.at(2) is the submit. The expected list lacks the block's Connection line and the
    // space after "Authorization:", so it follows the lines as the fake service records them, not
    // as the block spells them.
    for (const std::string& line : requests.at(2).headerLines) {
        // Added by the transport from the body and the jar, not part of the block.
        if (!line.starts_with("Content-Length:") && !line.starts_with("Cookie:")) {
            lines.push_back(line);
        }
    }
    EXPECT_THAT(lines, ElementsAre("Host: " + service_.HostPort(),
                                   "Accept: application/json, text/plain, */*", "Origin: " + origin,
                                   "Authorization:",
                                   "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
                                   "AppleWebKit/537.36 (KHTML, like Gecko) "
                                   "Chrome/71.0.3578.80 Safari/537.36",
                                   "Content-Type: application/json;charset=UTF-8",
                                   "Referer: " + origin + "/", "Accept-Language: zh-CN,zh;q=0.9"));
}

TEST_F(SynthesisJob, EmptySettingsFillTheDefaults) {
    // Every field is empty, so the submit body shows each default the job fills in.
    Run({});
    std::smatch match;
    std::string body = SubmitBody();
    // A random client address is three numbers from 1 to 255 joined by colons, so it is matched
    // rather than predicted.
    ASSERT_TRUE(
        std::regex_search(body, match, std::regex(R"re("ipAddress":"(\d+):(\d+):(\d+)"})re")));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_GE(std::stoi(match[i]), 1);
        EXPECT_LE(std::stoi(match[i]), 255);
    }
    // The defaults are readerID 8, speed 60, volume and readerVolume 0 and pitch 50. The bgVox
    // fields and ttsContent stay empty.
    EXPECT_EQ(body, R"({"bgVoxId":"","bgVoxPath":"","readerID":8,"duration":"","isStatistics":1,)"
                    R"("openId":"","speed":60,"title":"","ttsContent":"","unionId":"","volume":0,)"
                    R"("way":2,"readerVolume":0,"pitch":50,"bgVoxType":1,"ipAddress":")" +
                        match[1].str() + ":" + match[2].str() + ":" + match[3].str() + R"("})");
    // Pins the template's length, so a change to the template shows up here as well as in the body
    // checks.
    EXPECT_EQ(std::string(SynthesisBodyTemplate).size(), 276u);
}

TEST_F(SynthesisJob, PlaceholdersInsertedEarlierAreFilledLaterButNeverTwice) {
    // The {pitch} placed in readerId is replaced by the pitch text. The {pitch}{volume} that this
    // replacement brings in stays as it is, as does the same text in the pitch field itself.
    SynthesisParameters parameters = DefaultWindowSettings();
    parameters.readerId = "{pitch}";
    parameters.pitch = "{pitch}{volume}";
    // Content is percent-encoded, so its braces arrive as %7B and %7D and never form a
    // placeholder.
    parameters.content = "{speed}";
    Run(parameters);
    std::string body = SubmitBody();
    EXPECT_THAT(body, testing::HasSubstr(R"("readerID":{pitch}{volume},)"));
    EXPECT_THAT(body, testing::HasSubstr(R"("pitch":{pitch}{volume},)"));
    EXPECT_THAT(body, testing::HasSubstr(R"("ttsContent":"%7Bspeed%7D",)"));
}

struct BodyCase {
    const char* name;
    std::function<void(SynthesisParameters&)> change;  // applied to the default window settings
    // A UTF-8 fragment that the submit body must contain once it is converted to code page 936.
    std::string expected;
};

// Prints just the name, so gtest shows the case name rather than the struct's raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class SubmitBodyHolds : public SynthesisJob, public testing::WithParamInterface<BodyCase> {};

TEST_P(SubmitBodyHolds, Fragment) {
    // The service refuses, so each case ends right after the submit.
    service_.SetScript({.submit = {.body = R"({"message":"失败"})"}});
    SynthesisParameters parameters = DefaultWindowSettings();
    // Each case changes only what it tests, starting from the default window settings.
    GetParam().change(parameters);
    Run(parameters);
    // The fragment is converted the same way as the settings, so full-width digits are compared in
    // code page 936.
    EXPECT_THAT(SubmitBody(), testing::HasSubstr(Utf8TextToAnsi(GetParam().expected)));
}

// Speed below 40 becomes 60, with a tolerance: 39.99999999 counts as 40 and is kept as written,
// while 39.9999999 does not. The number is read from the leading digits, full-width ones too, and
// the text sent is the original, so 41x stays 41x. The background id and path go together: with
// either one empty, both are sent empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitBodyHolds,
    testing::Values(
        BodyCase{"SpeedBelowFortyBecomesSixty", [](auto& p) { p.speed = "30"; }, R"("speed":60,)"},
        BodyCase{"SpeedFortyStays", [](auto& p) { p.speed = "40"; }, R"("speed":40,)"},
        BodyCase{"SpeedWithinTheToleranceStays", [](auto& p) { p.speed = "39.99999999"; },
                 R"("speed":39.99999999,)"},
        BodyCase{"SpeedJustOutsideTheToleranceBecomesSixty",
                 [](auto& p) { p.speed = "39.9999999"; }, R"("speed":60,)"},
        BodyCase{"SpeedWithoutANumberBecomesSixty", [](auto& p) { p.speed = "abc"; },
                 R"("speed":60,)"},
        BodyCase{"SpeedInFullWidthDigitsIsReadAndKept", [](auto& p) { p.speed = "４５"; },
                 R"("speed":４５,)"},
        BodyCase{"SpeedInFullWidthBelowFortyBecomesSixty", [](auto& p) { p.speed = "３９"; },
                 R"("speed":60,)"},
        BodyCase{"SpeedIsReadByItsLeadingNumber", [](auto& p) { p.speed = "41x"; },
                 R"("speed":41x,)"},
        BodyCase{"NonEmptyVolumesAndPitchStayAsTheyAre",
                 [](auto& p) {
                     // Unlike speed, these are not read as numbers; even a leading space or a
                     // non-number is kept. The background volume goes to the "volume" key.
                     p.readerVolume = "-5";
                     p.backgroundVolume = " 0";
                     p.pitch = "x";
                 },
                 R"("volume": 0,"way":2,"readerVolume":-5,"pitch":x,)"},
        BodyCase{"ContentIsPercentEncodedAsUtf8", [](auto& p) { p.content = "a b\"{pitch}\n"; },
                 R"("ttsContent":"a%20b%22%7Bpitch%7D%0A",)"},
        BodyCase{"TrackWithoutIdSendsNeither", [](auto& p) { p.backgroundId.clear(); },
                 R"({"bgVoxId":"","bgVoxPath":"",)"},
        BodyCase{"IdWithoutTrackSendsNeither", [](auto& p) { p.backgroundPath.clear(); },
                 R"({"bgVoxId":"","bgVoxPath":"",)"}),
    CaseName());

TEST_F(SynthesisJob, ClientAddressWithoutDotIsReplacedByARandomOne) {
    // The submit is refused, so each run stops after it and the last recorded request is that
    // run's submit.
    service_.SetScript({.submit = {.body = R"({"message":"失败"})"}});
    // $ anchors the match at the body's end, where ipAddress is the last key.
    const std::regex random(R"re("ipAddress":"\d{1,3}:\d{1,3}:\d{1,3}"\}$)re");
    // Both an empty address and a name without a dot are replaced.
    for (const char* address : {"", "localhost"}) {
        SynthesisParameters parameters = DefaultWindowSettings();
        parameters.clientAddress = address;
        Run(parameters);
        EXPECT_TRUE(std::regex_search(service_.Requests().back().body, random))
            << service_.Requests().back().body;
    }
}

TEST_F(SynthesisJob, TrackWithoutIdIsStillRequested) {
    SynthesisParameters parameters = DefaultWindowSettings();
    // The id is cleared but the track path is kept: the track is still fetched, yet the submit
    // sends neither value.
    parameters.backgroundId.clear();
    Run(parameters);
    std::vector<RecordedRequest> requests = service_.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/track/1");
    EXPECT_EQ(requests[1].target, "/track/1.mp3");
    EXPECT_THAT(requests[2].body, testing::StartsWith(R"({"bgVoxId":"","bgVoxPath":"",)"));
}

TEST_F(SynthesisJob, TrackAnsweringWithoutLocationIsNotFollowed) {
    // With busyResults 0 the first result answer is ready. The track answers without a Location
    // line, so the job goes straight on to the submit.
    service_.SetScript({.busyResults = 0, .track = {.headerLines = {"X-Note: no redirect"}}});
    EXPECT_FALSE(Run(DefaultWindowSettings()).empty());
    std::vector<Seen> seen = Summary(service_.Requests());
    // One track request, the submit, five follow-ups, one result poll and the download: 9.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0].target, "/track/1");
    EXPECT_EQ(seen[1].method, "POST");
}

// The track's address may answer with the track itself: it is held to a track's limit, not to a
// JSON answer's, or its redirect would be lost.
TEST_F(SynthesisJob, TrackAnswerLargerThanAJsonAnswerIsStillFollowed) {
    // A 302 whose body is one byte over kJsonAnswerLimit; the redirect to /track/1.mp3 must still
    // be taken.
    service_.SetScript(
        {.busyResults = 0,
         .track = {
             .status = 302, .reason = "Found", .body = std::string(kJsonAnswerLimit + 1, 't')}});
    EXPECT_FALSE(Run(DefaultWindowSettings()).empty());
    std::vector<RecordedRequest> requests = service_.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/track/1");
    EXPECT_EQ(requests[1].target, "/track/1.mp3");
}

TEST_F(SynthesisJob, SerialIsTakenVerbatimUpToTheBrace) {
    // serialId is followed by another key, and everything from its value up to the closing brace
    // is taken as the serial, comma and quotes included.
    service_.SetScript({.submit = {.body = R"({"message":"成功","data":{"serialId":42,"x":1}})"},
                        .busyResults = 0});
    Run(DefaultWindowSettings());
    std::vector<RecordedRequest> requests = service_.Requests();
    ASSERT_GE(requests.size(), 4u);
    // The first follow-up carries that text as it is in its query, unescaped.
    EXPECT_EQ(requests[3].target, "/pc/api/synVox/queryProcess?serialId=42,\"x\":1&type=2&T=" +
                                      VirtualTime::TimestampAfter(100));
}

class PollsUntilReady : public SynthesisJob, public testing::WithParamInterface<int> {};

TEST_P(PollsUntilReady, ThenDownloads) {
    const int busy = GetParam();
    // busy not-ready answers come before the ready one.
    service_.SetScript({.busyResults = busy});
    EXPECT_EQ(Run(DefaultWindowSettings()), "ID3\x04 audio bytes");
    std::vector<RecordedRequest> requests = service_.Requests();
    // Two track requests, the submit, five follow-ups, busy + 1 result polls and the download.
    ASSERT_EQ(requests.size(), 2u + 6u + busy + 1u + 1u);
    EXPECT_EQ(requests.back().target, "/download/42.mp3");
    EXPECT_EQ(time_.Waits(), ExpectedWaits(busy + 1));
    EXPECT_EQ(outcome_.resultRequests, busy + 1);
}

// Up to 20 busy answers, which is 21 result requests, the most the job makes before it stops
// polling.
INSTANTIATE_TEST_SUITE_P(BusyAnswers, PollsUntilReady, testing::Values(0, 1, 5, 20),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Busy" + std::to_string(info.param);
                         });

TEST_F(SynthesisJob, BusyForeverStillDownloadsFromTheLastAnswer) {
    // ":-1" anywhere, even inside another value, means "not ready".
    service_.SetScript({.result = [](int, const std::string& url) {
        // Every answer carries a download address, but its "take:-1" name still marks it as not
        // ready.
        return Reply{.body = R"({"data":{"vsriDownurl":")" + url + R"(","vsriName":"take:-1"}})"};
    }});
    // After the 21st result request still says not ready, the job takes the download address from
    // that last answer instead of giving up.
    EXPECT_EQ(Run(DefaultWindowSettings()), "ID3\x04 audio bytes");
    std::vector<RecordedRequest> requests = service_.Requests();
    // 21 result requests, the limit, then the download.
    ASSERT_EQ(requests.size(), 2u + 6u + 20u + 1u + 1u);
    EXPECT_EQ(requests.back().target, "/download/42.mp3");
    EXPECT_EQ(time_.Waits(), ExpectedWaits(21));
}

TEST_F(SynthesisJob, CookiesAreNotKeptBetweenJobs) {
    Run(DefaultWindowSettings());
    const std::size_t firstJob = service_.RequestCount();
    // The second job's submit is refused, so that job adds only the two track requests and the
    // submit.
    service_.SetScript({.submit = {.body = R"({"message":"失败"})"}});
    Run(DefaultWindowSettings());
    std::vector<RecordedRequest> requests = service_.Requests();
    ASSERT_EQ(requests.size(), firstJob + 3);
    EXPECT_EQ(requests.back().target.substr(0, std::strlen(kSubmitPath)), kSubmitPath);
    // The second job's submit carries nothing from the first job's jar.
    EXPECT_EQ(requests.back().Header("Cookie").value_or(""), "");
}

struct GiveUpCase {
    const char* name;
    ServiceScript script;
    std::size_t requests;  // all of them, the two track requests included
    // The waits expected, in milliseconds, in order.
    std::vector<int> waits;
    // How the outcome should say the job ended.
    SynthesisGiveUp reason;
    // The exchange blamed, when one is.
    SynthesisStage stage = SynthesisStage::None;
    // Which result request failed, counted from 1; it stays 0 outside result polling.
    int resultRequest = 0;
    // The HTTP status of the failed exchange, or 0 when there is none.
    int status = 0;
    HttpError::Kind error = HttpError::Kind::None;
    // What the service said, as the outcome carries it (converted to UTF-8 here).
    std::string message = "";
};

void PrintTo(const GiveUpCase& c, std::ostream* os) {
    *os << c.name;
}

class GivesUp : public SynthesisJob, public testing::WithParamInterface<GiveUpCase> {};

TEST_P(GivesUp, WithEmptyResultAndNoFurtherRequest) {
    service_.SetScript(GetParam().script);
    // Every give-up returns empty bytes.
    EXPECT_EQ(Run(DefaultWindowSettings()), "");
    // The request count shows that nothing was sent after the give-up.
    EXPECT_EQ(service_.RequestCount(), GetParam().requests);
    EXPECT_EQ(time_.Waits(), GetParam().waits);
    EXPECT_EQ(outcome_.gaveUp, GetParam().reason);
    EXPECT_EQ(outcome_.failedStage, GetParam().stage);
    EXPECT_EQ(outcome_.failedRequest, GetParam().resultRequest);
    EXPECT_EQ(outcome_.failedStatus, GetParam().status);
    EXPECT_EQ(outcome_.error.kind, GetParam().error);
    // The outcome holds the message in code page 936; it is converted back here for comparison.
    EXPECT_EQ(AnsiTextToUtf8(outcome_.serviceMessage), GetParam().message);
}

// A bare 500 with no body. Its parameters match a result script, so it can stand in for one.
Reply EmptyFailure(int, const std::string&) {
    return {.status = 500, .reason = "Error"};
}

// A request count of 3 means both track requests and the submit; 2 + 6 + n adds the five
// follow-ups and n result requests; a trailing + 1 is the download. Stage, request and status are
// set only when an exchange failed on its status or in transport. Answers the job reads and then
// rejects leave these fields at their defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, GivesUp,
    testing::Values(
        GiveUpCase{"NoSuccessText",
                   {.submit = {.body = R"({"code":500,"message":"失败","serialId":1})"}},
                   3,
                   {},
                   SynthesisGiveUp::NoSuccess,
                   SynthesisStage::None,
                   0,
                   0,
                   HttpError::Kind::None,
                   "失败"},
        // Escapes undone (a character code page 936 has not becomes "?"); a message that comes
        // with an error status is kept too.
        GiveUpCase{"SubmitRefusedWithAnEscapedMessage",
                   {.submit = {.status = 400,
                               .reason = "Bad Request",
                               .body = R"({"code":400,"message":"文本\"过长\"\u002c\ud83d\ude00",)"
                                       R"("data":null})"}},
                   3,
                   {},
                   SynthesisGiveUp::HttpStatus,
                   SynthesisStage::Submit,
                   0,
                   400,
                   HttpError::Kind::None,
                   "文本\"过长\",?"},
        GiveUpCase{"SuccessWithoutSerial",
                   {.submit = {.body = R"({"code":200,"message":"成功","data":{}})"}},
                   3,
                   {},
                   SynthesisGiveUp::EmptySerial},
        GiveUpCase{"EmptySerial",
                   {.submit = {.body = R"({"message":"成功","data":{"serialId":}})"}},
                   3,
                   {},
                   SynthesisGiveUp::EmptySerial},
        GiveUpCase{"SubmitFails",
                   {.submit = {.status = 500, .reason = "Error"}},
                   3,
                   {},
                   SynthesisGiveUp::HttpStatus,
                   SynthesisStage::Submit,
                   0,
                   500},
        GiveUpCase{"SubmitNotUnderstood",
                   {.submit = {.body = "<html>maintenance</html>"}},
                   3,
                   {},
                   SynthesisGiveUp::NoSuccess},
        GiveUpCase{
            "SubmitTooLarge",
            {.submit = {.headerLines = {"Content-Length: 999999999"}, .stallAfterBodyBytes = 0}},
            3,
            {},
            SynthesisGiveUp::ExchangeFailed,
            SynthesisStage::Submit,
            0,
            0,
            HttpError::Kind::TooLarge},
        // JSON answers are held to their own limit, far below a download's.
        GiveUpCase{
            "SubmitAboveTheJsonLimit",
            {.submit = {.headerLines = {"Content-Length: " + std::to_string(kJsonAnswerLimit + 1)},
                        .stallAfterBodyBytes = 0}},
            3,
            {},
            SynthesisGiveUp::ExchangeFailed,
            SynthesisStage::Submit,
            0,
            0,
            HttpError::Kind::TooLarge},
        GiveUpCase{"ResultAboveTheJsonLimit",
                   {.result =
                        [](int, const std::string&) {
                            // Announces one byte over the JSON limit and sends no body. The job
                            // must refuse on the header alone, or it would wait forever.
                            return Reply{.headerLines = {"Content-Length: " +
                                                         std::to_string(kJsonAnswerLimit + 1)},
                                         .stallAfterBodyBytes = 0};
                        }},
                   2 + 6 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::ExchangeFailed,
                   SynthesisStage::ResultPoll,
                   1,
                   0,
                   HttpError::Kind::TooLarge},
        GiveUpCase{"BusyForever",
                   {.result = [](int, const std::string&) { return BusyResult(); }},
                   2 + 6 + 21,
                   ExpectedWaits(21),
                   SynthesisGiveUp::NeverReady},
        GiveUpCase{
            "EmptyDownloadAddress",
            {.result = [](int n,
                          const std::string&) { return n < 2 ? BusyResult() : ReadyResult(""); }},
            2 + 6 + 2,
            ExpectedWaits(2),
            SynthesisGiveUp::NoDownloadAddress},
        GiveUpCase{"ResultRequestFailsWhileBusy",
                   {.result =
                        [](int n, const std::string&) {
                            // The first answer is busy and the second a bare 500, so the failure
                            // is blamed on result request 2.
                            return n < 2 ? BusyResult() : EmptyFailure(n, "");
                        }},
                   2 + 6 + 2,
                   ExpectedWaits(2),
                   SynthesisGiveUp::HttpStatus,
                   SynthesisStage::ResultPoll,
                   2,
                   500},
        GiveUpCase{"SessionRejectedWithForbidden",
                   {.result =
                        [](int, const std::string&) {
                            // A 403 status counts as an HTTP status failure, unlike a 403 code
                            // inside a 200 answer.
                            return Reply{.status = 403, .reason = "Forbidden", .body = "{}"};
                        }},
                   2 + 6 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::HttpStatus,
                   SynthesisStage::ResultPoll,
                   1,
                   403},
        GiveUpCase{"ResultAnswerEmpty",
                   {.result = [](int, const std::string&) { return Reply{}; }},
                   2 + 6 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::NoResult},
        GiveUpCase{"ResultAnswerSaysLoggedOut",
                   {.result =
                        [](int, const std::string&) {
                            // The status is 200, but the body's code 403 is read as a rejected
                            // session, and the service's message is kept.
                            return Reply{.body = R"({"code":403,"message":"login expired"})"};
                        }},
                   2 + 6 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::SessionRejected,
                   SynthesisStage::None,
                   0,
                   0,
                   HttpError::Kind::None,
                   "login expired"},
        // A synthesis that failed is no expired session.
        GiveUpCase{"ResultSaysTheSynthesisFailed",
                   {.result =
                        [](int, const std::string&) {
                            // A code 500 in the body with a message gives NoResult, and the
                            // message is kept.
                            return Reply{.body = R"({"code":500,"message":"语音合成失败",)"
                                                 R"("data":{"status":2}})"};
                        }},
                   2 + 6 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::NoResult,
                   SynthesisStage::None,
                   0,
                   0,
                   HttpError::Kind::None,
                   "语音合成失败"},
        GiveUpCase{"DownloadShorterThanItsContentLength",
                   {.busyResults = 0,
                    .download = {.headerLines = {"Content-Length: 1000", "Connection: close"},
                                 .body = std::string(10, 'x')}},
                   2 + 6 + 1 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::Incomplete},
        GiveUpCase{"DownloadNotFound",
                   {.busyResults = 0,
                    .download = {.status = 404, .reason = "Not Found", .body = "<html>gone"}},
                   2 + 6 + 1 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::HttpStatus,
                   SynthesisStage::Download,
                   0,
                   404},
        GiveUpCase{"DownloadNotFoundSaysWhy",
                   {.busyResults = 0,
                    .download = {.status = 404,
                                 .reason = "Not Found",
                                 .body = R"({"code":404,"message":"文件不存在"})"}},
                   2 + 6 + 1 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::HttpStatus,
                   SynthesisStage::Download,
                   0,
                   404,
                   HttpError::Kind::None,
                   "文件不存在"},
        GiveUpCase{"DownloadEmpty",
                   {.busyResults = 0, .download = {.body = ""}},
                   2 + 6 + 1 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::NoAudio},
        GiveUpCase{"DownloadTooLarge",
                   {.busyResults = 0,
                    .download = {.headerLines = {"Content-Length: 999999999999"},
                                 .stallAfterBodyBytes = 0}},
                   2 + 6 + 1 + 1,
                   ExpectedWaits(1),
                   SynthesisGiveUp::ExchangeFailed,
                   SynthesisStage::Download,
                   0,
                   0,
                   HttpError::Kind::TooLarge}),
    CaseName());

}  // namespace

namespace {

struct VerdictCase {
    const char* name;
    // What the checkAudio callback returns for the download.
    DownloadVerdict verdict;
    SynthesisGiveUp reason;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadVerdictTest : public SynthesisJob, public testing::WithParamInterface<VerdictCase> {};

// The caller's judgement of the bytes ends the job; the byte form hands the bytes to it.
TEST_P(DownloadVerdictTest, RefusesWhatTheCallerFoundWanting) {
    // The download is an HTML page, so only the caller's check can refuse it.
    service_.SetScript({.busyResults = 0, .download = {.body = "<html>error</html>"}});
    std::string seen;
    const std::string audio =
        RunSynthesisJob(InAnsi(DefaultWindowSettings()),
                        {.outcome = &outcome_, .checkAudio = [&](const std::string& bytes) {
                             // Keeps what the check was given, which is the whole download.
                             seen = bytes;
                             return GetParam().verdict;
                         }});
    // Either verdict makes the job return empty bytes.
    EXPECT_EQ(audio, "");
    EXPECT_EQ(seen, "<html>error</html>");
    EXPECT_EQ(outcome_.gaveUp, GetParam().reason);
    // 18 bytes, the length of the HTML page.
    EXPECT_EQ(outcome_.downloadBytes, 18);
    // expectedBytes is copied from the verdict: 36 for Incomplete, and the verdict's own default
    // for NotAudio.
    EXPECT_EQ(outcome_.expectedBytes, GetParam().verdict.expectedBytes);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, DownloadVerdictTest,
                         testing::Values(VerdictCase{"NotAudio",
                                                     {.kind = DownloadVerdict::Kind::NotAudio},
                                                     SynthesisGiveUp::NotAudio},
                                         VerdictCase{"Incomplete",
                                                     {.kind = DownloadVerdict::Kind::Incomplete,
                                                      .expectedBytes = 36},
                                                     SynthesisGiveUp::Incomplete}),
                         CaseName());

TEST_F(SynthesisJob, DownloadShorterThanItsContentLengthSaysHowMuchCame) {
    // Content-Length announces 1000 bytes, but only 10 come before the connection closes.
    service_.SetScript({.busyResults = 0,
                        .download = {.headerLines = {"Content-Length: 1000", "Connection: close"},
                                     .body = std::string(10, 'x')}});
    EXPECT_EQ(Run(DefaultWindowSettings()), "");
    EXPECT_EQ(outcome_.gaveUp, SynthesisGiveUp::Incomplete);
    // Both the byte count received and the count announced are kept.
    EXPECT_EQ(outcome_.downloadBytes, 10);
    EXPECT_EQ(outcome_.expectedBytes, 1000);
}

// The part of a request the clock does not change: its method, cookie and target up to "T=".
std::vector<Seen> Untimed(std::vector<Seen> seen) {
    for (Seen& request : seen) {
        // find returns npos when there is no T=, and substr then keeps the whole target, as for
        // the track and download addresses.
        request.target = request.target.substr(0, request.target.find("T="));
    }
    return seen;
}

// The streaming form asks exactly what the byte form asks, on the same timetable, and hands the
// download to the sink piece by piece.
TEST_F(SynthesisJob, StreamingFormSendsTheSameAndWritesTheDownloadToTheSink) {
    // 300000 bytes, enough to arrive in more than one piece.
    const std::string download(300000, 'a');
    service_.SetScript({.busyResults = 0, .download = {.body = download}});
    // The byte form runs first and serves as the reference.
    EXPECT_EQ(Run(DefaultWindowSettings()), download);
    const std::size_t firstJob = service_.RequestCount();
    const std::size_t firstWaits = time_.Waits().size();

    std::string written;
    int pieces = 0;
    // The sink's write takes each piece and returns whether it was stored. check gives the verdict
    // on the download and takes no bytes.
    const bool audio = RunSynthesisJob(InAnsi(DefaultWindowSettings()),
                                       {.write =
                                            [&](std::string_view piece) {
                                                written += piece;
                                                ++pieces;
                                                return true;
                                            },
                                        .check = [] { return DownloadVerdict{}; }},
                                       {.outcome = &outcome_});
    EXPECT_TRUE(audio);
    EXPECT_EQ(written, download);
    // More than one piece shows that the download is passed on as it arrives, not as one buffer.
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(outcome_.downloadBytes, static_cast<long long>(download.size()));
    const std::vector<Seen> seen = Untimed(Summary(service_.Requests()));
    // Both jobs made the same number of requests; once T= is cut off, the second job's list equals
    // the first's.
    ASSERT_EQ(seen.size(), 2 * firstJob);
    EXPECT_EQ(std::vector<Seen>(seen.begin() + static_cast<long>(firstJob), seen.end()),
              std::vector<Seen>(seen.begin(), seen.begin() + static_cast<long>(firstJob)));
    const std::vector<int> waits = time_.Waits();
    // The second job's waits equal the first job's, one by one.
    EXPECT_EQ(std::vector<int>(waits.begin() + static_cast<long>(firstWaits), waits.end()),
              std::vector<int>(waits.begin(), waits.begin() + static_cast<long>(firstWaits)));
}

TEST_F(SynthesisJob, SinkThatCannotStoreEndsTheJob) {
    service_.SetScript({.busyResults = 0, .download = {.body = std::string(100000, 'a')}});
    bool checked = false;
    // A sink that refuses every piece ends the job as NotStored before the check is ever asked.
    EXPECT_FALSE(RunSynthesisJob(InAnsi(DefaultWindowSettings()),
                                 {.write = [](std::string_view) { return false; },
                                  .check =
                                      [&] {
                                          checked = true;
                                          return DownloadVerdict{};
                                      }},
                                 {.outcome = &outcome_}));
    EXPECT_EQ(outcome_.gaveUp, SynthesisGiveUp::NotStored);
    EXPECT_FALSE(checked);
}

// An error page is no audio: it stays out of the sink, and what it says is kept.
TEST_F(SynthesisJob, ErrorPageOfTheDownloadStaysOutOfTheSink) {
    // A 410 whose body is a JSON message.
    service_.SetScript(
        {.busyResults = 0,
         .download = {
             .status = 410, .reason = "Gone", .body = R"({"code":410,"message":"文件已过期"})"}});
    std::string written;
    EXPECT_FALSE(RunSynthesisJob(InAnsi(DefaultWindowSettings()),
                                 {.write =
                                      [&](std::string_view piece) {
                                          written += piece;
                                          return true;
                                      },
                                  .check = [] { return DownloadVerdict{}; }},
                                 {.outcome = &outcome_}));
    // Nothing of the error page reached the sink.
    EXPECT_EQ(written, "");
    EXPECT_EQ(outcome_.gaveUp, SynthesisGiveUp::HttpStatus);
    EXPECT_EQ(outcome_.failedStatus, 410);
    EXPECT_EQ(AnsiTextToUtf8(outcome_.serviceMessage), "文件已过期");
}

// Cancelling at any wait sends nothing more: the job ends as Cancelled right there.
class CancelledJob : public SynthesisJob, public testing::WithParamInterface<int> {};

TEST_P(CancelledJob, SendsNothingAfterTheCancel) {
    // The cancel is raised from the progress callback once this many requests have been made.
    const std::size_t cancelAfterRequests = static_cast<std::size_t>(GetParam());
    std::atomic<bool> cancel{false};
    std::size_t requestsAtCancel = 0;
    const std::string audio =
        RunSynthesisJob(InAnsi(DefaultWindowSettings()),
                        {.progress =
                             [&](SynthesisStage, int) {
                                 // Progress is reported before the request of each step, so a
                                 // cancel raised here must stop the request that would follow.
                                 if (!cancel && service_.RequestCount() >= cancelAfterRequests) {
                                     cancel = true;
                                     requestsAtCancel = service_.RequestCount();
                                 }
                             },
                         .outcome = &outcome_,
                         .cancel = &cancel});
    EXPECT_EQ(audio, "");
    EXPECT_EQ(outcome_.gaveUp, SynthesisGiveUp::Cancelled);
    // The count is the same as when the cancel was raised, so nothing went out after it.
    EXPECT_EQ(service_.RequestCount(), requestsAtCancel);
}

// Before the submit, before a follow-up, before a result request and before the download.
INSTANTIATE_TEST_SUITE_P(Points, CancelledJob, testing::Values(2, 4, 8, 10));

TEST_F(SynthesisJob, CancelDuringAHungExchangeEndsItAtOnce) {
    // The submit never answers, so the job is stuck inside that exchange when the cancel comes 200
    // ms later.
    service_.SetScript({.submit = {.neverAnswer = true}});
    std::atomic<bool> cancel{false};
    std::chrono::steady_clock::time_point raised;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // raised is written before cancel is set and is read only after join, so the main thread
        // sees the stored time.
        raised = std::chrono::steady_clock::now();
        cancel = true;
    });
    EXPECT_EQ(
        RunSynthesisJob(InAnsi(DefaultWindowSettings()), {.outcome = &outcome_, .cancel = &cancel}),
        "");
    // Taken before join, so the time measured is how long the job took to return after the cancel.
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_EQ(outcome_.gaveUp, SynthesisGiveUp::Cancelled);
    // From the cancel, not from the start: the hung exchange ends within tens of milliseconds.
    EXPECT_LT(returned - raised, std::chrono::seconds(1));
}

}  // namespace
