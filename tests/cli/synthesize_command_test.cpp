// dubdesk synthesize, run in-process: against the local dubbing server for whole jobs, against a
// recording server for what the job is asked to do and for a misbehaving service, and the
// option parser on its own; the program itself for the signals. Literals here are UTF-8, like a
// terminal's; catalogue records are GBK and converted before comparing.
#include "cli/synthesize_command.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "audio/mp3_decoder.h"
#include "cli/catalogue_choice.h"
#include "client/local_server.h"
#include "http/http_request.h"
#include "protocol/service_paths.h"
#include "server/dubbing_server.h"
#include "service/catalogue.h"
#include "service/service_api.h"
#include "service/waiting.h"
#include "tests/audio/mp3_decoding.h"
#include "tests/audio/tone_mp3.h"
#include "tests/cli/command_run.h"
#include "tests/support/free_port.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/scoped_variable.h"
#include "text/code_page.h"
#include "text/percent_encoding.h"

namespace {

namespace fs = std::filesystem;

// Reads the file whole as raw bytes; a path that cannot be opened gives an empty string, since the
// iterator range over a failed stream is empty.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What the folder holds, by name, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so the names are sorted to compare with a literal
    // vector; it also yields dot-files, so a temporary left beside the output shows up as an extra
    // name.
    std::ranges::sort(names);
    return names;
}

// Whole jobs against the local dubbing server in this process.
class SynthesizeAgainstServer : public LocalServerCommandTest {
  protected:
    // Joins a bare name onto the test's folder; the command adds the ".mp3" itself, as the tests
    // that look for "hello.mp3" after Output("hello") show.
    std::string Output(const std::string& name) const { return (folder_.path() / name).string(); }

    // A fresh folder for each test, so every listing of it starts from nothing but what the test
    // put there.
    TempFolder folder_;
};

