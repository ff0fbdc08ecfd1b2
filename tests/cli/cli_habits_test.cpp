// dubdesk synthesize with the habits of a Unix tool: text from standard input or as arguments,
// the MP3 to standard output, short options and --quiet, speakers and tracks by name, the
// service options on either side of the subcommand, JSON listings. In-process against the
// local dubbing server and a recording server; the program itself for a real pipe. Literals
// here are UTF-8, like a terminal's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "audio/mp3_decoder.h"
#include "cli/program_command_line.h"
#include "cli/synthesize_command.h"
#include "protocol/service_paths.h"
#include "server/dubbing_server.h"
#include "service/catalogue.h"
#include "service/service_api.h"
#include "service/waiting.h"
#include "tests/audio/tone_mp3.h"
#include "tests/cli/command_run.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"
#include "text/code_page.h"

namespace {

namespace fs = std::filesystem;
using Action = SynthesizeCommandLine::Action;

// Reads the file as raw bytes, so the tests can compare MP3 data and exact standard-error text
// without any translation.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What the parser makes of a command line: the text's source, the output, and the refusal.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    // Cases that leave this at its default show the rule: without a pipe, NoTextFromATerminal is
    // refused instead of reading standard input.
    StandardStreams streams = {};
    std::optional<std::string> text = {};
    // Expected to be "-" when the text comes from standard input, whether a lone dash names it or
    // a pipe implies it.
    std::optional<std::string> textFile = {};
    std::string output = "";
    bool quiet = false;
    std::string refusal = "";  // a piece of it; empty: accepted
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class SynthesizeArguments : public testing::TestWithParam<ParseCase> {};

TEST_P(SynthesizeArguments, GiveTheTextItsSourceAndTheOutput) {
    const ParseCase& c = GetParam();
    const SynthesizeCommandLine line = ParseSynthesizeCommandLine(c.arguments, c.streams);
    // A refusal case checks only the action and that the error holds the given piece. The options
    // of a refused line are not compared, hence the return.
    if (!c.refusal.empty()) {
        EXPECT_EQ(line.action, Action::Refuse);
        EXPECT_NE(line.error.find(c.refusal), std::string::npos) << line.error;
        return;
    }
    ASSERT_EQ(line.action, Action::Synthesize) << line.error;
    EXPECT_EQ(line.options.text, c.text);
    EXPECT_EQ(line.options.textFile, c.textFile);
    EXPECT_EQ(line.options.output, c.output);
    EXPECT_EQ(line.options.quiet, c.quiet);
}

// Neither stream is a terminal, as in a shell pipeline. Under this, a command line with no text
// reads standard input, and "-o -" is allowed.
constexpr StandardStreams kPiped{.inputIsTerminal = false, .outputIsTerminal = false};

// The last argument names each test after its case, so case names must stay valid identifiers. The
// cases cover several rules: words may sit between options and are joined in order, "-tx" means
// "-t x", and "--" makes later dashes part of the text.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SynthesizeArguments,
    testing::Values(
        ParseCase{.name = "WordsAreTheTextJoinedByBlanks",
                  .arguments = {"-o", "a", "你好", "世界"},
                  .text = "你好 世界",
                  .output = "a"},
        ParseCase{.name = "WordsAroundOptions",
                  .arguments = {"你好", "-q", "-o", "a", "世界"},
                  .text = "你好 世界",
                  .output = "a",
                  .quiet = true},
        ParseCase{.name = "DoubleDashEndsTheOptions",
                  .arguments = {"-o", "a", "--", "-5度", "--quiet"},
                  .text = "-5度 --quiet",
                  .output = "a"},
        ParseCase{.name = "DashAloneIsStandardInput",
                  .arguments = {"-o", "a", "-"},
                  .textFile = "-",
                  .output = "a"},
        ParseCase{.name = "NoTextFromAPipe",
                  .arguments = {"-o", "a"},
                  .streams = kPiped,
                  .textFile = "-",
                  .output = "a"},
        ParseCase{.name = "NoTextFromATerminal",
                  .arguments = {"-o", "a"},
                  .refusal = "no text: give --text TEXT or --text-file FILE, the text itself, or "
                             "pipe it in"},
        ParseCase{.name = "GivenTextWinsOverAPipe",
                  .arguments = {"-o", "a", "-t", "x"},
                  .streams = kPiped,
                  .text = "x",
                  .output = "a"},
        ParseCase{.name = "ShortOptionsWithAttachedValues",
                  .arguments = {"-tx", "-ohello.mp3", "-q"},
                  .text = "x",
                  .output = "hello.mp3",
                  .quiet = true},
        ParseCase{.name = "ShortTextFile",
                  .arguments = {"-f", "in.txt", "--output=-"},
                  .streams = kPiped,
                  .textFile = "in.txt",
                  .output = "-"},
        ParseCase{.name = "StandardOutputNeverATerminal",
                  .arguments = {"-t", "x", "-o", "-"},
                  .streams = {.inputIsTerminal = true, .outputIsTerminal = true},
                  .refusal = "would write MP3 bytes to a terminal"},
        ParseCase{.name = "StandardOutputCannotBePlayed",
                  .arguments = {"-t", "x", "-o", "-", "--play"},
                  .refusal = "--play needs a file"},
        ParseCase{.name = "WordsAndTextOption",
                  .arguments = {"-t", "x", "-o", "a", "y"},
                  .refusal = "unexpected argument y: the text is given by --text"},
        ParseCase{.name = "JsonWithoutAList",
                  .arguments = {"-t", "x", "-o", "a", "--json"},
                  .refusal = "--json goes"},
        ParseCase{.name = "JsonOfBothLists",
                  .arguments = {"--list-speakers", "--list-backgrounds", "--json"},
                  .refusal = "one catalogue at a time"},
        ParseCase{.name = "ShortFlagWithAValue",
                  .arguments = {"-t", "x", "-o", "a", "-qq"},
                  .refusal = "unknown option -qq"},
        ParseCase{.name = "ShortOptionMissingItsValue",
                  .arguments = {"-t", "x", "-o"},
                  .refusal = "option -o needs a value"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The service options count the same before and after the word synthesize; after it, they win.
TEST(ServiceOptionsAroundTheSubcommand, AreReadOnEitherSide) {
    // Service options before the subcommand reach ParseSynthesizeCommandLine through
    // subcommandArguments, since that parser sees nothing else.
    const CommandLine before =
        ParseCommandLine({"--service-origin", "http://127.0.0.1:1", "--catalogue-token=t1",
                          "synthesize", "-o", "a", "你好"});
    ASSERT_EQ(before.action, CommandLine::Action::Synthesize) << before.error;
    const SynthesizeCommandLine first = ParseSynthesizeCommandLine(before.subcommandArguments);
    ASSERT_EQ(first.action, Action::Synthesize) << first.error;
    EXPECT_EQ(first.options.serviceOrigin, "http://127.0.0.1:1");
    EXPECT_EQ(first.options.catalogueToken, "t1");
    EXPECT_EQ(first.options.text, "你好");

    // With the origin given on both sides, the one after synthesize (port 2) is the one kept.
    const CommandLine both =
        ParseCommandLine({"--service-origin", "http://127.0.0.1:1", "synthesize",
                          "--service-origin", "http://127.0.0.1:2", "-o", "a", "你好"});
    ASSERT_EQ(both.action, CommandLine::Action::Synthesize) << both.error;
    EXPECT_EQ(ParseSynthesizeCommandLine(both.subcommandArguments).options.serviceOrigin,
              "http://127.0.0.1:2");

    // Each of these is refused before the subcommand: an origin that is no URL, and options such
    // as --force or --help.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--service-origin", "nope", "synthesize"},
          std::vector<std::string>{"--force", "synthesize"},
          std::vector<std::string>{"--help", "synthesize"}}) {
        EXPECT_EQ(ParseCommandLine(refused).action, CommandLine::Action::Refuse) << refused[0];
    }
}

// Whole jobs against the local dubbing server in this process.
class HabitsAgainstServer : public LocalServerCommandTest {
  protected:
    // A fresh folder per test, removed when the fixture goes, so emptiness checks see only this
    // test's files.
    TempFolder folder_;
};

TEST_F(HabitsAgainstServer, TextFromAPipeOrAsWordsBecomesAnMp3File) {
    const fs::path piped = folder_.path() / "piped.mp3";
    // The second and third arguments put the text on standard input and mark both streams as
    // piped, the case in which the text is read from the pipe.
    const CommandRun fromPipe = Synthesize({"-o", piped.string()}, "你好。\n", kPiped);
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
    EXPECT_TRUE(Mp3BytesLengthMs(ReadFile(piped)).has_value());

    const fs::path worded = folder_.path() / "worded.mp3";
    const CommandRun fromWords = Synthesize({"-o", worded.string(), "你好。", "再见。"});
    ASSERT_EQ(fromWords.status, 0) << fromWords.err;
    const std::optional<long long> wordedMs = Mp3BytesLengthMs(ReadFile(worded));
    ASSERT_TRUE(wordedMs.has_value());
    // Two sentences must make a longer clip than one, which shows the words were joined and not
    // cut to the first.
    EXPECT_GT(*wordedMs, *Mp3BytesLengthMs(ReadFile(piped))) << "both words were spoken";

    const CommandRun emptyPipe = Synthesize({"-o", (folder_.path() / "none").string()}, "", kPiped);
    EXPECT_EQ(emptyPipe.status, kExitUsage);
    EXPECT_NE(emptyPipe.err.find("the text is empty"), std::string::npos) << emptyPipe.err;
    // Only two submits arrive: the empty text is refused before anything is sent to the server.
    EXPECT_EQ(server_->AcceptedSubmits(), 2);
}

TEST_F(HabitsAgainstServer, DashOutputWritesOnlyTheMp3ToStandardOutput) {
    const CommandRun run = Synthesize({"-t", "你好", "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<long long> lengthMs = Mp3BytesLengthMs(run.out);
    ASSERT_TRUE(lengthMs.has_value()) << "standard output holds the MP3 and nothing else";
    EXPECT_GT(*lengthMs, 200);
    // Standard error reports the same byte count as standard output received, and the same length
    // in ms that decoding those bytes gives.
    EXPECT_NE(run.err.find("standard output: " + std::to_string(run.out.size()) + " bytes, " +
                           std::to_string(*lengthMs) + " ms"),
              std::string::npos)
        << run.err;
    // Writing to "-" creates no file in the test folder, and none named after the dash in the
    // working directory.
    EXPECT_TRUE(fs::is_empty(folder_.path()));
    EXPECT_FALSE(fs::exists("-.mp3"));
}

TEST_F(HabitsAgainstServer, QuietLeavesOnlyTheResult) {
    const fs::path target = folder_.path() / "q.mp3";
    const CommandRun quiet = Synthesize({"-q", "-t", "你好", "-o", target.string()});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    // With -q, the one line left names the target, followed by ": ".
    EXPECT_TRUE(quiet.out.starts_with(target.string() + ": ")) << quiet.out;

    const CommandRun toPipe = Synthesize({"--quiet", "-t", "你好", "-o", "-"});
    ASSERT_EQ(toPipe.status, 0) << toPipe.err;
    EXPECT_EQ(toPipe.err, "");
    EXPECT_TRUE(Mp3BytesLengthMs(toPipe.out).has_value());

    // Complaints still come.
    const CommandRun refused = Synthesize({"-q", "-t", "你好", "-o", target.string()});
    EXPECT_EQ(refused.status, kExitUsage);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
}

TEST_F(HabitsAgainstServer, JsonListsMatchTheCatalogue) {
    // Points the in-process catalogue calls at the local server for this test's scope.
    const ScopedSeam origin(SetServiceOrigin, server_->Origin());
    std::vector<SpeakerRecord> speakers;
    FetchSpeakerCategory(speakers, 3);
    ASSERT_FALSE(speakers.empty());

    // The voice type is given by its name, which the listing resolves to category 3, the one
    // fetched above.
    const CommandRun run = Synthesize({"--list-speakers", "--json", "--voice-type", "方言"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json listed = nlohmann::json::parse(run.out);
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), speakers.size()) << run.out;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        // The catalogue's strings are in the code page, while the JSON carries UTF-8, so each is
        // converted before comparing.
        EXPECT_EQ(listed[i].at("id"), AnsiTextToUtf8(speakers[i].id));
        EXPECT_EQ(listed[i].at("name"), AnsiTextToUtf8(speakers[i].name));
        EXPECT_EQ(listed[i].at("voiceType"), 3);
        EXPECT_EQ(listed[i].at("typeName"), "方言");
        EXPECT_EQ(listed[i].at("sample"), AnsiTextToUtf8(speakers[i].voxUrl));
    }

    const CommandRun tracks = Synthesize({"--list-backgrounds", "--json"});
    ASSERT_EQ(tracks.status, 0) << tracks.err;
    const nlohmann::json listedTracks = nlohmann::json::parse(tracks.out);
    ASSERT_FALSE(listedTracks.empty());
    for (const nlohmann::json& track : listedTracks) {
        // Track URLs point at the local server, and every listed background type is at least 1.
        EXPECT_TRUE(track.at("track").get<std::string>().starts_with(server_->Origin()))
            << track.dump();
        EXPECT_GE(track.at("backgroundType").get<int>(), 1);
    }
}

// A service whose catalogue has two speakers named 晓晓 (id 8 in voice type 2, id 7 in every
// other), one 云扬 listed in every voice type under the same id, and tracks 古 and 雨 in
// background types 2 and 3. Every submit is refused, so what the job asked for can be read.
class ByName : public testing::Test {
  protected:
    // The handler reads server_ through this. It runs only for requests, which come after
    // construction, and server_ is declared first among the members.
    ByName()
        : server_([this](const RecordedRequest& request) {
              // The query is cut off so the list paths match whatever parameters the command adds.
              const std::string path = request.target.substr(0, request.target.find('?'));
              if (path.starts_with(kReaderInfoPath)) {
                  // Voice type 2 is the service's list 12.
                  const bool second = path.ends_with("/12");
                  return Reply{.body =
                                   std::string(R"({"data":[{"riId":)") + (second ? "8" : "7") +
                                   R"(,"riName":"晓晓","x":0},{"riId":9,"riName":"云扬","x":0}]})"};
              }
              // Background types 2 and 3 are the service's lists 4 and 9.
              if (path == std::string(kBgVoxInfoPath) + "4") {
                  return Reply{.body = R"({"data":[{"biId":5,"biName":"古","biVoxurl":")" +
                                       server_.Url("/5.mp3") + R"(","x":0}]})"};
              }
              if (path == std::string(kBgVoxInfoPath) + "9") {
                  return Reply{.body = R"({"data":[{"biId":6,"biName":"雨","biVoxurl":")" +
                                       server_.Url("/6.mp3") + R"(","x":0}]})"};
              }
              // Every other catalogue path gets an empty list, so only the lists above hold names.
              if (!path.starts_with(kSynVoxPath)) {
                  return Reply{.body = R"({"data":[]})"};
              }
              // Submits fail with 503 after the server has recorded their bodies, so the chosen
              // ids can be read back.
              return Reply{.status = 503};
          }) {}

    // The submit's body, empty when nothing was submitted.
    std::string SubmitBody() const {
        // Returns the first submit's body. A run that stopped before submitting gives an empty
        // string.
        for (const RecordedRequest& request : server_.Requests()) {
            if (request.target.starts_with("/pc/api/synVox/speechSynth")) {
                return request.body;
            }
        }
        return {};
    }

    RecordingServer server_;
    TempFolder folder_;
    // Makes any waiting the command does return at once, so the failing submits do not slow the
    // test.
    const ScopedSeam wait_{SetWaitFunction, [](int) {}};
    // The command sets it from its option: put back what was before.
    const ScopedSeam origin_{SetServiceOrigin, ""};
};

