// Audition in the window: samples fetched into a cache folder of their own (a temporary
// XDG_CACHE_HOME here) and played in a real window (offscreen) through a logging player. The
// sample servers are a recording server and the local dubbing server, both in this process. No
// sound server is reachable: playing fails quietly.
// Texts here are UTF-8; GBK texts are made with Utf8TextToAnsi.

#include "app/audition_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/play_command.h"
#include "app/startup.h"
#include "client/failure_reason.h"
#include "http/request_object.h"
#include "playback/audio_player.h"
#include "server/dubbing_server.h"
#include "service/catalogue.h"
#include "service/waiting.h"
#include "tests/audio/tone_mp3.h"
#include "tests/client/sample_cache_fixture.h"
#include "tests/playback/logging_player.h"
#include "tests/service/fake_service.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"
#include "text/code_page.h"
#include "window/catalogue_lists.h"
#include "window/main_window.h"

namespace {

namespace fs = std::filesystem;

// --- audition in the window -------------------------------------------------------------

// Answers the save dialog at once with a name in the folder.
class ScriptedDialog final : public SaveDialog {
  public:
    explicit ScriptedDialog(std::string name) : name_(std::move(name)) {}
    void SetFilter(const std::string&) override {}
    bool Show() override { return true; }
    std::string FileName() const override { return name_; }

  private:
    std::string name_;
};

class WindowAuditionTest : public CacheTest {
  protected:
    void SetUp() override {
        SpeakerCatalogue().Clear();
        BackgroundCatalogue().Clear();
        CurrentPlaybackAlias.clear();
        ConnectPlayCommand(*window_);
        ConnectAuditionCommand(*window_);
        QObject::connect(window_.get(), &QWidget::windowTitleChanged,
                         [this](const QString& caption) { captions_.push_back(caption); });
    }

    void TearDown() override {
        CurrentPlaybackAlias.clear();
        SpeakerCatalogue().Clear();
        BackgroundCatalogue().Clear();
    }

    // One speaker (id 101) whose sample is at address, listed and selected.
    void ListSpeaker(const std::string& address) {
        SpeakerCatalogue().Append(
            {{.id = "101", .name = Utf8TextToAnsi("晓雯"), .voxUrl = address, .category = 1}});
        FillSpeakerList(*window_, 1);
    }

    std::vector<std::string> log_;
    LoggingPlayer player_{log_};
    std::unique_ptr<MainWindow> window_ = std::make_unique<MainWindow>();
    std::vector<QString> captions_;
    // After the player and the window: put back before they go.
    const ScopedSeam installed_{InstallMediaPlayer, &player_};
    const ScopedSeam runner_{SetHttpExchangeRunner, RunExchangeBesideWindowEvents};
};

TEST_F(WindowAuditionTest, NotMp3IsRefusedInTheCaptionAndNothingPlays) {
    RecordingServer server;
    server.Route("/101.mp3", {.body = "<html>busy</html>"});
    ListSpeaker(server.Url("/101.mp3"));

    emit window_->speakerAuditionRequested();

    EXPECT_EQ(captions_, (std::vector<QString>{QStringLiteral(u"正在获取试听音频，请稍候..."),
                                               QStringLiteral(u"试听失败：下载的内容不是音频")}));
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(CurrentPlaybackAlias.empty());
    EXPECT_TRUE(FilesUnder(cache_.path()).empty());
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
}

TEST_F(WindowAuditionTest, NothingSelectedIsSaidAndNobodyIsAsked) {
    FillBackgroundTrackList(*window_, 1);  // only "无"

    emit window_->speakerAuditionRequested();
    emit window_->trackAuditionRequested();

    EXPECT_EQ(captions_, (std::vector<QString>{QStringLiteral(u"试听失败：未选择发音人"),
                                               QStringLiteral(u"试听失败：未选择背景音乐")}));
    EXPECT_TRUE(log_.empty());
}

// Stop while the sample is on its way: the exchange is abandoned at once, Play (disabled while
// the fetch ran) is enabled again, nothing is kept or played.
TEST_F(WindowAuditionTest, StopDuringTheFetchAbandonsIt) {
    RecordingServer server;
    server.Route("/101.mp3", {.neverAnswer = true});
    ListSpeaker(server.Url("/101.mp3"));
    bool playEnabledDuringFetch = true;
    QTimer::singleShot(200, window_.get(), [&] {
        playEnabledDuringFetch = window_->超级按钮_即时广播_播放->isEnabled();
        window_->超级按钮_即时广播_停止->click();
    });

    const auto start = std::chrono::steady_clock::now();
    emit window_->speakerAuditionRequested();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, std::chrono::seconds(3)) << "not the 15-second limit";
    EXPECT_FALSE(playEnabledDuringFetch);
    EXPECT_TRUE(window_->超级按钮_即时广播_播放->isEnabled());
    EXPECT_EQ(captions_.back(), QStringLiteral(u"试听已取消"));
    EXPECT_TRUE(FilesUnder(cache_.path()).empty());
    EXPECT_TRUE(log_.empty());
}