// The built-in origin (its port moved to a free one) with nothing there and no dubdesk-server
// to start (none beside this test, none on the PATH): every command that asks the service says
// why at once, sends nothing and leaves nothing behind.
TEST(LocalServerOnDemandTest, ServerThatCannotBeStartedIsNamed) {
    int port = 0;
    {
        // Held only for this block: while it lives its port is taken, and once it goes the port is
        // known and nobody listens on it.
        const RecordingServer gone;
        port = gone.Port();
    }
    const ScopedVariable moved(kLocalServerPortVariable, std::to_string(port));
    // PATH names a folder that does not exist, so a search on it finds no dubdesk-server.
    const ScopedVariable path("PATH", std::string("/nonexistent"));
    const ScopedSeam origin(SetServiceOrigin, LocalServerOrigin());
    const TempFolder folder;
    // Only the start of the message is fixed here, because the folder searched beside the program
    // is not known to the test; the end is checked on its own below.
    const std::string why =
        "dubdesk synthesize: the local dubbing server could not be started at "
        "http://127.0.0.1:" +
        std::to_string(port) + ": dubdesk-server was found neither beside ";

    // A listing, a preview and a quiet synthesis: each must fail at once with the same status and
    // reason and print nothing on standard output.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--list-speakers"},
          std::vector<std::string>{"--preview", "--speaker", "1", "-o",
                                   (folder.path() / "sample").string()},
          std::vector<std::string>{"-q", "-t", "你好", "-o", (folder.path() / "hi").string()}}) {
        const CommandRun run = RunCommand(arguments);
        EXPECT_EQ(run.status, kExitNoAudio) << arguments.front();
        EXPECT_TRUE(run.err.starts_with(why)) << run.err;
        EXPECT_NE(run.err.find(" nor on PATH\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Also shows that neither the preview nor the synthesis made a file before finding that no
    // server could be started.
    EXPECT_TRUE(fs::is_empty(folder.path())) << "no temporary file left";
}

TEST_F(SynthesizeAgainstServer, WritesAnMp3WithSpeechPauseAndTrackAndNamesItOnStdout) {
    // Only background type 2 is listed; its first row gives a real track ID for the job below.
    const CommandRun listed = Synthesize({"--list-backgrounds", "--background-type", "2"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::istringstream rows(listed.out);
    std::string header;
    std::string trackId;
    // The first line is the column header; the first whitespace-separated cell of the next line is
    // the track's ID.
    std::getline(rows, header);
    rows >> trackId;
    ASSERT_FALSE(trackId.empty()) << listed.out;

    // "[1秒]" asks for a pause between the two words, and "很高" gives the background volume by word
    // instead of by number.
    const CommandRun run = Synthesize({"--text", "你好。[1秒]世界", "--output", Output("hello"),
                                       "--background", trackId, "--background-volume", "很高"});
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path written = folder_.path() / "hello.mp3";
    const std::string bytes = ReadFile(written);
    const std::optional<DecodedAudio> audio = DecodeMp3(bytes);
    ASSERT_TRUE(audio.has_value());
    // Two words and a second of pause.
    EXPECT_GT(audio->Seconds(), 1.5);
    EXPECT_GT(Rms(audio->samples), 100.0);

    // Standard output names the file, its size in bytes and its length in milliseconds, in that
    // order.
    const std::string expectedStart =
        written.string() + ": " + std::to_string(bytes.size()) + " bytes, ";
    ASSERT_TRUE(run.out.starts_with(expectedStart)) << run.out;
    // stoi reads the digits after the prefix and stops at the space before "ms"; the reported
    // length may differ from the decoded one by rounding only, hence the 2 ms slack.
    const int lengthMs = std::stoi(run.out.substr(expectedStart.size()));
    EXPECT_NEAR(lengthMs, audio->Seconds() * 1000, 2);
    EXPECT_TRUE(run.out.ends_with(" ms\n")) << run.out;

    // Progress goes to standard error; here the first result request is also the last one needed,
    // out of a budget of 21.
    for (const char* step :
         {"fetching the background track", "submitting the job", "submitted, serial",
          "asking for the result (1 of at most 21)", "downloading the audio", "done"}) {
        EXPECT_NE(run.err.find(step), std::string::npos) << step << "\n" << run.err;
    }
    EXPECT_EQ(Names(folder_.path()), std::vector<std::string>{"hello.mp3"}) << "no temporary left";
}

TEST_F(SynthesizeAgainstServer, LeavesAnExistingFileAloneUnlessForced) {
    // The extension is in capitals: the forced run must write this same file rather than add a
    // second ".mp3".
    const fs::path existing = folder_.path() / "take.MP3";
    std::ofstream(existing) << "mine";

    const CommandRun refused = Synthesize({"--text", "你好", "--output", existing.string()});
    // Status 2 and the content untouched; the refusal comes before any submit is accepted.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("already exists; --force replaces it"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFile(existing), "mine");
    EXPECT_EQ(server_->AcceptedSubmits(), 0) << "refused before any job";

    const CommandRun forced =
        Synthesize({"--text", "你好", "--output", existing.string(), "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(DecodeMp3(ReadFile(existing)).has_value());
    EXPECT_EQ(Names(folder_.path()), std::vector<std::string>{"take.MP3"});
}

TEST_F(SynthesizeAgainstServer, AFileThatAppearsDuringTheJobIsNotReplaced) {
    const fs::path target = folder_.path() / "late.mp3";
    // The job's first wait is where another program creates the file.
    const ScopedSeam wait(SetWaitFunction, [&target](int ms) {
        if (!fs::exists(target)) {
            std::ofstream(target) << "theirs";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 4));
    });
    const CommandRun run = Synthesize({"--text", "你好", "--output", Output("late")});
    // The target is checked again after the job; one that appeared in the meantime is a usage
    // error and is left as it is.
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find("appeared while the job ran"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(target), "theirs");
    // The downloaded audio went nowhere: only the other program's file is in the folder.
    EXPECT_EQ(Names(folder_.path()), std::vector<std::string>{"late.mp3"});
}

// 83 three-byte characters and the ".mp3" added: 253 bytes, a name the folder takes.
TEST_F(SynthesizeAgainstServer, ANameAsLongAsTheFolderTakesIsWritten) {
    // 83 × 3 bytes = 249, plus 4 for ".mp3" gives 253, within the 255 bytes Linux allows for one
    // name.
    std::string name;
    for (int i = 0; i < 83; ++i) {
        name += "语";
    }
    const CommandRun run = Synthesize({"--text", "你好", "--output", Output(name)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Names(folder_.path()), std::vector<std::string>{name + ".mp3"});
    EXPECT_TRUE(DecodeMp3(ReadFile(folder_.path() / (name + ".mp3"))).has_value());
}

TEST_F(SynthesizeAgainstServer, ReportsCharactersCodePage936CannotHoldBeforeTheJob) {
    // The literal is split after "\xFF" because a hex escape would otherwise swallow the "b".
    // Three characters cannot be written: U+1F600, the stray byte and U+1D11E; "€", "a", "b" and
    // "?" can.
    const CommandRun run = Synthesize({"--text",
                                       "你好😀€a\xFF"
                                       "b𝄞?",
                                       "--output", Output("odd")});
    // The unwritable characters are reported but do not stop the job: status 0.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t report = run.err.find("3 character(s) of the text cannot be written");
    ASSERT_NE(report, std::string::npos) << run.err;
    // Each is shown with its code point, and the invalid byte by its value, all on one line.
    EXPECT_NE(run.err.find("\"😀\" (U+1F600) byte 0xFF \"𝄞\" (U+1D11E)\n"), std::string::npos)
        << run.err;
    // The report comes before the submit, so the user sees it before anything is sent.
    EXPECT_LT(report, run.err.find("submitting the job"));
}

TEST_F(SynthesizeAgainstServer, RepresentableTextIsNotReported) {
    // "€", the full-width "？" and the plain "?" must all pass without a report.
    const CommandRun run = Synthesize({"--text", "价格€5？真的?", "--output", Output("plain")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("cannot be written"), std::string::npos) << run.err;
}

TEST_F(SynthesizeAgainstServer, ListSpeakersMatchesTheCatalogueInAlignedColumns) {
    // The catalogue is read straight from the local server for voice types 1 to 5, the range the
    // option parser accepts, to be compared with what the listing prints.
    const ScopedSeam origin(SetServiceOrigin, server_->Origin());
    std::vector<SpeakerRecord> catalogue;
    for (int category = 1; category <= 5; ++category) {
        std::vector<SpeakerRecord> records;
        FetchSpeakerCategory(records, category);
        catalogue.insert(catalogue.end(), records.begin(), records.end());
    }
    ASSERT_FALSE(catalogue.empty());

    const CommandRun run = Synthesize({"--list-speakers"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    // The header is ASCII, so the byte offset of "NAME" is also its display column.
    const std::size_t nameColumn = line.find("NAME");
    ASSERT_NE(nameColumn, std::string::npos) << line;
    // Rows must follow the catalogue's order exactly: the n-th record is the n-th row after the
    // header.
    for (const SpeakerRecord& record : catalogue) {
        ASSERT_TRUE(std::getline(lines, line)) << "missing " << record.id;
        // Catalogue records hold GBK bytes, while the listing prints UTF-8.
        const std::string name = AnsiTextToUtf8(record.name);
        ASSERT_TRUE(line.ends_with(name)) << line;
        const std::string before = line.substr(0, line.size() - name.size());
        // Everything before the name must span exactly the header's columns on screen, wide
        // characters counting twice, so names line up however wide the IDs are.
        EXPECT_EQ(DisplayWidth(before), nameColumn) << line;
        std::istringstream cells(before);
        std::string id;
        int category = 0;
        // The prefix holds the ID and the category as its first two cells.
        cells >> id >> category;
        EXPECT_EQ(id, AnsiTextToUtf8(record.id));
        EXPECT_EQ(category, record.category);
    }
    // Exactly as many rows as records, no more.
    EXPECT_FALSE(std::getline(lines, line)) << "extra row " << line;
}

TEST_F(SynthesizeAgainstServer, UnknownSpeakerOrTrackIsAUsageError) {
    // An ID the catalogue does not hold is refused with a pointer to the listing.
    const CommandRun speaker =
        Synthesize({"--text", "你好", "--output", Output("a"), "--speaker", "99999"});
    EXPECT_EQ(speaker.status, 2);
    EXPECT_NE(speaker.err.find("unknown speaker \"99999\"; 'dubdesk synthesize --list-speakers'"),
              std::string::npos)
        << speaker.err;
    // A track is looked up within the background type given, here 3.
    const CommandRun track = Synthesize({"--text", "你好", "--output", Output("a"),
                                         "--background-type", "3", "--background", "99999"});
    EXPECT_EQ(track.status, 2);
    EXPECT_NE(track.err.find("unknown background track \"99999\" in background type 3; "
                             "'dubdesk synthesize --list-backgrounds'"),
              std::string::npos)
        << track.err;
    // Neither run reached a submit or left a file.
    EXPECT_EQ(server_->AcceptedSubmits(), 0);
    EXPECT_TRUE(Names(folder_.path()).empty());
}

TEST_F(SynthesizeAgainstServer, PlayWithoutASoundOutputStillWritesAndSucceeds) {
    // A player that finds no sound output; the program's own is tried in tests/app.
    const CommandRun run = Synthesize({"--text", "你好", "--output", Output("p"), "--play"}, "", {},
                                      [](const std::string&, long long) { return false; });
    // The player returning false stands for one that found no sound output: playing is extra, so
    // the status stays 0 and the file is still written.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no sound output could be opened"), std::string::npos) << run.err;
    EXPECT_TRUE(DecodeMp3(ReadFile(folder_.path() / "p.mp3")).has_value());
}

TEST_F(SynthesizeAgainstServer, PlayHandsTheWrittenFileAndItsLengthToThePlayer) {
    std::string played;
    long long playedMs = -1;
    const CommandRun run = Synthesize({"--text", "你好", "--output", Output("q"), "--play"}, "", {},
                                      [&](const std::string& path, long long lengthMs) {
                                          played = path;
                                          playedMs = lengthMs;
                                          return true;
                                      });
    EXPECT_EQ(run.status, 0) << run.err;
    // The player gets the path of the final file, not of a temporary.
    EXPECT_EQ(played, (folder_.path() / "q.mp3").string());
    const std::optional<long long> length = Mp3BytesLengthMs(ReadFile(played));
    ASSERT_TRUE(length.has_value());
    // The length handed over is the one computed from the bytes that were written.
    EXPECT_EQ(playedMs, *length);
    EXPECT_NE(run.err.find("] played"), std::string::npos) << run.err;
}

// A service that does everything right unless told otherwise: one speaker, one background track,
// a job ready at the first result request and a real MP3 to download. A case replaces the answer
// for one path (the query left out) and may name the speaker and the serial number.
struct ServiceScript {
    // Keyed by path without the query, since Answer strips the query before the lookup.
    std::map<std::string, Reply> replaced{};
    // Both go into the service's answers as they stand, so a case can place control bytes in them.
    std::string speakerName = "晓晓";
    std::string serial = "42";
};

// Paths the scripted service answers; a case replaces the answer for one of these keys.
const std::string kSubmitPath = std::string(kSynVoxPath) + kSpeechSynthEndpoint;
const std::string kResultPath = std::string(kSynVoxPath) + kQuerySynthResultEndpoint;
const std::string kFirstSpeakersPath = std::string(kReaderInfoPath) + "1";
// The result answer always points here, whatever the serial.
constexpr const char* kDownloadPath = "/download/42.mp3";

// Encoded once, on first use, and shared by every case that serves or cuts the tone.
const std::string& ToneMp3() {
    static const std::string mp3 = EncodeToneMp3(16000, 1, 8000);
    return mp3;
}

class ScriptedService {
  public:
    // script_ is declared before server_, so it exists before the server can call Answer.
    explicit ScriptedService(ServiceScript script = {})
        : script_(std::move(script)),
          server_([this](const RecordedRequest& request) { return Answer(request); }) {}

    // The origin with an empty path, the form --service-origin takes.
    std::string Origin() const { return server_.Url(""); }
    std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
    // A prefix test on the target, so a request with a query string still counts.
    bool Received(const std::string& path) const {
        return std::ranges::any_of(Requests(), [&](const RecordedRequest& request) {
            return request.target.starts_with(path);
        });
    }

  private:
    Reply Answer(const RecordedRequest& request) const {
        // Everything from the first '?' on is dropped; a target without one stays whole, since
        // find gives npos and substr then keeps everything.
        const std::string path = request.target.substr(0, request.target.find('?'));
        // A replacement wins over the well-behaved answers below.
        if (const auto it = script_.replaced.find(path); it != script_.replaced.end()) {
            return it->second;
        }
        // One speaker, ID 7, for any voice type, named by the script.
        if (path.starts_with(kReaderInfoPath)) {
            return {.body = R"({"code":200,"data":[{"riId":7,"riName":")" + script_.speakerName +
                            R"(","x":0}]})"};
        }
        // One track, ID 5, whose URL points back at this same server.
        if (path.starts_with(kBgVoxInfoPath) || path == kCustomBgVoxListPath) {
            return {.body = R"({"code":200,"data":[{"biId":5,"biName":"古","biVoxurl":")" +
                            server_.Url("/track.mp3") + R"(","x":0}]})"};
        }
        // Success carries a cookie and the script's serial, put into the JSON unquoted.
        if (path == kSubmitPath) {
            return {.headerLines = {"Set-Cookie: sid=abc; Path=/"},
                    .body = R"({"code":200,"message":"成功","data":{"serialId":)" + script_.serial +
                            "}}"};
        }
        // Status 2 with a download URL: the job is ready at the first result request.
        if (path == kResultPath) {
            return {.body = R"({"code":200,"data":{"vsriStatus":2,"vsriDownurl":")" +
                            server_.Url(kDownloadPath) + R"("}})"};
        }
        if (path == kDownloadPath) {
            return {.headerLines = {"Content-Type: audio/mpeg"}, .body = ToneMp3()};
        }
        // Any other path gets a bare success.
        return {.body = R"({"code":200,"message":"成功"})"};
    }

    const ServiceScript script_;
    RecordingServer server_;  // last: its threads stop before the script goes away
};

