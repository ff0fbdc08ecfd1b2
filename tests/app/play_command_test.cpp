// The Play command in a real window (offscreen): the save dialog pre-answered, the service a
// scripted recording server or the local dubbing server in this process, the waits recorded
// instead of waited, the player a real one whose calls are logged. No sound server is reachable,
// so playing fails quietly and no test makes noise.

#include "app/play_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "audio/mp3_decoder.h"
#include "client/atomic_file.h"
#include "client/audio_file.h"
#include "http/request_object.h"
#include "playback/audio_player.h"
#include "server/dubbing_server.h"
#include "service/catalogue.h"
#include "service/service_api.h"
#include "service/waiting.h"
#include "tests/audio/tone_mp3.h"
#include "tests/playback/logging_player.h"
#include "tests/service/fake_service.h"
#include "tests/support/files.h"
#include "tests/support/scoped_seam.h"
#include "text/code_page.h"
#include "window/main_window.h"

namespace {

namespace fs = std::filesystem;

// The captions the window title takes during a job, compared in order against what captions_
// recorded: kSynthesizing while the job runs, kDone after success, and kFailed as the head of
// every failure caption, which FailedBecause joins to its reason with a full-width colon.
const QString kSynthesizing = QStringLiteral(u"正在合成语音，请稍候...");
const QString kDone = QStringLiteral(u"语音合成完毕");
const QString kFailed = QStringLiteral(u"语音合成失败");

// 1.2 s and 0.8 s of tone at 16 kHz: the aliases "1200" and "800".
const std::string& LongTone() {
    // Static, so each tone is encoded once per process and every test compares against the same
    // bytes; 19200 samples at 16000 per second last 1200 ms, the alias the player is expected to
    // use for this clip.
    static const std::string mp3 = EncodeToneMp3(16000, 1, 19200);
    return mp3;
}
const std::string& ShortTone() {
    static const std::string mp3 = EncodeToneMp3(16000, 1, 12800);
    return mp3;
}

// An entry that is absent gives log.size(), which is past every real index, so an ordering check
// that involves a missing entry fails instead of reading out of range.
std::size_t IndexOf(const std::vector<std::string>& log, const std::string& entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

// rfind with a start of 0 can only match at the first position, so this is a starts-with test; an
// empty prefix matches any text.
bool HasPrefix(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

struct DecodedAudio {
    // Stays 0 when the file cannot be opened as MP3, which the tests check first with ASSERT_GT.
    long rate = 0;
    std::size_t frames = 0;
    int peak = 0;  // largest absolute 16-bit sample
};

// Decodes the whole file with gapless trimming, as the player does.
DecodedAudio Decode(const fs::path& path) {
    DecodedAudio audio;
    std::optional<OpenedMp3> mp3 = OpenMp3File(path.string());
    if (!mp3) {
        return audio;
    }
    audio.rate = mp3->sampleRate;
    // Samples are read in blocks of 32768 until ReadMp3Samples returns 0; the block size only
    // bounds each read, not the file's length.
    std::vector<int16_t> block(1 << 15);
    while (const std::size_t count = ReadMp3Samples(*mp3, block)) {
        for (std::size_t i = 0; i < count; ++i) {
            // Widened to int before std::abs, so the sample -32768 gives 32768 instead of a value
            // that does not fit back into 16 bits.
            audio.peak = std::max(audio.peak, std::abs(static_cast<int>(block[i])));
        }
        // count holds samples of all channels together, so dividing by the channel count gives
        // frames: 4096 samples of a two-channel file are 2048 frames.
        audio.frames += count / static_cast<std::size_t>(mp3->channels);
    }
    return audio;
}

// Answers at once: with the name in `chosen`, or cancel when it holds none.
class ScriptedDialog final : public SaveDialog {
  public:
    // Kept so a test can compare the filter text the command passed with the one it expects.
    void SetFilter(const std::string& text) override { filter = text; }
    // Counts every call and runs the hook before answering, so a test can log the dialog's place
    // in the order or change the window while the dialog is open.
    bool Show() override {
        ++shows;
        if (onShow) {
            onShow();
        }
        // Returning true only when a name is held is what makes an empty chosen act as Cancel.
        return chosen.has_value();
    }
    std::string FileName() const override { return chosen.value_or(""); }

    std::optional<std::string> chosen;
    std::function<void()> onShow;
    int shows = 0;
    std::string filter;
};

// What the window showed while the job waited.
struct WaitSeen {
    // The delay the job asked for; the stop and close tests look for 2000 to find the wait between
    // result requests.
    int milliseconds;
    // Read from the Play button at the moment of the wait, to prove it stays disabled for the
    // whole job.
    bool playEnabled;
    QString caption;
    std::string alias;
};

class PlayCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        // The alias and the background catalogue are process-wide, so each test starts and ends
        // with them empty; otherwise a clip or catalogue left by one test would change the next.
        CurrentPlaybackAlias.clear();
        BackgroundCatalogue().Clear();
        auto dialog = std::make_unique<ScriptedDialog>();
        // The window takes ownership of the dialog below; dialog_ keeps a plain pointer only for
        // scripting answers and reading what was shown.
        dialog_ = dialog.get();
        // A bare name by default, so the command adds the suffix and writes x.mp3.
        dialog_->chosen = Path("x");
        // The dialog writes into the same log as the player, so the tests can check that nothing
        // reaches the player before the dialog answers.
        dialog_->onShow = [this] { log_.push_back("dialog"); };
        window_->通用对话框1 = std::move(dialog);
        window_->编辑框_即时广播_广播内容->setPlainText(QStringLiteral(u"你好，世界。"));
        // Every caption change is kept in order, so a test can tell a failure caption that
        // followed kSynthesizing from one shown alone.
        QObject::connect(window_.get(), &QWidget::windowTitleChanged,
                         [this](const QString& caption) { captions_.push_back(caption); });
    }

    void TearDown() override {
        CurrentPlaybackAlias.clear();
        BackgroundCatalogue().Clear();
    }

    // The scripted service answers at once; the local server needs a little time to render.
    virtual void RealWait(int) {}

    std::string Path(const std::string& name) const { return (folder_.path() / name).string(); }

    // A clip open and playing under "1200", as after an earlier Play.
    void StartEarlierClip() {
        // The alias is set to "1200" to match the tone's 1200 ms, as an earlier Play would have;
        // the log is then cleared so a test sees only what the command sends afterwards.
        const std::string path = folder_.Write("earlier.mp3", LongTone()).string();
        CurrentPlaybackAlias = "1200";
        OpenAndPlayClip(path, CurrentPlaybackAlias);
        ASSERT_TRUE(player_.real.IsOpen("1200"));
        log_.clear();
    }

    TempFolder folder_;
    std::vector<std::string> log_;
    // Built on log_, so log_ must be declared before it; member order sets construction order.
    LoggingPlayer player_{log_};
    // Held by pointer so a test can destroy the window in the middle of a job; the wait seam
    // checks it for null for that reason.
    std::unique_ptr<MainWindow> window_ = std::make_unique<MainWindow>();
    ScriptedDialog* dialog_ = nullptr;
    std::vector<QString> captions_;
    std::vector<WaitSeen> waits_;
    // Receives the count of waits so far, counted from 1, after the wait's snapshot is taken.
    std::function<void(std::size_t wait)> onWait_;
    std::vector<std::string> questions_;
    // The answer the replace question gives; true unless a test sets it.
    bool replace_ = true;
    // After all they use: put back before the window and the player go.
    const ScopedSeam installed_{InstallMediaPlayer, &player_};
    const ScopedSeam wait_{
        SetWaitFunction, [this](int milliseconds) {
            // Logged as "wait" between the player's entries, so the tests can see what reached the
            // player before, between and after the waits.
            log_.push_back("wait");
            // The snapshot is taken before onWait_ runs, so it shows the window as the job left
            // it, not after a test's hook closed or destroyed it.
            waits_.push_back({milliseconds, window_ && window_->超级按钮_即时广播_播放->isEnabled(),
                              window_ ? window_->windowTitle() : QString(), CurrentPlaybackAlias});
            if (onWait_) {
                onWait_(waits_.size());
            }
            // The base version does nothing, so scripted jobs run through their waits without real
            // delay.
            RealWait(milliseconds);
        }};
    const ScopedSeam question_{SetReplaceQuestion, [this](MainWindow&, const std::string& path) {
                                   // Records each path the command asked about; a test that
                                   // expects no question checks this stays empty.
                                   questions_.push_back(path);
                                   return replace_;
                               }};
};

// Against a scripted service that delivers LongTone after two "work in progress" answers.
class ScriptedPlayTest : public PlayCommandTest {
  protected:
    void SetUp() override {
        PlayCommandTest::SetUp();
        // Set in SetUp so every scripted test starts from a job that succeeds; failure tests
        // replace the script afterwards.
        service_.SetScript(ToneScript(LongTone()));
    }

