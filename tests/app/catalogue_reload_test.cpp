// The lists when the catalogue could not be fetched: the caption says which and why, the lists
// show what did load, and "重新获取列表" in the lists' context menu fetches them again, keeping
// each selection whose item still exists. Against the local dubbing server in this process
// (started on a port once nothing answered there) and a scripted service. UTF-8 literals.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <string>

#include "app/startup.h"
#include "server/dubbing_server.h"
#include "service/catalogue.h"
#include "service/service_api.h"
#include "tests/support/free_port.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"
#include "window/catalogue_lists.h"
#include "window/main_window.h"

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Chooses the entry of that text from the context menu the widget opens on a right click, as a
// user does; false when the menu held no such entry.
bool ChooseFromContextMenu(QWidget* widget, const QString& text) {
    bool chosen = false;
    QTimer inMenu;
    inMenu.setSingleShot(true);
    QObject::connect(&inMenu, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                chosen = true;
                return;
            }
        }
        menu->close();
    });
    inMenu.start(0);
    const QPoint centre = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &event);
    return chosen;
}

const QString kReload = QStringLiteral(u"重新获取列表");
const QString kUpdated = QStringLiteral(u"列表已更新");

class CatalogueReloadTest : public testing::Test {
  protected:
    void SetUp() override {
        InitGlobals();
        QObject::connect(&window_, &MainWindow::catalogueReloadRequested,
                         [this] { OnCatalogueReloadRequested(window_); });
        QObject::connect(&window_, &MainWindow::voiceTypeSelected,
                         [this] { OnVoiceTypeSelected(window_); });
        QObject::connect(&window_, &MainWindow::backgroundTypeSelected,
                         [this] { OnBackgroundTypeSelected(window_); });
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    void TearDown() override { ReleaseGlobals(); }

    bool WaitForCaption(const QString& caption) {
        return QTest::qWaitFor([&] { return window_.windowTitle() == caption; }, 15000);
    }

    QComboBox* speakers() { return window_.组合框_即时广播_发音人; }
    QComboBox* tracks() { return window_.组合框_即时广播_背景音乐; }

    MainWindow window_;
};

// Nothing answers at the service's address when the window opens; then the service comes up
// there and the user asks for the lists again.
TEST_F(CatalogueReloadTest, RefusedAtStartThenReloadedFromTheMenuOnceTheServiceIsUp) {
    const int port = FreeLoopbackPort();
    const ScopedSeam origin(SetServiceOrigin, "http://127.0.0.1:" + std::to_string(port));

    OnMainWindowCreated(window_);

    ASSERT_TRUE(WaitForCaption(QStringLiteral(u"无法获取发音人和背景音乐列表：无法连接服务")))
        << window_.windowTitle().toStdString();
    EXPECT_EQ(speakers()->count(), 0);
    ASSERT_EQ(tracks()->count(), 1);
    EXPECT_EQ(tracks()->itemText(0), QStringLiteral(u"无"));
    // Play with no speaker still does its job (the speaker -1): nothing here disables it.
    EXPECT_TRUE(window_.超级按钮_即时广播_播放->isEnabled());

    ServerOptions quiet;
    quiet.quiet = true;
    DubbingServer server(quiet);
    ASSERT_EQ(server.Start("127.0.0.1", port), port);

    ASSERT_TRUE(ChooseFromContextMenu(speakers()->lineEdit(), kReload));

    ASSERT_TRUE(WaitForCaption(kUpdated)) << window_.windowTitle().toStdString();
    EXPECT_GT(speakers()->count(), 0);
    EXPECT_EQ(ReadSelectedIndex(speakers()), 0);
    EXPECT_GT(tracks()->count(), 1);
    EXPECT_EQ(ReadSelectedIndex(tracks()), 0);
    EXPECT_GT(SpeakerCatalogue().Count(), 0u);
    EXPECT_GT(BackgroundCatalogue().Count(), 0u);
    server.Stop();
}

// A speaker answer of category 1 and 2 and a custom track list; the service can drop a speaker
// and refuse the custom list.
class ScriptedCatalogue {
  public:
    ScriptedCatalogue()
        : server_([this](const RecordedRequest& request) { return Answer(request); }) {}

    std::string Origin() const { return server_.Url(""); }
    void DropFirstSpeaker() { dropFirstSpeaker_ = true; }
    void RefuseCustomTracks() { refuseCustomTracks_ = true; }
    std::size_t RequestCount() const { return server_.Requests().size(); }