// A Play's job runs on: audition while it waits is refused in the caption, asks nobody for the
// sample, and the job's audio is written and played as usual.
TEST_F(WindowAuditionTest, AuditionWhileAJobRunsIsRefused) {
    RecordingServer samples;
    samples.Route("/101.mp3", {.body = Tone()});
    ListSpeaker(samples.Url("/101.mp3"));
    FakeService service;
    service.SetScript({.download = {.body = Tone()}});
    window_->编辑框_即时广播_广播内容->setPlainText(QStringLiteral(u"你好"));
    const std::string audio = (cache_.path() / "job.mp3").string();
    window_->通用对话框1 = std::make_unique<ScriptedDialog>(audio);
    int auditionsDuringJob = 0;
    {
        const ScopedSeam wait(SetWaitFunction, [&](int) {
            if (auditionsDuringJob++ == 0) {
                emit window_->speakerAuditionRequested();
            }
        });
        window_->超级按钮_即时广播_播放->click();
    }

    ASSERT_GT(auditionsDuringJob, 0);
    EXPECT_TRUE(samples.Requests().empty());
    EXPECT_NE(
        std::find(captions_.begin(), captions_.end(), QStringLiteral(u"正在合成语音，暂不能试听")),
        captions_.end());
    EXPECT_EQ(captions_.back(), QStringLiteral(u"语音合成完毕"));
    EXPECT_EQ(ReadFile(audio), Tone());
    EXPECT_EQ(log_.back(), "play 900");
    EXPECT_FALSE(SampleIsCached(samples.Url("/101.mp3")));
}

// "正在试听" lasts as long as the sound: the sample's length (900 ms) and the tail the sound
// server still holds, or until Stop.
TEST_F(WindowAuditionTest, TheCaptionEndsWithTheSample) {
    RecordingServer server;
    server.Route("/101.mp3", {.body = Tone()});
    ListSpeaker(server.Url("/101.mp3"));
    const QString hearing = QStringLiteral(u"正在试听：晓雯");

    const auto start = std::chrono::steady_clock::now();
    emit window_->speakerAuditionRequested();
    ASSERT_EQ(window_->windowTitle(), hearing);
    QTest::qWait(800);
    EXPECT_EQ(window_->windowTitle(), hearing) << "the sample still sounds";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->windowTitle().isEmpty(); }, 3000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900 + kPlaybackTailMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(900 + kPlaybackTailMs + 1000));

    // From the cache, then stopped: the caption goes with the sound.
    emit window_->speakerAuditionRequested();
    ASSERT_EQ(window_->windowTitle(), hearing);
    window_->超级按钮_即时广播_停止->click();
    EXPECT_TRUE(window_->windowTitle().isEmpty());
    EXPECT_EQ(log_.back(), "close 900");
}