    // Changes only the download body of an otherwise default script.
    static ServiceScript ToneScript(const std::string& mp3) {
        ServiceScript script;
        script.download.body = mp3;
        return script;
    }

    std::string ServiceUrl(const std::string& path) const {
        return "http://" + service_.HostPort() + path;
    }

    // Matched by prefix, so "/track/" finds both "/track/1" and "/track/1.mp3".
    std::vector<RecordedRequest> Requests(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : service_.Requests()) {
            if (HasPrefix(request.target, path)) {
                found.push_back(request);
            }
        }
        return found;
    }

    FakeService service_;
};

TEST_F(ScriptedPlayTest, PlaySavesAndPlaysTheAudioWithCaptionsInOrder) {
    // Called directly rather than through a click, so the whole job has run when the call returns.
    OnPlayClicked(*window_);

    EXPECT_EQ(dialog_->shows, 1);
    // The expected filter goes through the same code-page conversion as the command's text, so the
    // bytes are compared in one encoding.
    EXPECT_EQ(dialog_->filter, Utf8TextToAnsi("声音文件（*.mp3）|*.mp3"));
    EXPECT_TRUE(questions_.empty()) << "a new file needs no question";
    EXPECT_EQ(ReadFile(Path("x.mp3")), LongTone());
    EXPECT_EQ(CurrentPlaybackAlias, "1200");
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), "play 1200");
    EXPECT_EQ(captions_, (std::vector<QString>{kSynthesizing, kDone}));

    ASSERT_FALSE(waits_.empty());
    for (const WaitSeen& wait : waits_) {
        EXPECT_FALSE(wait.playEnabled) << "Play is disabled for the whole job";
        EXPECT_EQ(wait.caption, kSynthesizing);
    }
    // Enabled again once the job has ended.
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

struct ContentCase {
    const char* name;
    const char16_t* content;
    // Whether the command is expected to go on to the dialog and a submit.
    bool synthesized;
};

void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.name;
}

class ContentTest : public ScriptedPlayTest, public testing::WithParamInterface<ContentCase> {};