// Makes the folder refuse new entries, to root too (which permissions do not stop): read-only
// permissions and, where they are not enough, the immutable attribute. False when neither holds.
bool MakeUnwritable(const fs::path& folder) {
    ::chmod(folder.c_str(), 0555);
    // Tries to create a new file; O_EXCL makes a leftover probe count as refusal rather than be
    // reused, and a probe that succeeds is removed at once.
    const auto refuses = [&] {
        const fs::path probe = folder / "probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return true;
        }
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    };
    // The read-only mode alone is enough unless the user bypasses permissions, as root does.
    if (refuses()) {
        return true;
    }
    // Reads the folder's attribute flags and adds the immutable one; setting it needs privilege,
    // so for others the call fails and the second probe decides.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    // False when even the immutable attribute did not stop the probe.
    return refuses();
}

void MakeWritable(const fs::path& folder) {
    // Undoes both measures; a folder left immutable could not be emptied or removed afterwards.
    // The flag is cleared only when it is set.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    ::chmod(folder.c_str(), 0755);
}

std::string RandomBytes(std::size_t size) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::minstd_rand noise(20240611);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Each draw of the generator is reduced to one byte.
        byte = static_cast<char>(noise() % 256);
    }
    return bytes;
}

// Where the service lives for one case.
enum class Service {
    Scripted,     // the scripted service with the case's replacements
    LocalServer,  // the local dubbing server with the case's switches
    Nobody,       // a loopback port nobody listens on
};

// One misbehaviour and what must follow from it; by default a case uses the scripted service,
// expects the no-audio status and must end within 10 s.
struct FaultCase {
    const char* name;
    Service service = Service::Scripted;
    ServiceScript script{};
    ServerMisbehaviour misbehaviour{};
    std::vector<std::string> arguments{};  // besides the text, the output and --force
    // Makes the output's folder refuse new files before the run; only for Service::Scripted, since
    // the test then reads the scripted service's requests.
    bool unwritableFolder = false;
    int status = kExitNoAudio;
    std::vector<std::string> reason{};  // pieces of the last line on standard error
    // The whole run, giving up included, must take less than this many seconds.
    int secondsAtMost = 10;
    // The limit of each phase of an exchange; 0 keeps the engine's own 15 s.
    int exchangeLimitMs = 0;
    // The local server renders the speech: the job's waits pass, shortened eightfold, so that
    // it gets as far as the download.
    bool rendered = false;
};

// Gives the case's name in failure messages instead of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// One misbehaving service per case, run through the command's own code path: the reason is
// printed, the status is the documented one, the user's file is byte for byte what it was (the
// command was told to replace it), no temporary file is left, and the command gives up in time.
class ServiceFault : public testing::TestWithParam<FaultCase> {
  protected:
    // The job's timetable does not matter here: every case fails for its own reason.
    const ScopedSeam wait_{SetWaitFunction, [](int) {}};
    // The command sets both from its options: put back what was before.
    const ScopedSeam origin_{SetServiceOrigin, ""};
    const ScopedSeam token_{SetCatalogueAccessToken, ""};
};

// Sets up the case's service, runs the command once and checks every promise of the fixture's
// comment against it.
TEST_P(ServiceFault, GivesUpWithTheReasonAndLeavesTheFileAlone) {
    const FaultCase& fault = GetParam();
    std::unique_ptr<ScriptedService> scripted;
    std::unique_ptr<DubbingServer> local;
    std::string origin;
    // Each kind of service yields an origin; at most one of scripted and local is made, and it
    // goes when the test ends.
    switch (fault.service) {
        case Service::Scripted:
            scripted = std::make_unique<ScriptedService>(fault.script);
            origin = scripted->Origin();
            break;
        case Service::LocalServer: {
            ServerOptions options;
            options.quiet = true;
            options.misbehaviour = fault.misbehaviour;
            local = std::make_unique<DubbingServer>(options);
            // Start gives a positive value on success; the test stops here otherwise.
            ASSERT_GT(local->Start(), 0);
            origin = local->Origin();
            break;
        }
        case Service::Nobody:
            // A port that was free a moment ago, so the connection is refused.
            origin = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
            break;
    }
    TempFolder folder;
    // The user's file, which --force below asks the command to replace.
    const fs::path target = folder.Write("take.mp3", "the user's own take\n");
    // When the folder cannot be made to refuse writes, it is opened again before skipping so the
    // temporary folder can be removed.
    if (fault.unwritableFolder && !MakeUnwritable(folder.path())) {
        MakeWritable(folder.path());
        GTEST_SKIP() << "this file system lets the test's user write into any folder";
    }

    std::vector<std::string> arguments = {
        "--text", "你好", "--output", target.string(), "--force", "--service-origin", origin};
    // The case's own options come after the fixed ones.
    arguments.insert(arguments.end(), fault.arguments.begin(), fault.arguments.end());
    std::optional<ScopedSeam> limit;
    // Only a positive limit changes the engine's; the seam holds to the end of the test.
    if (fault.exchangeLimitMs > 0) {
        limit.emplace(SetDefaultExchangeLimitMs, fault.exchangeLimitMs);
    }
    std::optional<ScopedSeam> waits;
    // Overrides the fixture's no-op wait: the local server needs the real waits, at an eighth of
    // their length, to finish rendering. Declared later, it is undone before the fixture's seam.
    if (fault.rendered) {
        waits.emplace(SetWaitFunction, [](int milliseconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / 8));
        });
    }
    // The timing covers only the command's run.
    const auto start = std::chrono::steady_clock::now();
    const CommandRun run = RunCommand(arguments);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Before any check can fail, the folder is made writable again, so its removal works whatever
    // follows.
    MakeWritable(folder.path());

    EXPECT_EQ(run.status, fault.status) << run.err;
    // The last line of standard error, newline kept: rfind starts before the final newline, so for
    // "a\nb\n" it finds index 1 and the line is "b\n"; with no earlier newline, npos + 1 wraps to
    // 0 and the whole text is taken.
    const std::string lastLine = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    // For the record: how long giving up took and what was said.
    RecordProperty("seconds", std::to_string(took.count()));
    RecordProperty("reason", lastLine.substr(0, lastLine.size() - 1));
    // Every piece must be on that last line, not merely somewhere in the output.
    for (const std::string& piece : fault.reason) {
        EXPECT_NE(lastLine.find(piece), std::string::npos) << piece << "\n" << run.err;
    }
    EXPECT_TRUE(run.out.empty()) << run.out;
    // Byte for byte the user's content, though --force was given.
    EXPECT_EQ(ReadFile(target), "the user's own take\n");
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"take.mp3"}) << "no temporary left";
    // Also catches a command that waits far longer than its limits allow.
    EXPECT_LT(took.count(), fault.secondsAtMost) << run.err;
    if (fault.unwritableFolder) {
        // An unwritable folder is refused before any request, not even a catalogue one.
        EXPECT_TRUE(scripted->Requests().empty()) << "refused before anything was sent";
    }
}

