// dubdesk synthesize with a long script, role lines or subtitles: against the local dubbing
// server in this process (real speech, its catalogue's speakers and tracks) and against a
// scripted service that records every submit. The segment cache lives in a temporary
// XDG_CACHE_HOME. Literals are UTF-8, like a terminal's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "audio/mp3_decoder.h"
#include "cli/synthesize_command.h"
#include "production/production_run.h"
#include "protocol/service_paths.h"
#include "tests/audio/tone_mp3.h"
#include "tests/cli/command_run.h"
#include "tests/support/files.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/scoped_variable.h"

namespace {

namespace fs = std::filesystem;

// The start and end of one SRT cue, in milliseconds.
struct CueTimes {
    long long startMs;
    long long endMs;
};

// Collects every "HH:MM:SS,mmm --> HH:MM:SS,mmm" timing line in order, ignoring cue numbers and
// text. Groups 1 to 4 are the start and 5 to 8 the end; for example, 00:01:02,345 gives 1*60000 +
// 2*1000 + 345 = 62345 ms.
std::vector<CueTimes> SrtTimes(const std::string& srt) {
    // static, so the pattern is compiled once for all calls.
    static const std::regex line(
        R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d))");
    std::vector<CueTimes> times;
    for (auto it = std::sregex_iterator(srt.begin(), srt.end(), line); it != std::sregex_iterator();
         ++it) {
        // Reads the four capture groups from first onward as hours, minutes, seconds and
        // milliseconds.
        const auto ms = [&](int first) {
            return std::stoll((*it)[first]) * 3600000 + std::stoll((*it)[first + 1]) * 60000 +
                   std::stoll((*it)[first + 2]) * 1000 + std::stoll((*it)[first + 3]);
        };
        times.push_back({ms(1), ms(5)});
    }
    return times;
}

// Two labelled role lines (label, full-width colon, text), a blank line and an unlabelled
// paragraph. The second line has a bracketed pause marker between its two sentences. Each of the
// three lines holds two sentences, which the tests count as six cues.
const char* const kThreeRoles =
    "晓雯：大家好，今天我们聊一聊天气。外面正在下雨。\n"
    "子轩：是的，雨下得很大。[1秒]出门要带伞。\n"
    "\n"
    "这是旁白说的话。最后一句！\n";

// Each test gets its own folder, and XDG_CACHE_HOME points inside it so the segment cache starts
// empty. folder_ is declared before cache_, so the folder exists when the variable is set.
class LocalProduction : public LocalServerCommandTest {
  protected:
    // The command adds .mp3 itself: the tests pass "talk" and read "talk.mp3".
    std::string Output(const std::string& name) const { return (folder_.path() / name).string(); }

    TempFolder folder_;
    ScopedVariable cache_{"XDG_CACHE_HOME", (folder_.path() / "cache").string()};
};

TEST_F(LocalProduction, RolesPausesAndBackgroundBecomeOneMp3WithItsSubtitles) {
    const fs::path script = folder_.Write("script.txt", kThreeRoles);
    // Background 401 comes from the local server's catalogue, at volume 2.
    const CommandRun run =
        Synthesize({"-f", script.string(), "-o", Output("talk"), "--background", "401",
                    "--background-volume", "2", "--subtitles", Output("talk.srt")});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string mp3 = ReadFile(Output("talk.mp3"));
    const std::optional<long long> lengthMs = Mp3BytesLengthMs(mp3);
    ASSERT_TRUE(lengthMs.has_value());
    // The length the command reports on stdout must be the decoded length of the written file.
    EXPECT_NE(run.out.find(" " + std::to_string(*lengthMs) + " ms"), std::string::npos) << run.out;
    const std::vector<CueTimes> cues = SrtTimes(ReadFile(Output("talk.srt")));
    ASSERT_EQ(cues.size(), 6u) << ReadFile(Output("talk.srt"));
    // The background is mixed locally and costs no submit.
    EXPECT_EQ(server_->AcceptedSubmits(), 6) << "one job a sentence, none for the background";
    for (std::size_t i = 0; i < cues.size(); ++i) {
        EXPECT_LT(cues[i].startMs, cues[i].endMs) << i;
        EXPECT_LE(cues[i].endMs, *lengthMs) << i;
        if (i > 0) {
            // Consecutive cues are at least 200 ms apart.
            EXPECT_GE(cues[i].startMs, cues[i - 1].endMs + 200) << "a gap before cue " << i;
        }
    }
    // The marker between cue 3 and 4 is a second of silence on top of the gap.
    EXPECT_GE(cues[3].startMs - cues[2].endMs, 1200);
    // The sentence after the pause marker reaches the subtitles.
    EXPECT_NE(ReadFile(Output("talk.srt")).find("出门要带伞。"), std::string::npos);
}