// Only a box without a single character ends the command before the dialog.
TEST_P(ContentTest, OnlyAnEmptyBoxEndsTheCommandBeforeTheDialog) {
    window_->编辑框_即时广播_广播内容->setPlainText(QString::fromUtf16(GetParam().content));

    OnPlayClicked(*window_);

    // The same 0 or 1 is expected for dialog shows and for submits.
    const int expected = GetParam().synthesized ? 1 : 0;
    EXPECT_EQ(dialog_->shows, expected);
    EXPECT_EQ(static_cast<int>(Requests(kSubmitPath).size()), expected);
    EXPECT_EQ(fs::exists(Path("x.mp3")), GetParam().synthesized);
    if (!GetParam().synthesized) {
        EXPECT_TRUE(captions_.empty());
    }
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

// The second case holds only blanks, a line break and the full-width space U+3000, yet is not
// empty, so it goes on to the dialog.
INSTANTIATE_TEST_SUITE_P(Content, ContentTest,
                         testing::Values(ContentCase{"Empty", u"", false},
                                         ContentCase{"BlanksAndLineBreaks", u"  \n\u3000", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedPlayTest, ControlCharacterInTheContentIsNamedAndNothingIsAsked) {
    // The characters count from 1: 你 is 1, 好 is 2, the line break 3 and ESC 4, which the caption
    // names; the line break itself is not rejected.
    window_->编辑框_即时广播_广播内容->setPlainText(QStringLiteral(u"你好\n\u001B[2J"));

    OnPlayClicked(*window_);

    // Checked before the dialog, so the user is not asked for a name the job could not use.
    EXPECT_EQ(dialog_->shows, 0);
    EXPECT_TRUE(Requests(kSubmitPath).empty());
    EXPECT_EQ(captions_,
              std::vector<QString>{QStringLiteral(u"语音合成失败：内容的第4个字符是控制字符")});
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

TEST_F(ScriptedPlayTest, CancelledDialogChangesNothing) {
    StartEarlierClip();
    window_->setWindowTitle(QStringLiteral("before"));
    captions_.clear();
    // With no name held, the dialog answers Cancel.
    dialog_->chosen.reset();

    OnPlayClicked(*window_);

    EXPECT_EQ(dialog_->shows, 1);
    EXPECT_TRUE(captions_.empty());
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("before"));
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
    // Only the dialog entry is logged: the earlier clip is neither closed nor replaced.
    EXPECT_EQ(log_, std::vector<std::string>{"dialog"}) << "the earlier clip plays on";
    EXPECT_EQ(CurrentPlaybackAlias, "1200");
    EXPECT_TRUE(player_.real.IsOpen("1200"));
    EXPECT_EQ(service_.RequestCount(), 0u);
}

struct SaveNameCase {
    const char* name;
    std::string chosen;
    std::string written;
};

void PrintTo(const SaveNameCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveNameTest : public ScriptedPlayTest, public testing::WithParamInterface<SaveNameCase> {};

// One ".mp3" at the end, never two, whatever its letter case; blanks in the name keep the clip
// its real length.
TEST_P(SaveNameTest, AudioGoesToTheNameWithOneMp3Suffix) {
    // The parameter is joined under the test folder before the dialog returns it.
    dialog_->chosen = Path(GetParam().chosen);

    OnPlayClicked(*window_);

    // A single entry means no temporary file is left beside the audio.
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{GetParam().written});
    EXPECT_EQ(ReadFile(Path(GetParam().written)), LongTone());
    EXPECT_EQ(CurrentPlaybackAlias, "1200");
    // Mp3PathFor gives the same mapping on a bare name, without a folder.
    EXPECT_EQ(Mp3PathFor(GetParam().chosen), GetParam().written);
}

// The suffix test ignores letter case and looks only at the end: "x.mp3.txt" is not an MP3 name,
// so it gets ".mp3" added.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveNameTest,
    testing::Values(SaveNameCase{"Bare", "x", "x.mp3"}, SaveNameCase{"Mp3", "x.mp3", "x.mp3"},
                    SaveNameCase{"UpperCase", "x.MP3", "x.MP3"},
                    SaveNameCase{"MixedCase", "x.mP3", "x.mP3"},
                    SaveNameCase{"OtherSuffix", "x.wav", "x.wav.mp3"},
                    SaveNameCase{"Mp3InTheMiddle", "x.mp3.txt", "x.mp3.txt.mp3"},
                    SaveNameCase{"BlanksAndChinese", "配音 第 1 段", "配音 第 1 段.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplaceCase {
    const char* name;
    std::string chosen;
    bool answer;
    bool asked;     // by the command; a name ending in ".mp3" was confirmed by the dialog
    bool replaced;  // else the old file stays byte for byte and nothing is synthesized
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplaceTest : public ScriptedPlayTest, public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, ExistingFileIsReplacedOnlyOnceTheUserAgreed) {
    // Written before the job, so the test can tell afterwards whether it was replaced.
    WriteFile(Path("x.mp3"), "the user's own file");
    replace_ = GetParam().answer;
    dialog_->chosen = Path(GetParam().chosen);

    OnPlayClicked(*window_);

    // The question comes only when the command added the suffix itself; with "x.mp3" the dialog
    // already confirmed the name.
    EXPECT_EQ(questions_, GetParam().asked ? std::vector<std::string>{Path("x.mp3")}
                                           : std::vector<std::string>{});
    EXPECT_EQ(ReadFile(Path("x.mp3")), GetParam().replaced ? LongTone() : "the user's own file");
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"x.mp3"});
    if (!GetParam().replaced) {
        EXPECT_EQ(service_.RequestCount(), 0u);
        EXPECT_TRUE(captions_.empty());
        EXPECT_EQ(log_, std::vector<std::string>{"dialog"});
    }
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

// In the third case the answer is "no", yet the file is replaced, because no question is asked.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReplaceTest,
    testing::Values(ReplaceCase{"SuffixAddedAnswerNo", "x", false, true, false},
                    ReplaceCase{"SuffixAddedAnswerYes", "x", true, true, true},
                    ReplaceCase{"ConfirmedByTheDialog", "x.mp3", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::function<void(ServiceScript&)> spoil;
    QString reason;  // what the caption says after "语音合成失败："
};

QString FailedBecause(const QString& reason) {
    return kFailed + QStringLiteral(u"：") + reason;
}

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedJobTest : public ScriptedPlayTest, public testing::WithParamInterface<FailureCase> {};

// A job without audio leaves the user's file byte for byte, plays nothing and says so; the clip
// that played before is closed all the same, as the synthesis began.
TEST_P(FailedJobTest, LeavesTheFileAsItWasAndSaysTheSynthesisFailed) {
    // The case's change is applied to a fresh tone script, so each failure differs from the
    // success by one change only.
    ServiceScript script = ToneScript(LongTone());
    GetParam().spoil(script);
    service_.SetScript(script);
    WriteFile(Path("x.mp3"), "the user's own file");
    dialog_->chosen = Path("x.mp3");
    // Started after the script and the file are in place; it clears the log, so the log holds only
    // the command's entries.
    StartEarlierClip();

    OnPlayClicked(*window_);

    EXPECT_EQ(ReadFile(Path("x.mp3")), "the user's own file");
    EXPECT_EQ(FolderEntries(folder_.path()), (std::vector<std::string>{"earlier.mp3", "x.mp3"}));
    EXPECT_EQ(captions_, (std::vector<QString>{kSynthesizing, FailedBecause(GetParam().reason)}));
    // Waits are left out of the count because how many there are depends on how far the job got
    // before failing.
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& entry) { return !HasPrefix(entry, "wait"); }),
              2)
        << "only the dialog and the close of the earlier clip";
    // Position 1 means the close came right after the dialog, before any wait.
    EXPECT_EQ(log_.at(1), "close 1200");
    EXPECT_TRUE(CurrentPlaybackAlias.empty());
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedJobTest,
    testing::Values(
        FailureCase{
            "SubmitRefused",
            [](ServiceScript& s) { s.submit = {.body = R"({"code":500,"message":"失败"})"}; },
            QStringLiteral(u"服务未接受任务（失败）")},
        FailureCase{"SubmitRefusedWithAMessage",
                    [](ServiceScript& s) {
                        s.submit = {.status = 400,
                                    .reason = "Bad Request",
                                    .body = R"({"code":400,"message":"合成内容不能超过5000字"})"};
                    },
                    QStringLiteral(u"服务返回错误 400（合成内容不能超过5000字）")},
        FailureCase{"SubmitUnavailable",
                    [](ServiceScript& s) {
                        // A body that is not JSON gives a caption with the status only.
                        s.submit = {.status = 503, .reason = "Unavailable", .body = "<html/>"};
                    },
                    QStringLiteral(u"服务返回错误 503")},
        FailureCase{"NoDownloadAddress",
                    [](ServiceScript& s) {
                        s.result = [](int, const std::string&) {
                            // A result with code 200 but no download address.
                            return Reply{.body = R"({"code":200,"data":{"vsriStatus":3}})"};
                        };
                    },
                    QStringLiteral(u"服务未给出结果")},
        FailureCase{"ResultSaysTheSynthesisFailed",
                    [](ServiceScript& s) {
                        s.result = [](int, const std::string&) {
                            return Reply{.body = R"({"code":500,"message":"语音合成失败",)"
                                                 R"("data":{"status":2}})"};
                        };
                    },
                    QStringLiteral(u"服务未给出结果（语音合成失败）")},
        FailureCase{"ResultSaysTheSessionExpired",
                    [](ServiceScript& s) {
                        s.result = [](int, const std::string&) {
                            return Reply{.body = R"({"code":401,"message":"登录已失效"})"};
                        };
                    },
                    QStringLiteral(u"会话已失效（登录已失效）")},
        FailureCase{"ResultForbidden",
                    [](ServiceScript& s) {
                        s.result = [](int, const std::string&) {
                            return Reply{.status = 403, .reason = "Forbidden"};
                        };
                    },
                    QStringLiteral(u"服务返回错误 403")},
        FailureCase{"NeverReady",
                    [](ServiceScript& s) {
                        // Every result request answers busy, so the job gives up after its waits;
                        // the wait seam does not sleep, so the timeout takes no real time.
                        s.result = [](int, const std::string&) { return BusyResult(); };
                    },
                    QStringLiteral(u"等待结果超时")},
        FailureCase{"DownloadNotFound",
                    [](ServiceScript& s) {
                        s.download = {.status = 404, .reason = "Not Found", .body = "<html/>"};
                    },
                    QStringLiteral(u"服务返回错误 404")},
        FailureCase{"DownloadIsAnErrorPage",
                    [](ServiceScript& s) {
                        s.download = {.body = "<html><body>Internal error</body></html>"};
                    },
                    QStringLiteral(u"下载的内容不是音频")},
        FailureCase{
            "DownloadIsJson",
            [](ServiceScript& s) { s.download = {.body = R"({"code":500,"message":"error"})"}; },
            QStringLiteral(u"下载的内容不是音频")},
        FailureCase{"DownloadEmpty", [](ServiceScript& s) { s.download = {}; },
                    QStringLiteral(u"下载的内容不是音频")},
        FailureCase{"DownloadTruncated",
                    [](ServiceScript& s) {
                        // Half of a real MP3: it begins as audio, so the caption says incomplete
                        // rather than not audio.
                        s.download = {.body = LongTone().substr(0, LongTone().size() / 2)};
                    },
                    QStringLiteral(u"下载的音频不完整")},
        FailureCase{"BodyShorterThanItsContentLength",
                    [](ServiceScript& s) {
                        // The header promises the whole tone but only 1000 bytes come before the
                        // connection closes.
                        s.download = {
                            .headerLines = {"Content-Length: " + std::to_string(LongTone().size()),
                                            "Connection: close"},
                            .body = LongTone().substr(0, 1000)};
                    },
                    QStringLiteral(u"下载的音频不完整")},
        FailureCase{"DownloadOfRandomBytes",
                    [](ServiceScript& s) {
                        // Pseudo-random bytes from a fixed seed, so every run sends the same 64
                        // KiB; each byte takes bits from above the low 16 of the state.
                        std::string noise(64 * 1024, '\0');
                        unsigned state = 12345;
                        for (char& c : noise) {
                            state = state * 1103515245 + 12345;
                            c = static_cast<char>(state >> 16);
                        }
                        s.download = {.body = noise};
                    },
                    QStringLiteral(u"下载的内容不是音频")},
        FailureCase{"DownloadWithoutEnd",
                    [](ServiceScript& s) {
                        // The body never ends, so the command has to stop on size; the caption
                        // says the content is too large.
                        s.download = {.body = std::string(1 << 20, 'x'), .endlessBody = true};
                    },
                    QStringLiteral(u"服务返回的内容过大")}),
    [](const auto& info) { return std::string(info.param.name); });

// The audio cannot be written where a folder has the name: the folder stays as it was, no
// temporary file is left behind, and the caption tells of the failure.
TEST_F(ScriptedPlayTest, FailedWriteSaysTheSynthesisFailed) {
    // A folder stands at the name the audio would take; the command asks about replacing it, and
    // the write then fails.
    fs::create_directory(Path("x.mp3"));
    WriteFile(Path("x.mp3/inside"), "kept");

    OnPlayClicked(*window_);

    EXPECT_EQ(questions_, std::vector<std::string>{Path("x.mp3")});
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"x.mp3"});
    EXPECT_EQ(ReadFile(Path("x.mp3/inside")), "kept");
    EXPECT_EQ(captions_,
              (std::vector<QString>{
                  kSynthesizing, FailedBecause(QStringLiteral(u"无法写入文件：这是一个文件夹"))}));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "play 1200"), 0);
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