struct NameCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string expected;  // a piece of the submit body (status 1) or of the complaint
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ChosenByName : public ByName, public testing::WithParamInterface<NameCase> {};

TEST_P(ChosenByName, PicksTheOneItNamesOrSaysWhyNot) {
    std::vector<std::string> arguments = GetParam().arguments;
    // The text, output and origin are the same in every case, so each case gives only the options
    // that choose a speaker or track.
    arguments.insert(arguments.end(), {"-t", "你好", "-o", (folder_.path() / "x").string(),
                                       "--service-origin", server_.Url("")});
    const CommandRun run = RunCommand(arguments);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    // A job that reached the submit failed only at the server, so its body shows which id was
    // sent. Any other status must explain the refusal and send nothing.
    if (GetParam().status == kExitNoAudio) {
        EXPECT_NE(SubmitBody().find(GetParam().expected), std::string::npos) << SubmitBody();
    } else {
        EXPECT_NE(run.err.find(GetParam().expected), std::string::npos) << run.err;
        EXPECT_EQ(SubmitBody(), "") << "nothing is submitted";
    }
    // Neither a failed nor a refused job leaves an output file behind.
    EXPECT_TRUE(fs::is_empty(folder_.path()));
}

// 云扬 is one speaker despite being listed in every type, because its id is the same everywhere. 晓晓
// matches ids 7 and 8 unless a voice type narrows it, so the complaint lists both with their
// types.
INSTANTIATE_TEST_SUITE_P(
    Names, ChosenByName,
    testing::Values(
        NameCase{"SpeakerListedInEveryTypeIsOne", {"--speaker", "云扬"}, 1, R"("readerID":9,)"},
        NameCase{"NameInTheGivenTypeOnly",
                 {"--voice-type", "2", "--speaker", "晓晓"},
                 1,
                 R"("readerID":8,)"},
        NameCase{"IdStillWorks", {"--speaker", "7"}, 1, R"("readerID":7,)"},
        NameCase{"TrackByName",
                 {"--background", "雨"},
                 1,
                 R"("bgVoxId":"6","bgVoxPath":"http://127.0.0.1:)"},
        NameCase{"AmbiguousSpeakerListsTheMatches",
                 {"--speaker", "晓晓"},
                 kExitUsage,
                 "speakers share the name \"晓晓\": 7 (voice type 1 推荐), 8 (voice type 2 中文); "
                 "give the id instead"},
        NameCase{"UnknownName",
                 {"--background", "雪"},
                 kExitUsage,
                 "unknown background track \"雪\"; 'dubdesk synthesize --list-backgrounds'"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// Names with what JSON must escape reach a script's parser unchanged; bytes that are no
// character arrive as U+FFFD rather than as invalid JSON.
TEST(JsonListing, EscapesWhatTheServiceSends) {
    // Holds a backslash, a tab, two control bytes, a Chinese character and U+2028, all of which a
    // JSON writer must escape or carry exactly.
    const std::string awkward = "a\\b\t\x01 \x7F 云\u2028";
    RecordingServer server([&](const RecordedRequest& request) {
        if (request.target.find("/readerInfo/1") != std::string::npos) {
            return Reply{.body = R"({"data":[{"riId":7,"riName":")" + awkward +
                                 R"(","riVoxurl":"http://127.0.0.1/s?a=1&b=2","x":0}]})"};
        }
        return Reply{.body = R"({"data":[]})"};
    });
    const ScopedSeam origin(SetServiceOrigin, "");  // the command sets it from its option
    const CommandRun run = RunCommand(
        {"--list-speakers", "--json", "--voice-type", "1", "--service-origin", server.Url("")});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json listed = nlohmann::json::parse(run.out);
    ASSERT_EQ(listed.size(), 1U) << run.out;
    // The expected name has gone through the code page and back, as the service's text does, so
    // only what survives that round trip is compared.
    EXPECT_EQ(listed[0].at("name"), AnsiTextToUtf8(Utf8TextToAnsi(awkward)));
    EXPECT_EQ(listed[0].at("id"), "7");
    EXPECT_EQ(listed[0].at("sample"), "http://127.0.0.1/s?a=1&b=2");
    // A raw tab in the output would mean the name was written unescaped.
    EXPECT_EQ(run.out.find('\t'), std::string::npos) << "control characters are escaped";
}