// The same script and options with a new output name finds every segment in the cache and sends
// nothing. Changing one sentence then costs exactly one submit.
TEST_F(LocalProduction, SecondRunAsksForNothingAndAnEditForOneJob) {
    const fs::path script = folder_.Write("script.txt", kThreeRoles);
    const std::vector<std::string> arguments = {"-f", script.string(), "--subtitles",
                                                Output("a.srt")};
    std::vector<std::string> first = arguments;
    first.insert(first.end(), {"-o", Output("a")});
    ASSERT_EQ(Synthesize(first).status, 0);
    // The baseline for the next two runs.
    const int submits = server_->AcceptedSubmits();

    std::vector<std::string> again = arguments;
    again.insert(again.end(), {"-o", Output("b")});
    const CommandRun second = Synthesize(again);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(server_->AcceptedSubmits(), submits);
    EXPECT_NE(second.err.find("6 from the cache"), std::string::npos) << second.err;
    // Cached segments give a byte-identical mp3.
    EXPECT_EQ(ReadFile(Output("a.mp3")), ReadFile(Output("b.mp3")));

    std::string edited = kThreeRoles;
    // Only this sentence changes; the other five keep their cache entries.
    edited.replace(edited.find("最后一句"), std::string("最后一句").size(), "真的是最后一句");
    // The same path is rewritten, so the arguments stay unchanged.
    folder_.Write("script.txt", edited);
    std::vector<std::string> third = arguments;
    third.insert(third.end(), {"-o", Output("c")});
    ASSERT_EQ(Synthesize(third).status, 0);
    EXPECT_EQ(server_->AcceptedSubmits(), submits + 1);
}

TEST_F(LocalProduction, LongTextBecomesOneMp3OfManyJobs) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "这是第" + std::to_string(i) + "句话，用来试一试很长的文本。";
    }
    const CommandRun run =
        Synthesize({"-t", text, "-o", Output("long"), "--segment-chars", "100", "--jobs", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GT(server_->AcceptedSubmits(), 4);
    EXPECT_GT(Mp3BytesLengthMs(ReadFile(Output("long.mp3"))).value_or(0), 40 * 1000);
}

TEST_F(LocalProduction, FailingSegmentEndsItWithItsNumberAndNothingIsWritten) {
    ServerMisbehaviour refuse;
    refuse.refuseSubmit = true;
    // Every submit is refused from now on.
    server_->SetMisbehaviour(refuse);
    // The refusal is a server error, tried again before the production gives up.
    const ScopedSeam backOff(SetRetryDelayMs, 10);
    const fs::path script = folder_.Write("script.txt", kThreeRoles);
    const CommandRun run = Synthesize({"-f", script.string(), "-o", Output("x")});
    // 1 marks a failed production, apart from 2 for a usage error.
    EXPECT_EQ(run.status, 1);
    // The message names the failing segment by a one-digit number, then a quoted piece.
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(no audio: segment \d \(")"))) << run.err;
    EXPECT_FALSE(fs::exists(Output("x.mp3")));
    // Only two entries remain, so no partial or temporary file is left beside the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 2)
        << "the script and the cache folder alone";
}