// Another program creates the file while the job runs: nobody agreed to replace that one, so it
// stays, the audio goes nowhere and nothing plays.
TEST_F(ScriptedPlayTest, AFileThatAppearsDuringTheJobIsNotReplaced) {
    // The file is created at the first wait, after the command checked for it, so no question is
    // asked and only the write can find it.
    onWait_ = [this](std::size_t) {
        if (!fs::exists(Path("x.mp3"))) {
            WriteFile(Path("x.mp3"), "theirs");
        }
    };

    OnPlayClicked(*window_);

    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(ReadFile(Path("x.mp3")), "theirs");
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"x.mp3"});
    EXPECT_EQ(captions_, (std::vector<QString>{
                             kSynthesizing,
                             FailedBecause(QStringLiteral(u"无法写入文件：文件已存在，未替换"))}));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "play 1200"), 0);
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

TEST_F(ScriptedPlayTest, ContentIsReadAgainAfterTheDialog) {
    // Changed while the dialog is open, so the submit must carry this text and not the text read
    // before the dialog.
    dialog_->onShow = [this] {
        window_->编辑框_即时广播_广播内容->setPlainText(QStringLiteral("a b"));
    };

    OnPlayClicked(*window_);

    const std::vector<RecordedRequest> submits = Requests(kSubmitPath);
    ASSERT_EQ(submits.size(), 1u);
    // The space goes out as %20 inside the JSON body.
    EXPECT_NE(submits[0].body.find(R"("ttsContent":"a%20b")"), std::string::npos)
        << submits[0].body;
}

struct Item {
    std::string text;
    int32_t value;
};