// Each helper sets one switch on an otherwise default misbehaviour.
ServerMisbehaviour NeverReady() {
    ServerMisbehaviour misbehaviour;
    misbehaviour.neverReady = true;
    return misbehaviour;
}

ServerMisbehaviour Download(DownloadFault fault) {
    ServerMisbehaviour misbehaviour;
    misbehaviour.downloadFault = fault;
    return misbehaviour;
}

ServerMisbehaviour RefusingSubmits() {
    ServerMisbehaviour misbehaviour;
    misbehaviour.refuseSubmit = true;
    return misbehaviour;
}

// The catalogue is noise, so the speaker chosen from it is one the server never offered.
ServerMisbehaviour GarbageCatalogue() {
    ServerMisbehaviour misbehaviour;
    misbehaviour.catalogueGarbage = true;
    return misbehaviour;
}

// Repeats the piece; zero or fewer times gives the empty string.
std::string Times(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// A scripted case in which one path is answered with reply instead; the expected status stays the
// no-audio one.
FaultCase Replacing(const char* name, const std::string& path, Reply reply,
                    std::vector<std::string> reason, int secondsAtMost = 10,
                    int exchangeLimitMs = 0) {
    FaultCase fault{.name = name,
                    .reason = std::move(reason),
                    .secondsAtMost = secondsAtMost,
                    .exchangeLimitMs = exchangeLimitMs};
    // The key is the path without its query, matching Answer's lookup.
    fault.script.replaced[path] = std::move(reply);
    return fault;
}

// NoAnswerAtTheSubmit waits out the engine's own 15 s, hence its 30 s bound; the short-limit cases
// shrink each phase to 400 ms, so 5 s is ample. EndlessDownload gets 60 s, running until the size
// cap stops it. Local-server cases set rendered when the job must reach the download.
// UnwritableFolder alone expects the file-error status. LongMessageIsCut expects 80 of the 200
// characters and an ellipsis. Case names become test names.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceFault,
    testing::Values(
        FaultCase{.name = "Refused",
                  .service = Service::Nobody,
                  .reason = {"the speakers of voice type 1", "could not be fetched",
                             "connection refused"}},
        // The engine gives up after 15 s of silence or of less than 1 KiB/s: once in real
        // time, then with the limit shortened to 400 ms (the rate is then measured over 400 ms).
        Replacing("NoAnswerAtTheSubmit", kSubmitPath, {.neverAnswer = true},
                  {"no audio: the submit failed: timed out"}, 30),
        Replacing("NoAnswerAtTheSubmitShortLimit", kSubmitPath, {.neverAnswer = true},
                  {"no audio: the submit failed: timed out"}, 5, 400),
        Replacing("StallMidBodyOfAResult", kResultPath,
                  {.body = std::string(4000, ' '), .stallAfterBodyBytes = 1000},
                  {"no audio: result request 1 failed: timed out"}, 5, 400),
        Replacing("TrickleOfTheDownload", kDownloadPath,
                  {.body = std::string(4000, 'x'), .trickleMs = 50},
                  {"no audio: the download failed: too slow"}, 5, 400),
        FaultCase{.name = "CatalogueTokenRefused",
                  .service = Service::LocalServer,
                  .arguments = {"--catalogue-token", "wrong", "--background-type", "1",
                                "--background", "1"},
                  .reason = {"refused the catalogue token (HTTP 401", "background type 1",
                             "--catalogue-token"}},
        Replacing(
            "SpeakerListUnauthorizedWithoutAToken", kFirstSpeakersPath, {.status = 401},
            {"answered the request for the speakers of voice type 1 推荐 with HTTP status 401"}),
        Replacing("PollAnswered503", kResultPath, {.status = 503},
                  {"no audio: result request 1 was answered with HTTP status 503"}),
        Replacing("PollAnswered403", kResultPath, {.status = 403},
                  {"no audio: result request 1 was answered with HTTP status 403"}),
        Replacing("HtmlPageDownloadedWith200", kDownloadPath,
                  {.headerLines = {"Content-Type: text/html"},
                   .body = "<!DOCTYPE html><html><body><h1>Error</h1></body></html>"},
                  {"no audio: the download is not audio"}),
        Replacing("JsonDownloadedWith200", kDownloadPath,
                  {.headerLines = {"Content-Type: application/json"},
                   .body = R"({"code":500,"message":"内部错误"})"},
                  {"no audio: the download is not audio"}),
        Replacing("RandomBytesDownloadedWith200", kDownloadPath, {.body = RandomBytes(256 * 1024)},
                  {"no audio: the download is not audio"}),
        Replacing("EndlessDownload", kDownloadPath,
                  {.body = RandomBytes(64 * 1024), .endlessBody = true},
                  {"no audio: the download failed: answer too large"}, 60),
        Replacing("DownloadNotFound", kDownloadPath, {.status = 404, .reason = "Not Found"},
                  {"no audio: the download was answered with HTTP status 404"}),
        // Half the MP3 with status 200: its info tag names the bytes that never came.
        FaultCase{.name = "TruncatedDownload",
                  .service = Service::LocalServer,
                  .misbehaviour = Download(DownloadFault::kTruncated),
                  .reason = {"no audio: the download is incomplete (", " bytes)"},
                  .rendered = true},
        FaultCase{.name = "DownloadCutShortOfItsContentLength",
                  .service = Service::LocalServer,
                  .misbehaviour = Download(DownloadFault::kShort),
                  .reason = {"no audio: the download is incomplete (", " bytes)"},
                  .rendered = true},
        Replacing("BodyShorterThanItsContentLength", kDownloadPath,
                  {.headerLines = {"Content-Length: 100000", "Connection: close"},
                   .body = ToneMp3().substr(0, 1000)},
                  {"no audio: the download is incomplete (1000 of 100000 bytes)"}),
        Replacing(
            "SubmitRefusedWithAMessage", kSubmitPath,
            {.status = 400,
             .reason = "Bad Request",
             .body = R"({"code":400,"message":"合成内容不能超过5000字","data":null})"},
            {R"(no audio: the submit was answered with HTTP status 400: "合成内容不能超过5000字")"}),
        FaultCase{
            .name = "SubmitRefusedByTheLocalServer",
            .service = Service::LocalServer,
            .misbehaviour = RefusingSubmits(),
            .reason = {R"(the submit was answered with HTTP status 503: "服务繁忙，请稍后再试")"}},
        // What the service says is shown, never obeyed: a control character stays visible.
        Replacing("SubmitWithoutSuccessSaysWhy", kSubmitPath,
                  {.body = R"({"code":402,"message":"余额不足\u001b[2J"})"},
                  {R"(no audio: the service did not accept the job: "余额不足\x1B[2J")"}),
        Replacing("LongMessageIsCut", kSubmitPath,
                  {.body = R"({"code":500,"message":")" + Times("说", 200) + R"("})"},
                  {": \"" + Times("说", 80) + "…\"\n"}),
        Replacing("ResultSaysTheSynthesisFailed", kResultPath,
                  {.body = R"({"code":500,"message":"语音合成失败","data":{"status":2}})"},
                  {R"(no audio: the service gave no result (result request 1): "语音合成失败")"}),
        FaultCase{.name = "UnknownSpeaker",
                  .service = Service::LocalServer,
                  .misbehaviour = GarbageCatalogue(),
                  .reason = {"no audio: the submit was answered with HTTP status 400: "
                             "\"发音人不存在（readerID "}},
        FaultCase{.name = "NeverReady",
                  .service = Service::LocalServer,
                  .misbehaviour = NeverReady(),
                  .reason = {"no audio: the job was never ready after 21 result requests"}},
        FaultCase{.name = "UnwritableFolder",
                  .unwritableFolder = true,
                  .status = kExitFileError,
                  .reason = {"the file could not be written: ", "; nothing was sent"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The scripted service itself, well behaved: what the fault cases change is all that fails.
TEST(ScriptedServiceWithoutFaults, WritesTheDownloadedMp3) {
    // The same script with no replacement, showing that each fault case fails only for what it
    // changes.
    ScriptedService service;
    const ScopedSeam wait(SetWaitFunction, [](int) {});
    const ScopedSeam origin(SetServiceOrigin, "");  // the command sets it from its option
    TempFolder folder;
    const CommandRun run =
        RunCommand({"--text", "你好", "--output", (folder.path() / "ok").string(),
                    "--service-origin", service.Origin()});
    // The file is exactly the tone that was served.
    ASSERT_EQ(run.status, kExitWritten) << run.err;
    EXPECT_EQ(ReadFile(folder.path() / "ok.mp3"), ToneMp3());
    EXPECT_NE(run.out.find(" ms\n"), std::string::npos) << run.out;
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"ok.mp3"});
}

struct ListingCase {
    const char* name;
    std::vector<std::string> arguments;
    // A piece of standard error that names the cause.
    std::string reason;
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class ListingFault : public testing::TestWithParam<ListingCase> {
  protected:
    // The command sets both from its options: put back what was before.
    const ScopedSeam origin_{SetServiceOrigin, ""};
    const ScopedSeam token_{SetCatalogueAccessToken, ""};
};

// The listings name the real cause and exit 1; nothing is guessed.
TEST_P(ListingFault, NamesTheCause) {
    // Started for every case, so either placeholder can be filled.
    ServerOptions options;
    options.quiet = true;
    DubbingServer server(options);
    ASSERT_GT(server.Start(), 0);
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        // "LOCAL" and "NOBODY" stand in the argument list for origins known only now.
        if (argument == "LOCAL") {
            argument = server.Origin();
        } else if (argument == "NOBODY") {
            argument = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
        }
    }
    const CommandRun run = RunCommand(arguments);
    EXPECT_EQ(run.status, kExitNoAudio) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    // The listing must not fall back on a general hint in place of the cause.
    EXPECT_EQ(run.err.find("is it running?)\n"), std::string::npos)
        << "a guess instead of the cause\n"
        << run.err;
}

// The first case tries a port with no listener, the second the local server with a token it
// refuses.
INSTANTIATE_TEST_SUITE_P(
    Causes, ListingFault,
    testing::Values(
        ListingCase{"SpeakersFromNobody",
                    {"--list-speakers", "--service-origin", "NOBODY"},
                    "the speakers of voice type 1 推荐 could not be fetched from the service at "
                    "http://127.0.0.1:"},
        ListingCase{"BackgroundsWithTheWrongToken",
                    {"--list-backgrounds", "--service-origin", "LOCAL", "--catalogue-token", "x"},
                    "refused the catalogue token (HTTP 401 for the background tracks of "
                    "background type 1 本地)"}),
    [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// Every byte below 0x20 but the line break, and DEL.
bool HoldsControlBytes(const std::string& text) {
    // The line break is allowed because output lines end with it; every other byte below 0x20, and
    // DEL, would reach the terminal as a command.
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n') || byte == 0x7F;
    });
}

TEST(ServiceText, ReachesTheTerminalWithItsControlCharactersEscaped) {
    // A name that would reset the terminal, switch it to line drawing and ring the bell (no
    // brackets: the catalogue is read by its "[" and "]"), and a serial number that would move
    // the cursor.
    ServiceScript script{.speakerName =
                             "晓\x1B"
                             "c晓\x1B(0\x07\x7F",
                         .serial = "42\x1B[1A"};
    // The download is a page holding an escape, so the job fails; the speaker and the serial it
    // printed on the way are then checked.
    script.replaced[kDownloadPath] = {.body = "<html>\x1B[31mnot audio</html>"};
    ScriptedService service(script);
    const ScopedSeam wait(SetWaitFunction, [](int) {});
    const ScopedSeam origin(SetServiceOrigin, "");  // the command sets it from its option
    TempFolder folder;
    // The listing reads voice type 1, where the scripted speaker is.
    const CommandRun listed =
        RunCommand({"--list-speakers", "--voice-type", "1", "--service-origin", service.Origin()});
    const CommandRun run = RunCommand({"--text", "你好", "--output", (folder.path() / "x").string(),
                                       "--service-origin", service.Origin()});

    ASSERT_EQ(listed.status, kExitWritten) << listed.err;
    // In the listing, every control byte appears as a visible \x escape.
    EXPECT_NE(listed.out.find("晓\\x1Bc晓\\x1B(0\\x07\\x7F\n"), std::string::npos) << listed.out;
    EXPECT_FALSE(HoldsControlBytes(listed.out)) << listed.out;
    EXPECT_EQ(run.status, kExitNoAudio);
    // Progress names the speaker by ID and name, escaped the same way.
    EXPECT_NE(run.err.find("speaker 7 晓\\x1Bc晓\\x1B(0\\x07\\x7F,"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("serial 42\\x1B[1A"), std::string::npos) << run.err;
    EXPECT_FALSE(HoldsControlBytes(run.err)) << run.err;
}

struct RefusalCase {
    const char* name;
    // The text file and the output, relative to a fresh folder that holds a folder "dir"; "-"
    // for the text file reads the text "你好" from standard input.
    std::string textFile;
    std::string output;
    // The exit status the refusal must give.
    int status;
    // A piece of standard error that carries the system's reason.
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedBeforeSending : public testing::TestWithParam<RefusalCase> {
  protected:
    // The command sets it from its option: put back what was before.
    const ScopedSeam origin_{SetServiceOrigin, ""};
};

// Text that cannot be read and outputs that cannot be written are refused with the system's
// reason before the service hears anything, and leave nothing behind.
TEST_P(RefusedBeforeSending, WithTheReason) {
    // A service that would succeed, so any request it records would show the refusal came too
    // late.
    ScriptedService service;
    TempFolder folder;
    fs::create_directory(folder.path() / "dir");
    // "-" is passed through unchanged, so it still means standard input.
    const auto inFolder = [&](const std::string& name) {
        return name == "-" ? name : (folder.path() / name).string();
    };
    // "你好" is fed as standard input; only the cases whose text file is "-" read it.
    const CommandRun run =
        RunCommand({"--text-file", inFolder(GetParam().textFile), "--output",
                    inFolder(GetParam().output), "--service-origin", service.Origin()},
                   "你好");
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_TRUE(service.Requests().empty());
    // Nothing beside "dir" was created, and "dir" is still empty.
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"dir"});
    EXPECT_TRUE(fs::is_empty(folder.path() / "dir"));
}

// A text file that is a folder or is missing fails with the system's message and the file-error
// status; an output that names a folder is a usage error; a missing output folder is a file error.
INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedBeforeSending,
    testing::Values(
        RefusalCase{"TextFileIsAFolder", "dir", "a", kExitFileError, ": Is a directory\n"},
        RefusalCase{"TextFileMissing", "none.txt", "a", kExitFileError,
                    ": No such file or directory\n"},
        RefusalCase{"OutputEndsInASlash", "-", "dir/", kExitUsage,
                    "names a folder; give the file's name, such as "},
        RefusalCase{"OutputNamesAFolder", "-", "dir", kExitUsage, "names a folder"},
        RefusalCase{"OutputFolderMissing", "-", "none/a", kExitFileError,
                    "the file could not be written: No such file or directory; nothing was "
                    "sent"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

struct SignalCase {
    const char* name;
    int signal;
    int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalDuringTheJob : public testing::TestWithParam<SignalCase> {};

// The program itself, stopped while the service keeps it waiting for the submit's answer: the
// temporary file it made for the audio goes, the user's file stays, the status tells the signal.
TEST_P(SignalDuringTheJob, RemovesTheTemporaryFileAndExitsWithTheSignalsStatus) {
    // The submit never gets an answer, which holds the program mid-job for as long as needed.
    ScriptedService service(ServiceScript{.replaced = {{kSubmitPath, {.neverAnswer = true}}}});
    TempFolder folder;
    const fs::path target = folder.Write("take.mp3", "the user's own take\n");
    // HOME and XDG_CONFIG_HOME point at this empty folder, and the error log is written into it.
    const TempFolder config;

    // The built program itself, since its signal handling needs a process of its own.
    const std::vector<std::string> arguments = {
        DUBDESK_EXECUTABLE, "synthesize", "--text",           "你好",          "--output",
        target.string(),    "--force",    "--service-origin", service.Origin()};
    // Only these three variables; posix_spawn takes argv[0] as a path and does no PATH search.
    std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + config.path().string(),
                                            "HOME=" + config.path().string(), "LANG=C.UTF-8"};
    // The pointers lead into the strings' buffers, so the vectors must outlive the spawn; the list
    // ends with the null pointer exec requires.
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts) {
            list.push_back(text.data());
        }
        list.push_back(nullptr);
        return list;
    };
    // A copy, because arguments is const and exec wants writable char pointers.
    std::vector<std::string> argumentTexts = arguments;
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (config.path() / "stderr").string();
    // File descriptor 2 in the child goes to the log, shown when a check below fails.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The submit has arrived and hangs: the job is under way and the temporary file waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!service.Received(kSubmitPath) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(service.Received(kSubmitPath));
    // Two names: the user's file and the temporary the program made for the audio.
    EXPECT_EQ(Names(folder.path()).size(), 2U) << "the temporary file beside the user's";

    ::kill(pid, GetParam().signal);
    int status = 0;
    // Polls with WNOHANG, which gives 0 while the child still runs.
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "still running or killed: " << status << "\n"
                                   << ReadFile(log);
    // A status of 128 plus the signal number: 128 + 2 = 130 for SIGINT, 128 + 15 = 143 for
    // SIGTERM, 128 + 1 = 129 for SIGHUP.
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status) << ReadFile(log);
    // The temporary is gone and the user's file is untouched.
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"take.mp3"});
    EXPECT_EQ(ReadFile(target), "the user's own take\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringTheJob,
                         testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                         SignalCase{"Terminate", SIGTERM, 143},
                                         SignalCase{"HangUp", SIGHUP, 129}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return info.param.name;
                         });

// The program itself, started with its standard error going to a file; as another user when
// user is given (the test being root). Waits for its end and gives its exit status, or -1 when
// it did not exit by itself.
class ProgramRun {
  public:
    // Each run logs to its own file, numbered by a count shared by all runs in the process.
    ProgramRun(std::vector<std::string> arguments, const fs::path& home,
               std::optional<uid_t> user = std::nullopt)
        : log_((home / ("stderr" + std::to_string(++runs_))).string()) {
        // The program's path becomes argv[0], which execve runs as given.
        arguments.insert(arguments.begin(), DUBDESK_EXECUTABLE);
        // A small environment with home, settings and cache under the given folder.
        std::vector<std::string> environment = {
            "HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(), "LANG=C.UTF-8"};
        std::vector<char*> argv = Pointers(arguments);
        std::vector<char*> envp = Pointers(environment);
        // fork gives 0 in the child; the parent keeps the pid, and a failed fork leaves it
        // negative, which Wait turns into -1.
        pid_ = ::fork();
        if (pid_ == 0) {
            // In the child: standard error goes to the log, opened before any change of user; then
            // groups are dropped and ids set. A failed setup exits 126, a failed exec 127.
            const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (err < 0 || ::dup2(err, 2) < 0 ||
                (user &&
                 (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0))) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    // Blocks until the child ends; -1 when there is no child, when waitpid fails, or when a signal
    // ended it.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The log as written so far; read after Wait to have all of it.
    std::string Err() const { return ReadFile(log_); }

  private:
    static std::vector<char*> Pointers(std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts) {
            list.push_back(text.data());
        }
        list.push_back(nullptr);
        return list;
    }

    // An inline static, so it needs no definition outside the class.
    static inline int runs_ = 0;
    std::string log_;
    pid_t pid_ = -1;
};

// Two runs of the program writing the same new file at the same time, round after round: one
// writes it, the other says the file appeared and leaves it alone, and no audio is left behind.
TEST(ProgramRace, OfTwoRunsForOneNewFileExactlyOneWritesIt) {
    // One local server serves all rounds.
    DubbingServer server(ServerOptions{.quiet = true, .misbehaviour = {}});
    ASSERT_GT(server.Start(), 0);
    const TempFolder home;
    TempFolder folder;
    // Five rounds, each with a new file name, so every round starts with the file absent.
    for (int round = 0; round < 5; ++round) {
        const fs::path target = folder.path() / ("same" + std::to_string(round) + ".mp3");
        std::vector<std::string> arguments = {"synthesize",       "-q",           "--output",
                                              target.string(),    "--text",       "你好",
                                              "--service-origin", server.Origin()};
        // Both are started before either is waited for, so their jobs overlap.
        ProgramRun first(arguments, home.path());
        // Index 5 is the text: the second run asks for other words.
        arguments[5] = "再见";
        ProgramRun second(arguments, home.path());
        const int firstStatus = first.Wait();
        const int secondStatus = second.Wait();

        // Together the two asserts require one run to write the file and the other to refuse.
        ASSERT_EQ(std::min(firstStatus, secondStatus), kExitWritten) << first.Err() << second.Err();
        ASSERT_EQ(std::max(firstStatus, secondStatus), kExitUsage) << first.Err() << second.Err();
        // The message checked is the refusing run's.
        const std::string loser = firstStatus == kExitUsage ? first.Err() : second.Err();
        EXPECT_NE(loser.find(target.string() +
                             " appeared while the job ran and was left as it is; --force "
                             "replaces it"),
                  std::string::npos)
            << loser;
        // The winner's file is real audio in every round.
        EXPECT_TRUE(DecodeMp3(ReadFile(target)).has_value());
    }
    // After five rounds exactly five files: no run left a temporary.
    EXPECT_EQ(Names(folder.path()).size(), 5u) << "no temporary left";
    server.Stop();
}

// Another user's file in a sticky folder (such as /tmp) cannot be replaced, even with --force:
// said before anything is sent, like an unwritable folder.
TEST(StickyFolder, AnotherUsersFileIsRefusedBeforeAnythingIsSent) {
    // Giving a file to another user and running as a third needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user and run the program as a third";
    }
    DubbingServer server(ServerOptions{.quiet = true, .misbehaviour = {}});
    ASSERT_GT(server.Start(), 0);
    TempFolder folder;
    const fs::path shared = folder.path() / "shared";
    fs::create_directory(shared);
    // The outer folder must let the other user in; the shared one is world-writable with the
    // sticky bit, like /tmp.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path target = shared / "take.mp3";
    std::ofstream(target) << "nobody's take";
    // Used as they stand: the file belongs to one, the program runs as the other, so it owns
    // neither the file nor the folder.
    const uid_t nobody = 65534;
    const uid_t daemon = 1;
    // In a sticky folder only the file's owner, the folder's owner or root may rename or remove a
    // file, so replacing it is not permitted.
    ASSERT_EQ(::chown(target.c_str(), nobody, nobody), 0);

    // shared serves as home, so the log and the cache go there too.
    ProgramRun run({"synthesize", "--text", "你好", "--output", target.string(), "--force",
                    "--service-origin", server.Origin()},
                   shared, daemon);
    const int status = run.Wait();

    EXPECT_EQ(status, kExitFileError) << run.Err();
    EXPECT_NE(run.Err().find(target.string() +
                             ": the file could not be written: Operation not permitted; nothing "
                             "was sent"),
              std::string::npos)
        << run.Err();
    // The refusal came before any submit.
    EXPECT_EQ(server.AcceptedSubmits(), 0);
    EXPECT_EQ(ReadFile(target), "nobody's take");
    // The log and the cache may lie there; only the program's temporaries, by their prefix, count.
    for (const std::string& name : Names(shared)) {
        EXPECT_FALSE(name.starts_with(".dubdesk-")) << "temporary left: " << name;
    }
    server.Stop();
}

// What the job is asked for: a recording server that lists a few speakers and tracks and refuses
// every submit, so the submit body can be read.
struct BodyCase {
    const char* name;
    std::vector<std::string> arguments;
    // Pieces of the JSON the submit must carry.
    std::vector<std::string> bodyParts;
    // What the run reads on standard input.
    std::string input = "";
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

// A service that lists a few speakers and tracks and refuses every submit.
class RefusingService {
  protected:
    // The lambda uses server_ only when a request arrives, after construction. Speakers 7 and 8
    // for every voice type, track 5, 503 for the synthesis API and 404 for everything else.
    RefusingService()
        : server_([this](const RecordedRequest& request) {
              if (request.target.find("/readerInfo/") != std::string::npos) {
                  return Reply{.body = R"({"data":[{"riId":7,"riName":"晓晓","x":0},)"
                                       R"({"riId":8,"riName":"云扬","x":0}]})"};
              }
              if (request.target.find("/bgVoxInfo/") != std::string::npos) {
                  return Reply{.body = R"({"data":[{"biId":5,"biName":"古","biVoxurl":")" +
                                       server_.Url("/track.mp3") + R"(","x":0}]})"};
              }
              // The submit too gets 503, so each run sends its body once and ends with status 1.
              return Reply{.status = request.target.starts_with("/pc/api/synVox/") ? 503 : 404};
          }) {}

    // Declared before the seams, so they are set after it starts and put back before it stops.
    RecordingServer server_;
    const ScopedSeam wait_{SetWaitFunction, [](int) {}};
    // The command sets it from its option: put back what was before.
    const ScopedSeam origin_{SetServiceOrigin, ""};
};