  private:
    Reply Answer(const RecordedRequest& request) {
        const std::string path = request.target.substr(0, request.target.find('?'));
        const auto json = [](const char8_t* body) {
            return Reply{.body = reinterpret_cast<const char*>(body)};
        };
        if (path == "/pc/api/reader/readerInfo/1") {
            return dropFirstSpeaker_
                       ? json(u8R"({"data":[{"riId":102,"riName":"云希","riVoxurl":"v"}]})")
                       : json(
                             u8R"({"data":[{"riId":101,"riName":"晓晓","riVoxurl":"v"},)"
                             u8R"({"riId":102,"riName":"云希","riVoxurl":"v"}]})");
        }
        if (path == "/pc/api/reader/readerInfo/12") {
            return json(u8R"({"data":[{"riId":201,"riName":"中文甲","riVoxurl":"v"}]})");
        }
        if (path == "/pc/api/customBgVoxList") {
            if (refuseCustomTracks_) {
                return {.status = 503, .reason = "Service Unavailable", .body = "{}"};
            }
            return json(
                u8R"({"data":{"list":[{"id":11,"bgVoxName":"自定义一","bgVoxUrl":"u"},)"
                u8R"({"id":12,"bgVoxName":"自定义二","bgVoxUrl":"u"}]}})");
        }
        return {.body = R"({"data":[]})"};
    }

    std::atomic<bool> dropFirstSpeaker_{false};
    std::atomic<bool> refuseCustomTracks_{false};
    RecordingServer server_;
};

// The reload puts what it fetched in place: the speaker list loses the speaker the service
// dropped but keeps the one selected; the refused track list keeps what it held, and its
// selection; the caption names the list that failed.
TEST_F(CatalogueReloadTest, ReloadKeepsSelectionsWhoseItemsStillExist) {
    ScriptedCatalogue service;
    const ScopedSeam origin(SetServiceOrigin, service.Origin());
    OnMainWindowCreated(window_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracks()->count() == 3; }, 15000));
    EXPECT_EQ(window_.windowTitle(), QString()) << "everything came: nothing to say";
    SelectItem(speakers(), 1);  // 云希
    SelectItem(tracks(), 2);    // 自定义二
    service.DropFirstSpeaker();
    service.RefuseCustomTracks();
    const std::size_t asked = service.RequestCount();

    ASSERT_TRUE(ChooseFromContextMenu(tracks(), kReload));

    ASSERT_TRUE(WaitForCaption(QStringLiteral(u"无法获取背景音乐列表（本地）：服务返回错误 503")))
        << window_.windowTitle().toStdString();
    EXPECT_EQ(service.RequestCount(), asked + 15);
    ASSERT_EQ(speakers()->count(), 1);
    EXPECT_EQ(speakers()->currentText(), QStringLiteral(u"云希"));
    ASSERT_EQ(tracks()->count(), 3);
    EXPECT_EQ(tracks()->currentText(), QStringLiteral(u"自定义二"));
    EXPECT_EQ(SpeakerCatalogue().Count(), 2u) << "云希 and 中文甲";
    EXPECT_EQ(BackgroundCatalogue().Count(), 2u) << "the custom list as it was";

    // The other voice type shows its own speakers, from the reloaded catalogue.
    SelectItem(window_.组合框_即时广播_声音类型, 1);
    OnVoiceTypeSelected(window_);
    EXPECT_EQ(speakers()->currentText(), QStringLiteral(u"中文甲"));
}

// The reload follows the type lists: it refills for the types shown, not for number 1.
TEST_F(CatalogueReloadTest, ReloadRefillsForTheTypesShownAndFallsBackToTheFirstItem) {
    ScriptedCatalogue service;
    const ScopedSeam origin(SetServiceOrigin, service.Origin());
    OnMainWindowCreated(window_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return speakers()->count() == 2; }, 15000));
    SelectItem(speakers(), 0);  // 晓晓, which the service is about to drop
    service.DropFirstSpeaker();

    ASSERT_TRUE(ChooseFromContextMenu(speakers(), kReload));

    ASSERT_TRUE(WaitForCaption(kUpdated)) << window_.windowTitle().toStdString();
    ASSERT_EQ(speakers()->count(), 1);
    EXPECT_EQ(ReadSelectedIndex(speakers()), 0);
    EXPECT_EQ(speakers()->currentText(), QStringLiteral(u"云希"));

    SelectItem(window_.组合框_即时广播_声音类型, 1);  // 中文
    ASSERT_TRUE(ChooseFromContextMenu(speakers(), kReload));
    ASSERT_TRUE(QTest::qWaitFor([&] { return speakers()->currentText() == u"中文甲"; }, 15000));
    EXPECT_EQ(speakers()->count(), 1);
}

}  // namespace