struct SettingsCase {
    const char* name;
    // Indexes to select; none: as the window starts.
    std::optional<int> speed{};
    std::optional<int> readerVolume{};
    std::optional<int> backgroundVolume{};
    std::optional<int> pitch{};
    // The default -1 for speaker and track selects nothing.
    std::vector<Item> speakers{};  // empty: the catalogue has not been loaded
    int speaker = -1;
    std::vector<Item> tracks{};
    int track = -1;
    std::vector<std::string> expected{};  // pieces of the submit body
    bool trackRequested = false;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsTest : public ScriptedPlayTest, public testing::WithParamInterface<SettingsCase> {
  protected:
    static void Fill(QComboBox* list, const std::vector<Item>& items, int selected) {
        for (const Item& item : items) {
            // Item texts go through the code page as the window's own lists do, and the value is
            // stored with each item.
            AddItem(list, Utf8TextToAnsi(item.text), item.value);
        }
        SelectItem(list, selected);
    }
};

// Two background lists hold the track 31; the first record is the one sent.
TEST_P(SettingsTest, SubmitCarriesTheWindowSettings) {
    const SettingsCase& settings = GetParam();
    // Id 31 appears in both lists; only the first record's address is expected to be fetched, so
    // "/track/other" must never be requested.
    BackgroundCatalogue().Append({{.id = "7", .voxUrl = ServiceUrl("/track/7")},
                                  {.id = "31", .voxUrl = service_.TrackUrl()}});
    BackgroundCatalogue().Append({{.id = "31", .voxUrl = ServiceUrl("/track/other")}});
    const auto select = [](QComboBox* list, std::optional<int> index) {
        if (index) {
            SelectItem(list, *index);
        }
    };
    // Each unset index leaves the list as the window starts it.
    select(window_->组合框_即时广播_语速, settings.speed);
    select(window_->组合框_即时广播_语音, settings.readerVolume);
    select(window_->组合框_即时广播_背音, settings.backgroundVolume);
    select(window_->组合框_即时广播_语调, settings.pitch);
    Fill(window_->组合框_即时广播_发音人, settings.speakers, settings.speaker);
    Fill(window_->组合框_即时广播_背景音乐, settings.tracks, settings.track);

    OnPlayClicked(*window_);

    const std::vector<RecordedRequest> submits = Requests(kSubmitPath);
    ASSERT_EQ(submits.size(), 1u);
    for (const std::string& piece : settings.expected) {
        EXPECT_NE(submits[0].body.find(piece), std::string::npos)
            << piece << " missing from " << submits[0].body;
    }
    const std::vector<RecordedRequest> trackRequests = Requests("/track/");
    if (settings.trackRequested) {
        // Two requests are expected: the track address, then the same address with ".mp3" added.
        ASSERT_EQ(trackRequests.size(), 2u);
        EXPECT_EQ(trackRequests[0].target, "/track/1");
        EXPECT_EQ(trackRequests[1].target, "/track/1.mp3");
    } else {
        EXPECT_TRUE(trackRequests.empty());
    }
}

// A missing track sends both fields empty.
const std::string kNoTrack = R"("bgVoxId":"","bgVoxPath":"")";

// The cases fix each list's mapping: speed is 40 + 10 × index, so index 2 gives 60; both volumes
// are −5 + 5 × index, so index 1 gives 0; pitch is 30 + 10 × index, so index 3 gives 60. The
// window starts at speed 50, background volume −5, reader volume 10 and pitch 50, which are the
// indexes 1, 0, 3 and 2.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsTest,
    testing::Values(
        SettingsCase{.name = "AsTheWindowStarts",
                     .expected = {R"("readerID":-1,)", R"("speed":50,)", R"("volume":-5,)",
                                  R"("readerVolume":10,)", R"("pitch":50,)", kNoTrack}},
        SettingsCase{.name = "Lowest",
                     .speed = 0,
                     .readerVolume = 0,
                     .backgroundVolume = 0,
                     .pitch = 0,
                     .expected = {R"("speed":40,)", R"("volume":-5,)", R"("readerVolume":-5,)",
                                  R"("pitch":30,)"}},
        SettingsCase{.name = "Highest",
                     .speed = 4,
                     .readerVolume = 4,
                     .backgroundVolume = 4,
                     .pitch = 4,
                     .expected = {R"("speed":80,)", R"("volume":15,)", R"("readerVolume":15,)",
                                  R"("pitch":70,)"}},
        SettingsCase{.name = "Middle",
                     .speed = 2,
                     .readerVolume = 1,
                     .backgroundVolume = 2,
                     .pitch = 3,
                     .expected = {R"("speed":60,)", R"("volume":5,)", R"("readerVolume":0,)",
                                  R"("pitch":60,)"}},
        SettingsCase{.name = "SpeakerSelected",
                     .speakers = {{"晓晓", 101}, {"云扬", 202}},
                     .speaker = 1,
                     .expected = {R"("readerID":202,)"}},
        SettingsCase{.name = "TrackSelected",
                     .tracks = {{"无", -1}, {"喜庆一", 7}, {"喜庆二", 31}},
                     .track = 2,
                     .expected = {R"("bgVoxId":"31",)", R"("bgVoxPath":"http://127.0.0.1:)"},
                     .trackRequested = true},
        SettingsCase{.name = "NoTrackChosen",
                     .tracks = {{"无", -1}, {"喜庆二", 31}},
                     .track = 0,
                     .expected = {kNoTrack}},
        SettingsCase{.name = "TrackNotInCatalogue",
                     .tracks = {{"无", -1}, {"别处", 99}},
                     .track = 1,
                     .expected = {kNoTrack}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindBackgroundRecordTest, FirstRecordWithTheSameIdInCatalogueOrder) {
    // FindBackgroundRecord counts records from 1 across all appended lists in order, and gives 0
    // when none matches.
    BackgroundCatalogue().Clear();
    EXPECT_EQ(FindBackgroundRecord("31"), 0) << "empty catalogue";
    BackgroundCatalogue().Append({{.id = "7"}, {.id = "31"}});
    BackgroundCatalogue().Append({{.id = "31", .name = "later"}, {.id = "-1"}});

    // The "31" of the first list is record 2; the later "31" in the second list is never returned.
    EXPECT_EQ(FindBackgroundRecord("31"), 2);
    // "-1" is the fourth record: two in the first list, then the second of the second.
    EXPECT_EQ(FindBackgroundRecord("-1"), 4);
    EXPECT_EQ(FindBackgroundRecord("031"), 0) << "compared as text";
    EXPECT_EQ(FindBackgroundRecord("3"), 0);
    EXPECT_EQ(FindBackgroundRecord(""), 0);
    BackgroundCatalogue().Clear();
}

TEST_F(ScriptedPlayTest, StopBeforeAnyPlaySendsNothing) {
    // No alias was ever set, so Stop has nothing to close.
    OnStopClicked();

    EXPECT_TRUE(log_.empty());
}

TEST_F(ScriptedPlayTest, SecondStopChangesNothing) {
    OnPlayClicked(*window_);
    ASSERT_TRUE(player_.real.IsOpen("1200"));
    log_.clear();

    OnStopClicked();
    EXPECT_FALSE(player_.real.IsOpen("1200"));
    OnStopClicked();

    // Each Stop sends a close, even for a clip already closed.
    EXPECT_EQ(log_, (std::vector<std::string>{"close 1200", "close 1200"}));
    EXPECT_FALSE(player_.real.IsOpen("1200"));
    // Stop closes the clip but keeps the alias.
    EXPECT_EQ(CurrentPlaybackAlias, "1200");
}

// The earlier clip is closed when the synthesis starts; Stop pressed while the job waits finds
// no alias and sends nothing.
TEST_F(ScriptedPlayTest, StopDuringTheJobSendsNothing) {
    StartEarlierClip();
    // Stop is pressed at every wait; the alias was cleared when the synthesis began, so these
    // presses reach no clip.
    onWait_ = [](std::size_t) { OnStopClicked(); };

    OnPlayClicked(*window_);

    ASSERT_GE(waits_.size(), 2u);
    // Every wait should follow the first one without a player entry in between, which the count
    // over that stretch checks.
    const std::size_t firstWait = IndexOf(log_, "wait");
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "close 1200"), 2)
        << "once as the synthesis began, once before the new clip opened";
    EXPECT_LT(IndexOf(log_, "close 1200"), firstWait);
    EXPECT_EQ(
        std::count(log_.begin() + static_cast<std::ptrdiff_t>(firstWait),
                   log_.begin() + static_cast<std::ptrdiff_t>(firstWait + waits_.size()), "wait"),
        static_cast<std::ptrdiff_t>(waits_.size()))
        << "nothing sent to the player between the waits";
}

// Stop pressed while the job waits for its result: nothing more is sent, written or played, the
// caption says so and Play can be pressed again.
TEST_F(ScriptedPlayTest, StopButtonDuringTheJobCancelsIt) {
    // Ten busy answers give the job many waits between result requests, enough to press Stop
    // during one.
    service_.SetScript({.busyResults = 10, .download = {.body = LongTone()}});
    // Connects the buttons, so click() reaches the command as a user's click would.
    ConnectPlayCommand(*window_);
    std::size_t requestsAtStop = 0;
    onWait_ = [&](std::size_t) {
        // Stop is pressed at the first 2000 ms wait only; requestsAtStop being 0 keeps later waits
        // from pressing again.
        if (waits_.back().milliseconds == 2000 && requestsAtStop == 0) {
            requestsAtStop = service_.RequestCount();
            window_->超级按钮_即时广播_停止->click();
        }
    };

    OnPlayClicked(*window_);

    ASSERT_GT(requestsAtStop, 0u);
    EXPECT_EQ(service_.RequestCount(), requestsAtStop) << "no request after the Stop";
    EXPECT_TRUE(FolderEntries(folder_.path()).empty()) << "nothing written, no temporary left";
    EXPECT_EQ(captions_, (std::vector<QString>{kSynthesizing, QStringLiteral(u"语音合成已取消")}));
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "play 1200"), 0);

    // With no job running, Stop closes the clip as before.
    StartEarlierClip();
    window_->超级按钮_即时广播_停止->click();
    // After the job, Stop again closes the clip that plays.
    EXPECT_EQ(log_, std::vector<std::string>{"close 1200"});
}