// The refusing service is a base, so its server lives for the whole test.
class SubmitBody : public testing::TestWithParam<BodyCase>, protected RefusingService {};

TEST_P(SubmitBody, CarriesTheChosenSettings) {
    TempFolder folder;
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"--output", (folder.path() / "x").string(),
                                       "--service-origin", server_.Url("")});
    const CommandRun run = RunCommand(arguments, GetParam().input);
    EXPECT_EQ(run.status, 1) << run.err;
    std::string body;
    // The last submit body is kept; none at all means the command stopped before submitting.
    for (const RecordedRequest& request : server_.Requests()) {
        if (request.target.starts_with("/pc/api/synVox/speechSynth")) {
            body = request.body;
        }
    }
    ASSERT_FALSE(body.empty()) << run.err;
    for (const std::string& part : GetParam().bodyParts) {
        EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
    }
}

// WindowDefaults: with no speaker chosen the first listed, 7, is used and no background.
// LevelsByNumberAndText mixes words with numbers and tries the joined "--pitch=0" form. The
// standard-input case starts with a UTF-8 byte order mark and uses bare line feeds with a final
// one; the body holds the text without the mark, CRLF between lines, no final break, in code page
// 936 and percent-encoded.
INSTANTIATE_TEST_SUITE_P(
    Options, SubmitBody,
    testing::Values(
        BodyCase{"WindowDefaults",
                 {"--text", "你好"},
                 {R"("bgVoxId":"","bgVoxPath":"","readerID":7,)", R"("speed":50,)",
                  R"("volume":-5,)", R"("readerVolume":10,"pitch":50,)"}},
        BodyCase{"LevelsByNumberAndText",
                 {"--text", "你好", "--speed", "很快", "--pitch=0", "--voice-volume", "正常",
                  "--background-volume", "4"},
                 {R"("speed":80,)", R"("volume":15,)", R"("readerVolume":5,"pitch":30,)"}},
        BodyCase{
            "SpeakerAndTrackById",
            {"--text", "你好", "--voice-type", "方言", "--speaker", "8", "--background", "5"},
            {R"("bgVoxId":"5","bgVoxPath":"http://127.0.0.1:)", R"(/track.mp3","readerID":8,)"}},
        BodyCase{"TextFromStandardInputWithCrLfAndNoFinalBreak",
                 {"--text-file", "-"},
                 {R"("ttsContent":")" +
                  PercentEncode(Utf8TextToAnsi("第一行\r\n第二行"), true, true) + R"(",)"},
                 "\xEF\xBB\xBF第一行\n第二行\n"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Script files as people have them on disk, through --text-file: what the submit carries is
// the text byte for byte in code page 936, or nothing is sent and the reason names the file.
struct ScriptFileCase {
    const char* name;
    // The file's content exactly as stored on disk.
    std::string bytes;
    std::optional<std::string> sentUtf8;  // absent: refused
    std::vector<std::string> arguments = {};
    std::vector<std::string> said = {};  // pieces of standard error
};

void PrintTo(const ScriptFileCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptFile : public testing::TestWithParam<ScriptFileCase>, protected RefusingService {};

// Writes the case's bytes to a file, runs the command on it and checks the submit body, or the
// refusal when nothing may be sent.
TEST_P(ScriptFile, IsSentInCodePage936OrRefusedNamingTheFile) {
    const ScriptFileCase& c = GetParam();
    TempFolder folder;
    const fs::path script = folder.Write("script.txt", c.bytes);
    std::vector<std::string> arguments = {"--text-file",      script.string(),
                                          "--output",         (folder.path() / "x").string(),
                                          "--service-origin", server_.Url("")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandRun run = RunCommand(arguments);

    std::string body;
    for (const RecordedRequest& request : server_.Requests()) {
        if (request.target.starts_with("/pc/api/synVox/speechSynth")) {
            body = request.body;
        }
    }
    for (const std::string& piece : c.said) {
        EXPECT_NE(run.err.find(piece), std::string::npos) << piece << " in " << run.err;
    }
    // Refused: status 3, the file's path in the message and not one request sent.
    if (!c.sentUtf8) {
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(script.string()), std::string::npos) << run.err;
        EXPECT_TRUE(server_.Requests().empty()) << "nothing sent, not even a catalogue request";
        return;
    }
    // The expected text converted to code page 936 and percent-encoded as the submit carries it.
    const std::string sent =
        R"("ttsContent":")" + PercentEncode(Utf8TextToAnsi(*c.sentUtf8), true, true) + R"(",)";
    EXPECT_NE(body.find(sent), std::string::npos) << sent << " in " << body << "\n" << run.err;
}

// Byte order mark first, then each 16-bit unit in the chosen order: unit 0x1234 becomes 12 34
// big-endian and 34 12 little-endian.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Line breaks: LF in UTF-16, a lone CR and CRLF all come out as CRLF, and a final break is
// dropped. Offsets count bytes: "你好" is 6 bytes in UTF-8, so the bell is at offset 6, and "caf"
// puts the first Latin-1 byte at offset 3. BinaryJunk is built with its length, 16, because of the
// zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, ScriptFile,
    testing::Values(
        ScriptFileCase{"Utf8", "你好，世界\n", "你好，世界", {}, {"text read as UTF-8"}},
        ScriptFileCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBF你好\n", "你好"},
        ScriptFileCase{"Utf16LittleEndian", Utf16(u"你好\n世界", false), "你好\r\n世界"},
        ScriptFileCase{"Utf16BigEndian", Utf16(u"你好", true), "你好"},
        // "你好，世界。" as an older Chinese editor saves it.
        ScriptFileCase{"Gbk",
                       "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\xA1\xA3",
                       "你好，世界。",
                       {},
                       {"text read as GBK"}},
        // "你" and then "㐀", four bytes in GB18030, a character code page 936 has no bytes for.
        ScriptFileCase{"Gb18030FourBytes",
                       "\xC4\xE3\x81\x39\xEE\x39",
                       std::nullopt,
                       {},
                       {"U+3400 at offset 2"}},
        ScriptFileCase{"CrLfAndCr", "第一行\r\n第二行\r第三行\r\n", "第一行\r\n第二行\r\n第三行"},
        ScriptFileCase{"NamedEncoding", "\xC4\xE3\xBA\xC3", "你好", {"--encoding", "GB18030"}},
        ScriptFileCase{"Latin1ThatIsNoGbk",
                       "caf\xE9 cr\xE8"
                       "me br\xFBl\xE9"
                       "e\xFF",
                       std::nullopt,
                       {},
                       {"byte 0xE9 at offset 3", "--encoding NAME"}},
        ScriptFileCase{"BinaryJunk", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
                       std::nullopt},
        ScriptFileCase{"UnknownEncodingNamed",
                       "hello",
                       std::nullopt,
                       {"--encoding", "NO-SUCH-CODE"},
                       {"no encoding \"NO-SUCH-CODE\""}},
        ScriptFileCase{"ControlCharacter", "你好\x07", std::nullopt, {}, {"offset 6"}}),
    [](const testing::TestParamInfo<ScriptFileCase>& info) { return info.param.name; });

// An empty file reads as an empty text, which is a usage error, status 2.
TEST(ScriptText, EmptyFileIsAnEmptyText) {
    TempFolder folder;
    const CommandRun run =
        RunCommand({"--text-file", folder.Write("empty.txt", "").string(), "--output",
                    (folder.path() / "x").string(), "--service-origin", "http://127.0.0.1:9"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("the text is empty"), std::string::npos) << run.err;
}

// Unlike the file cases, which give byte offsets, the position here counts characters: "你", "好",
// then the escape as the third.
TEST(ScriptText, ControlCharacterInTheTextOptionIsRefusedWithItsPosition) {
    TempFolder folder;
    const CommandRun run =
        RunCommand({"--text", "你好\x1B[2J", "--output", (folder.path() / "x").string(),
                    "--service-origin", "http://127.0.0.1:9"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("control character at character 3"), std::string::npos) << run.err;
}

struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;  // a piece of the refusal message
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class SynthesizeRefusal : public testing::TestWithParam<ParseCase> {};

// Every refusal: status 2, the reason, a hint at --help, nothing on standard output.
TEST_P(SynthesizeRefusal, ExitsTwoWithAMessage) {
    const CommandRun run = RunCommand(GetParam().arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'dubdesk synthesize --help'"), std::string::npos);
    EXPECT_TRUE(run.out.empty());
}

// Levels take 0 to 4 or a word, voice types 1 to 5, background types 1 to 10; a flag given a value
// and an option missing its value are told apart.
INSTANTIATE_TEST_SUITE_P(
    BadUsage, SynthesizeRefusal,
    testing::Values(
        ParseCase{"NoText", {"--output", "a"}, "no text: give --text TEXT or --text-file FILE"},
        ParseCase{
            "TwoTexts", {"--text", "a", "--text-file", "f", "--output", "a"}, "cannot be combined"},
        ParseCase{"NoOutput", {"--text", "a"}, "no output file"},
        ParseCase{"EmptyOutput", {"--text", "a", "--output="}, "needs a non-empty value"},
        ParseCase{"SpeedOutOfRange",
                  {"--text", "a", "--output", "a", "--speed", "5"},
                  "bad --speed \"5\": expected 0 to 4 or one of 很慢 慢 正常 快 很快"},
        ParseCase{"VolumeByWrongWord",
                  {"--text", "a", "--output", "a", "--voice-volume", "很快"},
                  "bad --voice-volume \"很快\": expected 0 to 4 or one of 很低 低 正常 高 很高"},
        ParseCase{"VoiceTypeZero",
                  {"--text", "a", "--output", "a", "--voice-type", "0"},
                  "bad --voice-type \"0\": expected 1 to 5"},
        ParseCase{"BackgroundTypeEleven",
                  {"--text", "a", "--output", "a", "--background-type", "11"},
                  "expected 1 to 10"},
        ParseCase{
            "UnknownOption", {"--text", "a", "--output", "a", "--loud"}, "unknown option --loud"},
        ParseCase{"StrayArgument",
                  {"--text", "a", "--output", "a", "extra"},
                  "unexpected argument extra"},
        ParseCase{"FlagWithValue",
                  {"--text", "a", "--output", "a", "--force=yes"},
                  "option --force takes no value"},
        ParseCase{"MissingValue", {"--output", "a", "--text"}, "option --text needs a value"},
        ParseCase{"BadOrigin",
                  {"--text", "a", "--output", "a", "--service-origin", "x"},
                  "malformed service origin"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(SynthesizeUsage, HelpDocumentsEveryOption) {
    // --help wins over the other options and prints to standard output with status 0.
    const CommandRun run = RunCommand({"--text", "a", "--help"});
    EXPECT_EQ(run.status, 0);
    // Also one level word from each list and the section on exit statuses.
    for (const char* option : {"--text TEXT",
                               "--text-file FILE",
                               "--output FILE",
                               "--force",
                               "--play",
                               "--voice-type",
                               "--speaker ID",
                               "--background-type",
                               "--background ID",
                               "--speed",
                               "--pitch",
                               "--voice-volume",
                               "--background-volume",
                               "--list-speakers",
                               "--list-backgrounds",
                               "--service-origin URL",
                               "--catalogue-token TOKEN",
                               "--version",
                               "很慢",
                               "很高",
                               "Exit status"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

struct WidthCase {
    std::string text;
    // The expected number of terminal columns.
    std::size_t width;
};

void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.text;
}

class DisplayWidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsWideCharactersTwice) {
    EXPECT_EQ(DisplayWidth(GetParam().text), GetParam().width) << GetParam().text;
}

// Wide characters count two: "粤语·嘉欣" is four wide characters and a narrow dot, 4 × 2 + 1 = 9; a
// combining accent adds nothing; an invalid byte counts one. Names go by index, since the texts
// are no valid test names.
INSTANTIATE_TEST_SUITE_P(Texts, DisplayWidthTest,
                         testing::Values(WidthCase{"", 0}, WidthCase{"abc", 3},
                                         WidthCase{"晓雯", 4}, WidthCase{"粤语·嘉欣", 9},
                                         WidthCase{"ＡＢ", 4}, WidthCase{"e\xCC\x81", 1},
                                         WidthCase{"\xFF"
                                                   "a",
                                                   2}),
                         [](const testing::TestParamInfo<WidthCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalSafeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalSafeTest, EscapesWhatATerminalWouldObey) {
    EXPECT_EQ(TerminalSafe(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalSafeTest,
    testing::Values(EscapeCase{"PlainAndChinese", "晓晓 Anna-1 ½", "晓晓 Anna-1 ½"},
                    EscapeCase{"C0AndDel", std::string("a\0b\tc\nd\re\x1B[0m\x7F", 14),
                               "a\\x00b\\x09c\\x0Ad\\x0De\\x1B[0m\\x7F"},
                    EscapeCase{"C1ControlAsUtf8",
                               "a\xC2\x9B"
                               "31m",
                               "a\\u009B31m"},
                    EscapeCase{"BidirectionalOverride",
                               "abc\xE2\x80\xAE"
                               "fdp.exe",
                               "abc\\u202Efdp.exe"},
                    EscapeCase{"BytesThatAreNoUtf8", "\xFF\xC3(", "\\xFF\\xC3("}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

}  // namespace