TEST(JsonListing, AnEmptyListIsStillJson) {
    RecordingServer server([](const RecordedRequest&) { return Reply{.body = R"({"data":[]})"}; });
    const ScopedSeam origin(SetServiceOrigin, "");  // the command sets it from its option
    const CommandRun run = RunCommand({"--list-backgrounds", "--json", "--background-type", "4",
                                       "--service-origin", server.Url("")});
    // An empty catalogue ends with the no-audio status but still prints "[]", so a script's parser
    // gets valid JSON.
    EXPECT_EQ(run.status, kExitNoAudio);
    EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::array());
    EXPECT_NE(run.err.find("listed no background tracks"), std::string::npos) << run.err;
}

// The program itself in a shell pipeline: the text piped in, the service options before the
// subcommand, the MP3 piped out, nothing on standard error with -q.
TEST(ProgramInAPipeline, ReadsTheTextFromAPipeAndWritesTheMp3ToOne) {
    // The real program runs as a child process against this server, started on a free port.
    DubbingServer server(ServerOptions{.quiet = true, .misbehaviour = {}});
    ASSERT_GT(server.Start(), 0);
    TempFolder folder;
    const fs::path out = folder.path() / "out.mp3";
    const fs::path err = folder.path() / "err.txt";
    const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    const fs::path statusFile = folder.path() / "status";
    // The braces capture the program's own exit status in a file, since a pipeline's status is its
    // last command's (cat). XDG_CONFIG_HOME points configuration lookups at the empty temp folder.
    const std::string command =
        "printf '你好。' | { env XDG_CONFIG_HOME=" + quoted(folder.path().string()) +
        " " DUBDESK_EXECUTABLE " --service-origin " + server.Origin() + " synthesize -q -o - 2> " +
        quoted(err.string()) + "; echo $? > " + quoted(statusFile.string()) + "; } | cat > " +
        quoted(out.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Stopped before counting submits, so the count is final.
    server.Stop();
    EXPECT_EQ(ReadFile(statusFile), "0\n") << ReadFile(err);
    EXPECT_EQ(ReadFile(err), "");
    const std::optional<long long> lengthMs = Mp3BytesLengthMs(ReadFile(out));
    ASSERT_TRUE(lengthMs.has_value()) << ReadFile(out).size() << " bytes";
    EXPECT_GT(*lengthMs, 200);
    EXPECT_EQ(server.AcceptedSubmits(), 1);
}

// Standard output that cannot take the MP3: the system's reason, or nothing at all when the
// reader has taken what it wanted and gone; exit status 3 either way, never a death by SIGPIPE.
struct StandardOutputCase {
    const char* name;
    const char* text;
    const char* redirection;  // the shell's, of the program's standard output
    std::string complaint;    // on standard error; empty: nothing at all
};

void PrintTo(const StandardOutputCase& c, std::ostream* os) {
    *os << c.name;
}

class StandardOutputThatFails : public testing::TestWithParam<StandardOutputCase> {};

TEST_P(StandardOutputThatFails, EndsWithStatusThreeAndTheReason) {
    DubbingServer server(ServerOptions{.quiet = true, .misbehaviour = {}});
    ASSERT_GT(server.Start(), 0);
    TempFolder folder;
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    const fs::path err = folder.path() / "err.txt";
    const fs::path statusFile = folder.path() / "status";
    const fs::path taken = folder.path() / "taken";
    std::string redirection = GetParam().redirection;
    // TAKEN is replaced by the quoted path of the file that receives what head kept.
    if (const std::size_t at = redirection.find("TAKEN"); at != std::string::npos) {
        redirection.replace(at, 5, quoted(taken));
    }
    // The text is passed as an argument, so standard input plays no part. The echo keeps the
    // group's status 0, so only the status file reports failure.
    const std::string command = "{ env XDG_CONFIG_HOME=" + quoted(folder.path()) +
                                " " DUBDESK_EXECUTABLE " synthesize -q -o - --service-origin " +
                                server.Origin() + " '" + GetParam().text + "' 2> " + quoted(err) +
                                "; echo $? > " + quoted(statusFile) + "; } " + redirection;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    server.Stop();

    EXPECT_EQ(ReadFile(statusFile), "3\n") << ReadFile(err);
    if (GetParam().complaint.empty()) {
        EXPECT_EQ(ReadFile(err), "");
        // head kept exactly 100 bytes, so the program had written before its reader left, and it
        // still exits 3 without a message.
        EXPECT_EQ(ReadFile(taken).size(), 100u);
    } else {
        EXPECT_EQ(ReadFile(err),
                  "dubdesk synthesize: the MP3 could not be written to standard "
                  "output: " +
                      GetParam().complaint + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StandardOutputThatFails,
    testing::Values(StandardOutputCase{"FullDevice", "你好", "> /dev/full",
                                       "No space left on device"},
                    StandardOutputCase{"ClosedDescriptor", "你好", ">&-", "Bad file descriptor"},
                    // Nine seconds of pause make an MP3 larger than a pipe holds, so the program is
                    // still writing when head has gone.
                    StandardOutputCase{"ReaderGoneEarly", "你好。[3秒][3秒][3秒]再见。",
                                       "| head -c 100 > TAKEN", ""}),
    [](const testing::TestParamInfo<StandardOutputCase>& info) { return info.param.name; });

}  // namespace

namespace {

// What the completion offers for the words typed so far, the last one being completed. line is
// the line as typed, when bash splits it into other words than those between the blanks.
std::vector<std::string> Completions(const std::vector<std::string>& words, std::string line = {}) {
    TempFolder folder;
    std::string array;
    std::string joined;
    for (const std::string& word : words) {
        array += " '" + word + "'";
        // The address comparison leaves out the blank before the first word.
        joined += (&word == &words.front() ? "" : " ") + word;
    }
    if (line.empty()) {
        line = joined;
    }
    // The script sources the completion and fills COMP_WORDS, COMP_CWORD (the last word's index),
    // COMP_LINE and COMP_POINT (the cursor at the line's end). It then calls _dubdesk and prints
    // COMPREPLY one entry per line.
    const fs::path script = folder.Write(
        "complete.sh", "source '" DUBDESK_COMPLETION "'\nCOMP_WORDS=(" + array +
                           ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\nCOMP_LINE='" +
                           line + "'\nCOMP_POINT=" + std::to_string(line.size()) +
                           "\n_dubdesk\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const fs::path listed = folder.path() / "listed";
    EXPECT_EQ(std::system(("bash '" + script.string() + "' > '" + listed.string() + "'").c_str()),
              0);
    std::vector<std::string> offered;
    std::istringstream lines(ReadFile(listed));
    // With nothing offered, printf still prints one empty line, which is dropped here so the
    // result is an empty list.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            offered.push_back(line);
        }
    }
    // Sorted so the comparisons do not depend on the order the completion offers.
    std::ranges::sort(offered);
    return offered;
}

TEST(BashCompletion, OffersOptionsValuesAndTheServicesIds) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(Completions({"dubdesk", "syn"}), Words{"synthesize"});
    EXPECT_EQ(Completions({"dubdesk", "synthesize", "--sp"}), (Words{"--speaker", "--speed"}));
    // Pitch values complete to the fixed choices 0 to 4.
    EXPECT_EQ(Completions({"dubdesk", "synthesize", "--pitch", ""}),
              (Words{"0", "1", "2", "3", "4"}));
    // A service option before the subcommand does not stop the subcommand's options from
    // completing.
    EXPECT_EQ(Completions({"dubdesk", "--service-origin", "x", "synthesize", "--li"}),
              (Words{"--list-backgrounds", "--list-speakers"}));

    // Ids from the service the command line names, asked through the program itself.
    DubbingServer server(ServerOptions{.quiet = true, .misbehaviour = {}});
    ASSERT_GT(server.Start(), 0);
    std::vector<SpeakerRecord> speakers;
    {
        const ScopedSeam origin(SetServiceOrigin, server.Origin());
        // Speakers from categories 1 to 5 together form the expected set.
        for (int category = 1; category <= 5; ++category) {
            std::vector<SpeakerRecord> records;
            FetchSpeakerCategory(records, category);
            speakers.insert(speakers.end(), records.begin(), records.end());
        }
    }
    Words ids;
    for (const SpeakerRecord& speaker : speakers) {
        ids.push_back(AnsiTextToUtf8(speaker.id));
    }
    // The same id can appear in several categories, so duplicates collapse before comparing with
    // the sorted completions.
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ASSERT_FALSE(ids.empty());
    // The first word is the real program, so the completion can run it to ask the named service
    // for its ids.
    EXPECT_EQ(Completions({DUBDESK_EXECUTABLE, "synthesize", "--service-origin", server.Origin(),
                           "--speaker", ""}),
              ids);
    // "--service-origin=URL" reaches the completion split at "=" and ":", as bash splits it.
    const std::string origin = server.Origin();
    const std::size_t port = origin.rfind(':');
    EXPECT_EQ(
        Completions({DUBDESK_EXECUTABLE, "synthesize", "--service-origin", "=", "http", ":",
                     origin.substr(5, port - 5), ":", origin.substr(port + 1), "--speaker", ""},
                    DUBDESK_EXECUTABLE " synthesize --service-origin=" + origin + " --speaker "),
        ids);
    server.Stop();
}

}  // namespace