// Stop handled just after the download came back, before the job returned (its event was
// delivered as the exchange ended): nothing is written or played, and the caption says the
// synthesis was cancelled, not that it failed for no reason.
TEST_F(ScriptedPlayTest, StopHandledAfterTheDownloadCancels) {
    bool stopped = false;
    // The exchange runs in place; right after the download request is recorded, Stop is handled
    // once, as an event delivered as the exchange ended; an empty HttpError reports that the
    // exchange itself went well.
    const ScopedSeam runner(SetHttpExchangeRunner, [&](const std::function<void()>& exchange) {
        exchange();
        if (!stopped && !Requests("/download/").empty()) {
            stopped = true;
            OnStopCommand();
        }
        return HttpError{};
    });

    OnPlayClicked(*window_);

    ASSERT_TRUE(stopped);
    EXPECT_EQ(captions_, (std::vector<QString>{kSynthesizing, QStringLiteral(u"语音合成已取消")}));
    EXPECT_TRUE(FolderEntries(folder_.path()).empty()) << "nothing written, no temporary left";
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "play 1200"), 0);
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

TEST_F(ScriptedPlayTest, SecondPlayClosesTheFirstClipAsItsSynthesisStarts) {
    OnPlayClicked(*window_);
    ASSERT_EQ(CurrentPlaybackAlias, "1200");
    // The second job gets the 800 ms tone, so its alias differs from the first clip's.
    service_.SetScript(ToneScript(ShortTone()));
    dialog_->chosen = Path("second");
    log_.clear();
    waits_.clear();

    OnPlayClicked(*window_);

    ASSERT_GE(log_.size(), 3u);
    EXPECT_EQ(log_[0], "dialog");
    // The first clip closes after the dialog answered and before the first wait, so before any
    // request.
    EXPECT_EQ(log_[1], "close 1200") << "not before the dialog, and before any request";
    EXPECT_EQ(log_[2], "wait");
    EXPECT_EQ(log_.back(), "play 800");
    // The old clip is closed before the new file is opened under its own alias.
    EXPECT_LT(IndexOf(log_, "close 1200"), IndexOf(log_, "open second.mp3 as 800"));
    for (const WaitSeen& wait : waits_) {
        EXPECT_TRUE(wait.alias.empty()) << "no clip during the synthesis";
    }
    EXPECT_EQ(CurrentPlaybackAlias, "800");
    EXPECT_EQ(ReadFile(Path("x.mp3")), LongTone());
    EXPECT_EQ(ReadFile(Path("second.mp3")), ShortTone());
}