// Only .txt files are made, whatever the case of the extension (two.TXT), and notes.md isn't even
// counted. Each is written under --output-dir by its stem, with .mp3 and .srt.
TEST_F(LocalProduction, BatchMakesEachScriptOnceAndSummarises) {
    fs::create_directories(folder_.path() / "scripts");
    folder_.Write("scripts/one.txt", "第一篇。很短。");
    folder_.Write("scripts/two.TXT", "晓雯：第二篇。\n子轩：也很短。");
    // This script is expected to be the one failure, reported with its file name in front.
    folder_.Write("scripts/bad.txt",
                  "caf\xE9 cr\xE8"
                  "me\xFF");
    folder_.Write("scripts/notes.md", "不是脚本。");
    const std::vector<std::string> arguments = {"--batch",
                                                "--output-dir",
                                                Output("made"),
                                                "--subtitles-format",
                                                "srt",
                                                "-q",
                                                (folder_.path() / "scripts").string()};

    const CommandRun first = Synthesize(arguments);
    // One failed script makes the batch exit 1, even though others were made.
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_NE(first.err.find("2 made, 0 skipped (already there), 1 failed"), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("bad.txt: dubdesk synthesize: "), std::string::npos) << first.err;
    for (const char* name : {"made/one.mp3", "made/one.srt", "made/two.mp3", "made/two.srt"}) {
        EXPECT_TRUE(fs::exists(folder_.path() / name)) << name;
    }
    EXPECT_FALSE(fs::exists(folder_.path() / "made/notes.mp3"));
    EXPECT_TRUE(Mp3BytesLengthMs(ReadFile(Output("made/two.mp3"))).has_value());

    const int submits = server_->AcceptedSubmits();
    // The second run skips outputs that already exist, fails bad.txt again and sends no submit.
    const CommandRun second = Synthesize(arguments);
    EXPECT_NE(second.err.find("0 made, 2 skipped (already there), 1 failed"), std::string::npos)
        << second.err;
    EXPECT_EQ(server_->AcceptedSubmits(), submits);
}

// A scripted service records every submit: each segment is one job as the window sends it,
// with its role's speaker and without the background, which is mixed once at the end.
class RecordedProduction : public testing::Test {
  protected:
    // The server calls Answer for each request. server_ is declared last, so the members Answer
    // reads are built before it.
    RecordedProduction()
        : server_([this](const RecordedRequest& request) { return Answer(request); }) {}

    // Routes on the path without its query. Speaker and background lists come back as JSON, the
    // track and the download as a tone mp3. A submit is refused while refusedSubmits_ lasts and
    // otherwise gets serial 42. Every result query points to the download, and anything else gets
    // a bare success.
    Reply Answer(const RecordedRequest& request) {
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path.starts_with(kReaderInfoPath)) {
            return {.body = speakers_};
        }
        if (path.starts_with(kBgVoxInfoPath) || path == kCustomBgVoxListPath) {
            // One background, id 5, whose url points back at this server.
            return {.body = R"({"code":200,"data":[{"biId":5,"biName":"古","biVoxurl":")" +
                            server_.Url("/track.mp3") + R"(","x":0}]})"};
        }
        if (path == "/track.mp3" || path == "/download.mp3") {
            return {.headerLines = {"Content-Type: audio/mpeg"},
                    .body = EncodeToneMp3(16000, 1, 16000)};
        }
        // Each refused submit uses up one; once the count reaches 0, submits succeed.
        if (path.ends_with("speechSynth") && refusedSubmits_ > 0) {
            --refusedSubmits_;
            return {.status = refusalStatus_};
        }
        if (path.ends_with("speechSynth")) {
            return {.headerLines = {"Set-Cookie: sid=abc; Path=/"},
                    .body = R"({"code":200,"message":"成功","data":{"serialId":42}})"};
        }
        if (path.ends_with("querySynthResult")) {
            return {.body = R"({"code":200,"data":{"vsriStatus":2,"vsriDownurl":")" +
                            server_.Url("/download.mp3") + R"("}})"};
        }
        return {.body = R"({"code":200,"message":"成功"})"};
    }

    // Keeps the bodies of the submit requests in arrival order, refused ones included, so retries
    // are counted.
    std::vector<std::string> SubmitBodies() const {
        std::vector<std::string> bodies;
        for (const RecordedRequest& request : server_.Requests()) {
            if (request.target.find("speechSynth") != std::string::npos) {
                bodies.push_back(request.body);
            }
        }
        return bodies;
    }

    // The caller's arguments come first, followed by the script in s.txt, the output "out" and
    // this server's origin.
    CommandRun Run(const std::string& script, std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(),
                         {"-f", folder_.Write("s.txt", script).string(), "-o",
                          (folder_.path() / "out").string(), "--service-origin", server_.Url("")});
        return RunCommand(arguments);
    }

    // The next submits answered with this status instead of a job.
    std::atomic<int> refusedSubmits_{0};
    // Used only while refusedSubmits_ is above 0.
    int refusalStatus_ = 503;
    // Two speakers, ids 7 and 8, with different names.
    std::string speakers_ = R"({"code":200,"data":[{"riId":7,"riName":"晓晓","x":0},)"
                            R"({"riId":8,"riName":"云扬","x":0}]})";
    TempFolder folder_;
    ScopedVariable cache_{"XDG_CACHE_HOME", (folder_.path() / "cache").string()};
    // Waits return at once, so polling costs no time.
    const ScopedSeam wait_{SetWaitFunction, [](int) {}};
    RecordingServer server_;
};