// A Play started while a sample sounds takes the caption; the sample's end leaves it alone.
TEST_F(WindowAuditionTest, TheEndOfASampleLeavesAPlaysCaption) {
    RecordingServer samples;
    samples.Route("/101.mp3", {.body = Tone()});
    ListSpeaker(samples.Url("/101.mp3"));
    FakeService service;
    service.SetScript({.download = {.body = Tone()}});
    window_->编辑框_即时广播_广播内容->setPlainText(QStringLiteral(u"你好"));
    window_->通用对话框1 = std::make_unique<ScriptedDialog>((cache_.path() / "job.mp3").string());
    const ScopedSeam wait(SetWaitFunction, [](int) {});

    emit window_->speakerAuditionRequested();
    window_->超级按钮_即时广播_播放->click();
    ASSERT_EQ(window_->windowTitle(), QStringLiteral(u"语音合成完毕"));
    QTest::qWait(900 + kPlaybackTailMs + 300);

    EXPECT_EQ(window_->windowTitle(), QStringLiteral(u"语音合成完毕"));
}

// Against the local dubbing server: the speaker's real sample and a track, both played under
// their length; Stop closes what plays; the second audition of the speaker comes from the cache
// (the server is gone by then).
class LocalServerAuditionTest : public WindowAuditionTest {
  protected:
    void SetUp() override {
        WindowAuditionTest::SetUp();
        ServerOptions options;
        options.quiet = true;
        server_ = std::make_unique<DubbingServer>(options);
        ASSERT_GT(server_->Start(), 0);
        origin_.emplace(SetServiceOrigin, server_->Origin());
        std::vector<SpeakerRecord> speakers;
        ASSERT_GT(FetchSpeakerCategory(speakers, 1), 0);
        SpeakerCatalogue().Append(speakers);
        std::vector<BackgroundRecord> tracks;
        ASSERT_GT(FetchBackgroundList(tracks, 2), 0);
        BackgroundCatalogue().Append(tracks);
        FillSpeakerList(*window_, 1);
        FillBackgroundTrackList(*window_, 2);
    }

    void TearDown() override {
        server_.reset();
        WindowAuditionTest::TearDown();
    }

    std::unique_ptr<DubbingServer> server_;
    std::optional<ScopedSeam> origin_;  // once the server has its port
};

TEST_F(LocalServerAuditionTest, SpeakerSampleAndTrackPlayAndStopStopsThem) {
    const QString speaker = window_->组合框_即时广播_发音人->currentText();

    emit window_->speakerAuditionRequested();

    const std::string alias = CurrentPlaybackAlias;
    ASSERT_FALSE(alias.empty());
    EXPECT_GT(std::stoi(alias), 1000) << "a spoken sentence";
    EXPECT_EQ(log_.back(), "play " + alias);
    EXPECT_EQ(captions_.back(), QStringLiteral(u"正在试听：") + speaker);
    EXPECT_TRUE(player_.real.IsOpen(alias));
    window_->超级按钮_即时广播_停止->click();
    EXPECT_FALSE(player_.real.IsOpen(alias));
    EXPECT_EQ(log_.back(), "close " + alias);

    SelectItem(window_->组合框_即时广播_背景音乐, 1);
    emit window_->trackAuditionRequested();
    const std::string track = CurrentPlaybackAlias;
    EXPECT_GT(std::stoi(track), 5000) << "a music loop";
    EXPECT_EQ(log_.back(), "play " + track);
    EXPECT_EQ(FilesUnder(SampleFolder()).size(), 2u);

    server_.reset();
    captions_.clear();
    emit window_->speakerAuditionRequested();
    EXPECT_EQ(CurrentPlaybackAlias, alias);
    EXPECT_EQ(captions_, std::vector<QString>{QStringLiteral(u"正在试听：") + speaker});
    EXPECT_TRUE(player_.real.IsOpen(alias));
    EXPECT_FALSE(player_.real.IsOpen(track)) << "the track made way for the sample";
}

}  // namespace