// Nobody listens where the service should be.
TEST_F(ScriptedPlayTest, UnreachableServiceIsNamed) {
    // The port is taken from a temporary recording server that lasts only until the end of this
    // statement.
    const ScopedSeam origin(SetServiceOrigin,
                            "http://127.0.0.1:" + std::to_string(RecordingServer().Port()));

    OnPlayClicked(*window_);

    EXPECT_EQ(captions_, (std::vector<QString>{kSynthesizing,
                                               FailedBecause(QStringLiteral(u"无法连接服务"))}));
    EXPECT_TRUE(FolderEntries(folder_.path()).empty()) << "no temporary left";
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

// A folder that cannot take the file is found before the service is asked for anything.
TEST_F(ScriptedPlayTest, UnwritableFolderIsFoundBeforeTheJob) {
    // The folder "missing" does not exist, so the write cannot succeed.
    dialog_->chosen = Path("missing/x");

    OnPlayClicked(*window_);

    // No request at all: the folder check runs before the service is asked for anything.
    EXPECT_EQ(service_.RequestCount(), 0u);
    EXPECT_TRUE(FolderEntries(folder_.path()).empty());
    EXPECT_EQ(captions_,
              (std::vector<QString>{kSynthesizing,
                                    FailedBecause(QStringLiteral(u"无法写入文件：文件夹不存在"))}));
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

enum class Goodbye { Close, Destroy };

void PrintTo(Goodbye goodbye, std::ostream* os) {
    *os << (goodbye == Goodbye::Close ? "closed" : "destroyed");
}

class WindowGoneTest : public ScriptedPlayTest, public testing::WithParamInterface<Goodbye> {};

// The window closes, or is destroyed, while the job waits between two result requests: the
// job sends no further request, nothing is written or played, and a destroyed window is never
// touched again (the address sanitizer would tell).
TEST_P(WindowGoneTest, JobIsAbandonedWithoutTouchingTheWindow) {
    service_.SetScript({.busyResults = 10, .download = {.body = LongTone()}});
    std::size_t requestsAtClose = 0;
    std::size_t waitsAtClose = 0;
    // Only the first 2000 ms wait acts; waitsAtClose stays set after it, so later waits do
    // nothing.
    onWait_ = [&](std::size_t wait) {
        if (waits_.back().milliseconds == 2000 && waitsAtClose == 0) {
            waitsAtClose = wait;
            requestsAtClose = service_.RequestCount();
            if (GetParam() == Goodbye::Close) {
                window_->close();
            } else {
                // The window is destroyed; the wait seam's null check on window_ keeps its
                // snapshots from touching it.
                window_.reset();
            }
        }
    };
    window_->show();

    OnPlayClicked(*window_);

    ASSERT_GT(waitsAtClose, 0u);
    EXPECT_EQ(waits_.size(), waitsAtClose) << "no wait after the close";
    EXPECT_EQ(service_.RequestCount(), requestsAtClose) << "no request after the close";
    EXPECT_FALSE(fs::exists(Path("x.mp3")));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "play 1200"), 0);
    // Only a closed window still exists to be checked.
    if (GetParam() == Goodbye::Close) {
        EXPECT_EQ(captions_.back(), QStringLiteral(u"语音合成已取消"));
        EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(Goodbyes, WindowGoneTest,
                         testing::Values(Goodbye::Close, Goodbye::Destroy), [](const auto& info) {
                             return std::string(info.param == Goodbye::Close ? "Closed"
                                                                             : "Destroyed");
                         });

// The application as it runs: the window's own wait, a click on Play, and the window closed by
// the user while the job waits for a slow service. The event loop ends at once: no request of
// the job is made or waited for after the close.
TEST_F(ScriptedPlayTest, ClosingTheWindowDuringAJobEndsTheApplicationPromptly) {
    ServiceScript slow = ToneScript(LongTone());
    // Each busy result arrives 1.5 s late, longer than the one second the close is allowed.
    slow.result = [](int, const std::string&) {
        Reply busy = BusyResult();
        busy.delayMs = 1500;
        return busy;
    };
    service_.SetScript(slow);
    ConnectPlayCommand(*window_);
    QElapsedTimer sinceClose;
    std::size_t requestsAtClose = 0;
    const ScopedSeam wait(SetWaitFunction, [&](int milliseconds) {
        if (milliseconds == 2000 && !sinceClose.isValid()) {
            // The close runs 100 ms later as a window event, so it can only happen while the wait
            // below processes the window's events; the window as context drops the timer if the
            // window is gone.
            QTimer::singleShot(100, window_.get(), [&] {
                requestsAtClose = service_.RequestCount();
                sinceClose.start();
                window_->close();
            });
        }
        WaitWithWindowEvents(milliseconds);
    });
    // With this set, closing the only window makes exec return 0.
    QApplication::setQuitOnLastWindowClosed(true);
    window_->show();
    // Posted with a zero delay, so the click happens inside exec, as a user's click would.
    QTimer::singleShot(0, window_->超级按钮_即时广播_播放, &QPushButton::click);
    // Only if the close never ends the loop.
    QObject watchdog;
    // Exit code 3 tells a hang apart from the 0 a close gives.
    QTimer::singleShot(20000, &watchdog, [] { QApplication::exit(3); });

    EXPECT_EQ(QApplication::exec(), 0);

    ASSERT_TRUE(sinceClose.isValid());
    // Under a second although a result reply takes 1.5 s: the loop ended without waiting for the
    // reply in flight.
    EXPECT_LT(sinceClose.elapsed(), 1000);
    EXPECT_EQ(service_.RequestCount(), requestsAtClose);
    EXPECT_FALSE(fs::exists(Path("x.mp3")));
}

// Against the local dubbing server in this process: real speech, real MP3.
struct HangCase {
    const char* name;
    std::function<void(ServiceScript&)> hang;
    const char* hungPath;  // the request that hangs
};

void PrintTo(const HangCase& c, std::ostream* os) {
    *os << c.name;
}

class HungExchangeTest : public ScriptedPlayTest, public testing::WithParamInterface<HangCase> {
  protected:
    // Exchanges run beside the window's events here, so the event loop turns while an exchange
    // hangs.
    const ScopedSeam runner_{SetHttpExchangeRunner, RunExchangeBesideWindowEvents};
};

// The application as it runs, with an exchange that never ends: the window keeps processing
// its events all the while (a timer keeps firing), and closing it ends the event loop at once,
// with nothing written.
TEST_P(HungExchangeTest, WindowStaysResponsiveAndClosesAtOnce) {
    ServiceScript script = ToneScript(LongTone());
    GetParam().hang(script);
    service_.SetScript(script);
    const ScopedSeam wait(SetWaitFunction, WaitWithWindowEvents);
    ConnectPlayCommand(*window_);
    int ticks = 0;
    int ticksWhileHung = 0;
    QElapsedTimer sinceClose;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        // Ticks are counted only once the hung request has reached the server; at the tenth such
        // tick, about 200 ms at 20 ms each, the window is closed, once.
        if (!Requests(GetParam().hungPath).empty() && ++ticksWhileHung == 10 &&
            !sinceClose.isValid()) {
            sinceClose.start();
            window_->close();
        }
    });
    ticker.start(20);
    QApplication::setQuitOnLastWindowClosed(true);
    window_->show();
    QTimer::singleShot(0, window_->超级按钮_即时广播_播放, &QPushButton::click);
    QObject watchdog;
    QTimer::singleShot(20000, &watchdog, [] { QApplication::exit(3); });

    EXPECT_EQ(QApplication::exec(), 0);

    ASSERT_TRUE(sinceClose.isValid());
    EXPECT_LT(sinceClose.elapsed(), 1000);
    EXPECT_GE(ticksWhileHung, 10) << "the event loop ran while the exchange hung";
    EXPECT_FALSE(fs::exists(Path("x.mp3")));
    // No temporary file is left even though the job was cut off during an exchange.
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{}) << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, HungExchangeTest,
    testing::Values(HangCase{"Submit", [](ServiceScript& s) { s.submit = {.neverAnswer = true}; },
                             kSubmitPath},
                    HangCase{"Download",
                             [](ServiceScript& s) {
                                 // No busy answers, so the job goes straight to a download of
                                 // 100000 bytes that the server sends slowly.
                                 s.busyResults = 0;
                                 s.download = {.body = std::string(100000, 'x'), .trickleMs = 100};
                             },
                             "/download/"}),
    [](const auto& info) { return std::string(info.param.name); });