// Each role line is one submit with its speaker's readerID and an empty background, even with
// --background 5. The third line's label names no speaker, so it goes into the previous speaker's
// job (id 8), which leaves two bodies.
TEST_F(RecordedProduction, EachRoleLineIsItsSpeakersJobWithoutTheBackground) {
    const CommandRun run =
        Run("晓晓：你好。\n云扬：你好啊。\n注意：这不是角色。", {"--background", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> bodies = SubmitBodies();
    ASSERT_EQ(bodies.size(), 2u);
    int speaker7 = 0;
    int speaker8 = 0;
    for (const std::string& body : bodies) {
        EXPECT_NE(body.find(R"("bgVoxId":"","bgVoxPath":"",)"), std::string::npos) << body;
        speaker7 += body.find(R"("readerID":7,)") != std::string::npos ? 1 : 0;
        speaker8 += body.find(R"("readerID":8,)") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(speaker7, 1);
    EXPECT_EQ(speaker8, 1) << "云扬's line, and the unknown label spoken by the same speaker";
}

TEST_F(RecordedProduction, LabelSeveralSpeakersBearIsRefusedBeforeAnyJob) {
    // Two speakers share one name, so the label is ambiguous.
    speakers_ = R"({"code":200,"data":[{"riId":7,"riName":"晓晓","x":0},)"
                R"({"riId":9,"riName":"晓晓","x":0}]})";
    const CommandRun run = Run("晓晓：你好。\n\n再见。");
    // Refused with 2, the ids listed in the message, before any submit.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("names several speakers (ids 7, 9)"), std::string::npos) << run.err;
    EXPECT_TRUE(SubmitBodies().empty());
}

struct CastCase {
    const char* name;
    std::vector<std::string> cast;  // --cast values
    int status;
    const char* readerId;  // of the one submit, with status 0
    // The empty default is found in any message, so success cases check no text.
    const char* said = "";
};

void PrintTo(const CastCase& c, std::ostream* os) {
    *os << c.name;
}

class CastTest : public RecordedProduction, public testing::WithParamInterface<CastCase> {};

// The speakers: 7 晓晓, 9 晓晓 (the same name) and 8 云扬.
TEST_P(CastTest, SaysWhoSpeaksALabel) {
    // Same as the comment above, with id 9 sharing the name of 7.
    speakers_ = R"({"code":200,"data":[{"riId":7,"riName":"晓晓","x":0},)"
                R"({"riId":9,"riName":"晓晓","x":0},{"riId":8,"riName":"云扬","x":0}]})";
    std::vector<std::string> arguments;
    for (const std::string& entry : GetParam().cast) {
        arguments.insert(arguments.end(), {"--cast", entry});
    }
    // The script's only line uses the first --cast entry's label, the text before '=', or the
    // shared name when there is no cast.
    const std::string line =
        GetParam().cast.empty()
            ? "晓晓：你好。"
            : GetParam().cast.front().substr(0, GetParam().cast.front().find('=')) + "：你好。";
    const CommandRun run = Run(line, arguments);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    const std::vector<std::string> bodies = SubmitBodies();
    if (GetParam().status == 0) {
        ASSERT_EQ(bodies.size(), 1u);
        // The comma after the id keeps 8 from matching a longer number such as 80.
        EXPECT_NE(bodies[0].find(std::string(R"("readerID":)") + GetParam().readerId + ","),
                  std::string::npos)
            << bodies[0];
    } else {
        EXPECT_TRUE(bodies.empty());
    }
}

// A --cast label=speaker entry names the speaker by id or by name. A shared name alone is
// ambiguous, the later entry for a label wins, and a name no speaker has is refused with 2.
INSTANTIATE_TEST_SUITE_P(
    Casts, CastTest,
    testing::Values(CastCase{"SharedNameRefused", {}, 2, "", "say which with --cast"},
                    CastCase{"SharedNameByItsId", {"晓晓=9"}, 0, "9"},
                    CastCase{"AliasByName", {"旁白=云扬"}, 0, "8"},
                    CastCase{"LaterEntryWins", {"旁白=晓晓", "旁白=8"}, 0, "8"},
                    CastCase{"NobodyOfThatName", {"旁白=无名氏"}, 2, "", "no speaker has that"}),
    [](const testing::TestParamInfo<CastCase>& info) { return info.param.name; });

TEST_F(RecordedProduction, OneShortTextStaysOneJobWithItsBackground) {
    // Unlike role lines, a single short text keeps the background in its one job.
    const CommandRun run = Run("你好。", {"--background", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> bodies = SubmitBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find(R"("bgVoxId":"5",)"), std::string::npos) << bodies[0];
}

// An overloaded service answers 503: those segments are tried again after a back-off (tens of
// milliseconds here) and the production completes; a status that says the request is wrong ends
// it at once.
struct RetryCase {
    const char* name;
    int status;
    // How many submits are answered with status before they succeed.
    int refused;
    int exitStatus;
    int submits;  // on the wire in all, when it completes
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class RetriedProduction : public RecordedProduction,
                          public testing::WithParamInterface<RetryCase> {};

TEST_P(RetriedProduction, PassingFailuresAreTriedAgain) {
    // Set before Run, so the first submits are refused.
    refusalStatus_ = GetParam().status;
    refusedSubmits_ = GetParam().refused;
    // The back-off is cut to 10 ms.
    const ScopedSeam backOff(SetRetryDelayMs, 10);
    // With --subtitles the three sentences go as three submits, as the expected counts of 3 plus
    // the refusals show.
    const CommandRun run =
        Run("第一句。第二句。第三句。", {"--subtitles", (folder_.path() / "s.srt").string()});
    EXPECT_EQ(run.status, GetParam().exitStatus) << run.err;
    if (run.status == 0) {
        // Each refusal costs one extra submit: 3 + 4 = 7 for Overloaded and 3 + 2 = 5 for
        // TooManyRequests.
        EXPECT_EQ(static_cast<int>(SubmitBodies().size()), GetParam().submits) << run.err;
    } else {
        EXPECT_NE(run.err.find("HTTP status " + std::to_string(GetParam().status)),
                  std::string::npos)
            << run.err;
        // Each of three segments is sent at most six times: a first try and five retries.
        EXPECT_LE(static_cast<int>(SubmitBodies().size()), 3 * 6) << "five retries at most";
        EXPECT_FALSE(fs::exists(folder_.path() / "out.mp3"));
    }
}

// NeverBetter's 1000 refusals outlast the retries and end with 1. BadRequest has only one refusal
// scripted, yet 400 still ends the run.
INSTANTIATE_TEST_SUITE_P(Statuses, RetriedProduction,
                         testing::Values(RetryCase{"Overloaded", 503, 4, 0, 3 + 4},
                                         RetryCase{"TooManyRequests", 429, 2, 0, 3 + 2},
                                         RetryCase{"NeverBetter", 503, 1000, 1, 0},
                                         RetryCase{"BadRequest", 400, 1, 1, 0}),
                         [](const testing::TestParamInfo<RetryCase>& info) {
                             // The case name becomes the test name's suffix.
                             return info.param.name;
                         });

}  // namespace