class LocalServerPlayTest : public PlayCommandTest {
  protected:
    void SetUp() override {
        PlayCommandTest::SetUp();
        // Start returns the port, which must be positive before the origin can be set.
        ASSERT_GT(server_.Start(), 0);
        // The origin seam is emplaced only once the server has its port, which is why the member
        // is optional.
        origin_.emplace(SetServiceOrigin, server_.Origin());
    }

    void TearDown() override {
        // The server stops before the base clears the catalogue and alias.
        server_.Stop();
        PlayCommandTest::TearDown();
    }

    // The timetable shortened eightfold: the server still has seconds to render.
    void RealWait(int milliseconds) override {
        // A 2000 ms wait sleeps 250 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / 8));
    }

    static ServerOptions QuietOptions() {
        ServerOptions options;
        options.quiet = true;
        return options;
    }

    DubbingServer server_{QuietOptions()};
    std::optional<ScopedSeam> origin_;  // once the server has its port
};

TEST_F(LocalServerPlayTest, PlayWritesSpeechOverMusicAndPlaysItUnderItsLength) {
    std::vector<SpeakerRecord> speakers;
    // The speakers and the background list are fetched from the local server so the ids sent are
    // ones it knows.
    ASSERT_GT(FetchSpeakerCategory(speakers, 1), 0);
    std::vector<BackgroundRecord> tracks;
    ASSERT_GT(FetchBackgroundList(tracks, 2), 0);
    // Appended so the chosen track's id is found in the catalogue when the job looks for its
    // address.
    BackgroundCatalogue().Append(tracks);
    AddItem(window_->组合框_即时广播_发音人, speakers.front().name, std::stoi(speakers.front().id));
    SelectItem(window_->组合框_即时广播_发音人, 0);
    // "none" takes index 0 with value −1, so index 1 selects the real track.
    AddItem(window_->组合框_即时广播_背景音乐, "none", -1);
    AddItem(window_->组合框_即时广播_背景音乐, tracks.front().name, std::stoi(tracks.front().id));
    SelectItem(window_->组合框_即时广播_背景音乐, 1);
    // A name with blanks and Chinese characters, to which ".mp3" is added.
    dialog_->chosen = Path("配音 结果");

    OnPlayClicked(*window_);

    EXPECT_EQ(captions_, (std::vector<QString>{kSynthesizing, kDone}));
    EXPECT_EQ(server_.AcceptedSubmits(), 1);
    const DecodedAudio audio = Decode(Path("配音 结果.mp3"));
    ASSERT_GT(audio.rate, 0);
    EXPECT_GT(static_cast<double>(audio.frames) / static_cast<double>(audio.rate), 0.5);
    EXPECT_GT(audio.peak, 2000) << "speech, not silence";
    // Whole milliseconds, rounded down like every length the program reports.
    const long long lengthMs =
        SamplesToMilliseconds(static_cast<long long>(audio.frames), audio.rate);
    EXPECT_EQ(CurrentPlaybackAlias, std::to_string(lengthMs));
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), "play " + std::to_string(lengthMs));
    for (const WaitSeen& wait : waits_) {
        EXPECT_FALSE(wait.playEnabled);
    }
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

struct LocalFaultCase {
    const char* name;
    std::function<void(ServerMisbehaviour&)> misbehave;
    // The value stored with the speaker item; it is sent as readerID.
    int speaker;  // the id the speaker list holds; 0: the list stays empty
    QString reason;
};

void PrintTo(const LocalFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalServerFaultTest : public LocalServerPlayTest,
                             public testing::WithParamInterface<LocalFaultCase> {};

// The local server misbehaving: the existing file stays byte for byte, nothing is left beside it,
// nothing plays and the caption says why.
TEST_P(LocalServerFaultTest, LeavesTheExistingFileByteForByteAndSaysWhy) {
    ServerMisbehaviour misbehaviour;
    GetParam().misbehave(misbehaviour);
    server_.SetMisbehaviour(misbehaviour);
    // With 0 the speaker list stays empty.
    if (GetParam().speaker != 0) {
        AddItem(window_->组合框_即时广播_发音人, "someone", GetParam().speaker);
        SelectItem(window_->组合框_即时广播_发音人, 0);
    }
    const std::string before = LongTone();
    // A real MP3 stands at the target, so a partial overwrite would show as changed bytes.
    WriteFile(Path("x.mp3"), before);

    OnPlayClicked(*window_);

    // The command added the suffix to "x" and found x.mp3, so it asked once.
    EXPECT_EQ(questions_, std::vector<std::string>{Path("x.mp3")});
    EXPECT_EQ(ReadFile(Path("x.mp3")), before);
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"x.mp3"});
    EXPECT_EQ(captions_, (std::vector<QString>{kSynthesizing, FailedBecause(GetParam().reason)}));
    EXPECT_TRUE(CurrentPlaybackAlias.empty());
    // The waits are removed because their number depends on how far the local server got.
    std::erase(log_, "wait");
    EXPECT_EQ(log_, std::vector<std::string>{"dialog"}) << "nothing opened or played";
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LocalServerFaultTest,
    testing::Values(
        LocalFaultCase{"RefusedSubmit", [](ServerMisbehaviour& m) { m.refuseSubmit = true; }, 101,
                       QStringLiteral(u"服务返回错误 503（服务繁忙，请稍后再试）")},
        LocalFaultCase{"TruncatedDownload",
                       [](ServerMisbehaviour& m) { m.downloadFault = DownloadFault::kTruncated; },
                       101, QStringLiteral(u"下载的音频不完整")},
        LocalFaultCase{"DownloadCutShortOfItsContentLength",
                       [](ServerMisbehaviour& m) { m.downloadFault = DownloadFault::kShort; }, 101,
                       QStringLiteral(u"下载的音频不完整")},
        LocalFaultCase{"UnknownSpeaker", [](ServerMisbehaviour&) {}, 999999,
                       QStringLiteral(u"服务返回错误 400（发音人不存在（readerID 999999））")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
