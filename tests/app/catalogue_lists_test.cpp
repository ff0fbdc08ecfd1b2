// The catalogue loader thread started by the window's created event, the speaker and track
// lists it fills, the type-list refills and shutdown while the loader is still at work. These
// run under ThreadSanitizer too.
#include "window/catalogue_lists.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/startup.h"
#include "service/catalogue.h"
#include "service/service_api.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/scoped_variable.h"
#include "window/main_window.h"

// Lets gtest print QString values in failure messages as quoted UTF-8 text rather than as raw
// object bytes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;

// In C++20 u8 literals are char8_t arrays, which cannot initialise std::string directly, so the
// same UTF-8 bytes are read through a char pointer.
std::string U8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// The service's paths in the order the loader asks them, with the answer for each: speaker
// categories 1 to 5, then background lists 1 to 10.
const std::vector<std::pair<std::string, std::string>>& CatalogueAnswers() {
    // Built once on first call. Its order matters twice: the first test matches the i-th recorded
    // request against the i-th entry, and Answer finds a body by the entry's path with the query
    // cut off.
    static const std::vector<std::pair<std::string, std::string>> answers = {
        {"/pc/api/reader/readerInfo/1?T=",
         U8(u8R"({"code":200,"data":[{"riId":101,"riName":"晓晓","riParam":"a","riPicurl":"p","riVoxurl":"v","riSyncount":1,"riInserttime":1},)"
            u8R"({"riId":102,"riName":"云希","riParam":"b","riPicurl":"p","riVoxurl":"v","riSyncount":2,"riInserttime":2},)"
            u8R"({"riId":"x7","riName":"云希","riParam":"c","riPicurl":"p","riVoxurl":"v","riSyncount":3,"riInserttime":3}]})")},
        {"/pc/api/reader/readerInfo/12?T=",
         U8(u8R"({"code":200,"data":[{"riId":201,"riName":"中文甲","riParam":"a","riPicurl":"p","riVoxurl":"v","riSyncount":1,"riInserttime":1}]})")},
        {"/pc/api/reader/readerInfo/4?T=",
         U8(u8R"({"code":200,"data":[{"riId":301,"riName":"粤语","riParam":"a","riPicurl":"p","riVoxurl":"v","riSyncount":1,"riInserttime":1}]})")},
        {"/pc/api/reader/readerInfo/2?T=",
         U8(u8R"({"code":200,"data":[{"riId":401,"riName":"英语","riParam":"a","riPicurl":"p","riVoxurl":"v","riSyncount":1,"riInserttime":1},)"
            u8R"({"riId":402,"riName":"日语","riParam":"a","riPicurl":"p","riVoxurl":"v","riSyncount":1,"riInserttime":1}]})")},
        {"/pc/api/reader/readerInfo/3?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/customBgVoxList?page=1&pageCount=1000&T=",
         U8(u8R"({"code":200,"data":{"total":2,"list":[{"id":11,"bgVoxUrl":"http://127.0.0.1/a.mp3","bgVoxName":"自定义一","insertTime":1},)"
            u8R"({"id":12,"bgVoxUrl":"http://127.0.0.1/b.mp3","bgVoxName":"自定义二","insertTime":2}]}})")},
        {"/pc/api/bgVox/bgVoxInfo/4?T=",
         U8(u8R"({"code":200,"data":[{"biId":21,"biName":"喜庆一","biVoxurl":"http://127.0.0.1/c.mp3","biSyncount":1,"biInserttime":1}]})")},
        {"/pc/api/bgVox/bgVoxInfo/9?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/bgVox/bgVoxInfo/8?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/bgVox/bgVoxInfo/1?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/bgVox/bgVoxInfo/6?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/bgVox/bgVoxInfo/10?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/bgVox/bgVoxInfo/5?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/bgVox/bgVoxInfo/11?T=", R"({"code":200,"data":[]})"},
        {"/pc/api/bgVox/bgVoxInfo/12?T=",
         U8(u8R"({"code":200,"data":[{"biId":1001,"biName":"离别","biVoxurl":"http://127.0.0.1/d.mp3","biSyncount":1,"biInserttime":1},)"
            u8R"({"biId":1002,"biName":"雨夜","biVoxurl":"http://127.0.0.1/e.mp3","biSyncount":1,"biInserttime":1}]})")},
    };
    return answers;
}

// Kept without a query so it compares equal to a request path once Answer strips everything from
// '?'.
const std::string kLastListPath = "/pc/api/bgVox/bgVoxInfo/12";

// The defaulted == compares text and value, so EXPECT_EQ on two vectors of these checks both, item
// by item, in order.
struct Item {
    QString text;
    int32_t value;
    bool operator==(const Item&) const = default;
};

// Shows an item as text=value when a vector comparison fails.
void PrintTo(const Item& item, std::ostream* out) {
    *out << item.text.toStdString() << "=" << item.value;
}

// Reads each entry's text and ReadItemValue in list order; an empty list gives an empty vector.
std::vector<Item> Items(const QComboBox* list) {
    std::vector<Item> items;
    for (int i = 0; i < list->count(); ++i) {
        items.push_back({list->itemText(i), ReadItemValue(list, i)});
    }
    return items;
}

// Picks the item from the opened list with the keyboard, as a user does.
void Pick(QComboBox* list, int index) {
    ShowDropDown(list);
    QAbstractItemView* view = list->view();
    // The popup must be on screen before keys are sent to it, otherwise the Return could reach a
    // hidden view.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    view->setCurrentIndex(list->model()->index(index, 0));
    // Return on the current index chooses that item and closes the popup, the same path a user's
    // keyboard choice takes, so the list's selection signals fire.
    QTest::keyClick(view, Qt::Key_Return);
}

// A save dialog the user answers at once with a fixed path.
class AnsweringSaveDialog : public SaveDialog {
  public:
    // Show reports acceptance without opening a window, so the caller goes straight on to
    // FileName; the filter is ignored.
    explicit AnsweringSaveDialog(std::string path) : path_(std::move(path)) {}
    void SetFilter(const std::string&) override {}
    bool Show() override { return true; }
    std::string FileName() const override { return path_; }

  private:
    std::string path_;
};

// A service that answers the catalogue paths; the last background list can be held back until
// the test lets it go.
class CatalogueService {
  public:
    // Every request goes to Answer, which can block while the test thread calls HoldLastList,
    // WaitUntilLastListAsked or Release, so the two flags are shared under mutex_.
    CatalogueService()
        : server_([this](const RecordedRequest& request) { return Answer(request); }) {}
    // Runs before any member is destroyed, so an Answer held on the last list stops waiting before
    // server_ goes away.
    ~CatalogueService() { Release(); }

    void HoldLastList() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    bool WaitUntilLastListAsked(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate form returns at once if the last list was asked before this call, ignores
        // spurious wakeups, and yields false only when the timeout passes first.
        return changed_.wait_for(lock, timeout, [this] { return lastAsked_; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        // Notified after the lock is dropped, so the woken Answer can take the mutex straight
        // away.
        changed_.notify_all();
    }

    RecordingServer& Server() { return server_; }

  private:
    Reply Answer(const RecordedRequest& request) {
        // For example "/pc/api/bgVox/bgVoxInfo/12?T=…" becomes "/pc/api/bgVox/bgVoxInfo/12"; a
        // target with no '?' is kept whole, because npos takes the rest of the string.
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path == kLastListPath) {
            std::unique_lock lock(mutex_);
            lastAsked_ = true;
            changed_.notify_all();
            // Frees the mutex while it waits, and replies anyway after 20 seconds if hold_ is
            // never cleared.
            changed_.wait_for(lock, 20s, [this] { return !hold_; });
        }
        for (const auto& [target, body] : CatalogueAnswers()) {
            // The comparison is exact on both stripped paths, so "/pc/api/reader/readerInfo/1"
            // never answers a request for "/pc/api/reader/readerInfo/12".
            if (target.substr(0, target.find('?')) == path) {
                return {.headerLines = {"Content-Type: application/json;charset=UTF-8"},
                        .body = body};
            }
        }
        // A path outside the table gets a 404.
        return {.status = 404, .reason = "Not Found"};
    }

    // Declared before server_, so these exist before the server can call Answer and are destroyed
    // only after it.
    std::mutex mutex_;
    std::condition_variable changed_;
    // While true, the request for the last list blocks in Answer.
    bool hold_ = false;
    // Set once, on the first request for the last list, and never cleared.
    bool lastAsked_ = false;
    RecordingServer server_;
    // Declared after server_, so it is built from a running server's URL and destroyed before that
    // server.
    const ScopedSeam origin_{SetServiceOrigin, server_.Url("")};  // after the server it names
};

class CatalogueListsTest : public ::testing::Test {
  protected:
    // The fixture connects the type-list signals itself, so a Pick on a type list runs the refill
    // handlers.
    void SetUp() override {
        InitGlobals();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QObject::connect(&window, &MainWindow::voiceTypeSelected,
                         [this] { OnVoiceTypeSelected(window); });
        QObject::connect(&window, &MainWindow::backgroundTypeSelected,
                         [this] { OnBackgroundTypeSelected(window); });
    }
    void TearDown() override {
        // Lets any held request finish before the globals are released.
        service.Release();
        ReleaseGlobals();
    }

    // The loader's final fill has reached the lists once the track list holds list 1.
    bool WaitForFinalFill() {
        // qWaitFor keeps processing events while it polls, so fills the loader posts can reach the
        // widgets; 15000 is a timeout in milliseconds.
        return QTest::qWaitFor(
            [this] {
                return tracks()->count() == 3 && tracks()->itemText(1) == u"自定义一"_qs &&
                       speakers()->count() == 3 && speakers()->itemText(0) == u"晓晓"_qs;
            },
            15000);
    }

    QComboBox* speakers() { return window.组合框_即时广播_发音人; }
    QComboBox* tracks() { return window.组合框_即时广播_背景音乐; }

    // Declared before window, so the service origin is set before the window exists, and the
    // window is destroyed first.
    CatalogueService service;
    MainWindow window;

    const std::vector<Item> kCategory1 = {{u"晓晓"_qs, 101}, {u"云希"_qs, 102}, {u"云希"_qs, 0}};
    // The "无" entry with value -1 comes first, then the custom list from customBgVoxList.
    const std::vector<Item> kList1 = {{u"无"_qs, -1}, {u"自定义一"_qs, 11}, {u"自定义二"_qs, 12}};
};

TEST_F(CatalogueListsTest, LoadsFifteenListsInOrderAndFillsNumberOne) {
    OnMainWindowCreated(window);
    ASSERT_TRUE(WaitForFinalFill());

    const std::vector<RecordedRequest> requests = service.Server().Requests();
    // Sizes are checked first so the loop below cannot index past the table.
    ASSERT_EQ(requests.size(), CatalogueAnswers().size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // The prefix includes "?T=", so each request must also carry T as the first query
        // parameter.
        EXPECT_TRUE(requests[i].target.starts_with(CatalogueAnswers()[i].first))
            << i << ": " << requests[i].target;
        EXPECT_EQ(requests[i].method, "GET");
    }

    // Two speakers of one name stay two items, in catalogue order; an id that is no number
    // gives the value 0.
    EXPECT_EQ(Items(speakers()), kCategory1);
    EXPECT_EQ(ReadSelectedIndex(speakers()), 0);
    EXPECT_EQ(Items(tracks()), kList1);
    EXPECT_EQ(ReadSelectedIndex(tracks()), 0);
    EXPECT_EQ(ReadListText(tracks()), "无");
    // Speaker answers hold 3 + 1 + 1 + 2 + 0 = 7 entries.
    EXPECT_EQ(SpeakerCatalogue().Count(), 7u);
    // Background answers hold 2 custom + 1 + 2 = 5 entries; the "无" item is not counted.
    EXPECT_EQ(BackgroundCatalogue().Count(), 5u);
}

TEST_F(CatalogueListsTest, TypePicksRefillFromTheCatalogueWithoutAskingTheService) {
    OnMainWindowCreated(window);
    ASSERT_TRUE(WaitForFinalFill());
    // Taken after the final fill, so any later request would come from the picks below.
    const std::size_t asked = service.Server().Requests().size();

    // Index 3 is the fourth category asked, readerInfo/2, which holds 401 and 402.
    Pick(window.组合框_即时广播_声音类型, 3);  // 外语
    EXPECT_EQ(Items(speakers()), (std::vector<Item>{{u"英语"_qs, 401}, {u"日语"_qs, 402}}));
    EXPECT_EQ(ReadSelectedIndex(speakers()), 0);

    // Index 9 is the tenth background list asked, bgVoxInfo/12.
    Pick(window.组合框_即时广播_背景类型, 9);  // 伤感
    EXPECT_EQ(Items(tracks()),
              (std::vector<Item>{{u"无"_qs, -1}, {u"离别"_qs, 1001}, {u"雨夜"_qs, 1002}}));
    EXPECT_EQ(ReadSelectedIndex(tracks()), 0);

    // Index 2 is bgVoxInfo/9, whose answer is empty.
    Pick(window.组合框_即时广播_背景类型, 2);  // 古韵: an empty list leaves "无" alone
    EXPECT_EQ(Items(tracks()), (std::vector<Item>{{u"无"_qs, -1}}));
    EXPECT_EQ(ReadSelectedIndex(tracks()), 0);

    Pick(window.组合框_即时广播_声音类型, 0);  // 推荐 again
    EXPECT_EQ(Items(speakers()), kCategory1);
    Pick(window.组合框_即时广播_背景类型, 0);  // 本地 again
    EXPECT_EQ(Items(tracks()), kList1);

    EXPECT_EQ(service.Server().Requests().size(), asked);
}

TEST_F(CatalogueListsTest, EmptyCategoryLeavesNothingSelected) {
    OnMainWindowCreated(window);
    ASSERT_TRUE(WaitForFinalFill());

    // Index 4 is readerInfo/3, whose data array is empty.
    Pick(window.组合框_即时广播_声音类型, 4);  // 特色
    EXPECT_EQ(speakers()->count(), 0);
    EXPECT_EQ(ReadSelectedIndex(speakers()), -1);
    // With nothing selected, index -1 is passed on, and the value read for it is -1.
    EXPECT_EQ(ReadItemValue(speakers(), ReadSelectedIndex(speakers())), -1);
    EXPECT_EQ(ReadListText(speakers()), "");
}

TEST_F(CatalogueListsTest, TypePickedDuringLoadingIsReplacedByTheFinalFill) {
    // Set before loading starts, so the last background list is held from its very first request.
    service.HoldLastList();
    OnMainWindowCreated(window);
    // Once the held list is asked for, the test expects every earlier entry in the table to be
    // answered.
    ASSERT_TRUE(service.WaitUntilLastListAsked(15s));

    // Every speaker category is in; the tenth background list is not.
    Pick(window.组合框_即时广播_声音类型, 3);
    EXPECT_EQ(Items(speakers()), (std::vector<Item>{{u"英语"_qs, 401}, {u"日语"_qs, 402}}));
    Pick(window.组合框_即时广播_背景类型, 9);
    // Background type 9 still shows only "无", because bgVoxInfo/12 has not been answered.
    EXPECT_EQ(Items(tracks()), (std::vector<Item>{{u"无"_qs, -1}}));

    service.Release();
    ASSERT_TRUE(WaitForFinalFill());
    // After release the final fill shows number 1 again, whatever types were picked meanwhile.
    EXPECT_EQ(Items(speakers()), kCategory1);
    EXPECT_EQ(Items(tracks()), kList1);
    // The type lists keep what the user picked.
    EXPECT_EQ(ReadSelectedIndex(window.组合框_即时广播_声音类型), 3);
    EXPECT_EQ(ReadSelectedIndex(window.组合框_即时广播_背景类型), 9);
}

TEST(CatalogueLoaderFailureTest, EveryRequestFailingStillFillsTheLists) {
    // The created event makes the working folder again when it is missing.
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    // Points the cache root at the empty temporary folder, so the working folder is checked as
    // missing before the window is created.
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.path().toStdString());
    ASSERT_FALSE(FolderExists(WorkingFolder()));
    InitGlobals();
    // Built with no handler, so per the test's comment every path is answered 404.
    RecordingServer server;  // 404 for every path
    const ScopedSeam origin(SetServiceOrigin, server.Url(""));
    MainWindow window;
    OnMainWindowCreated(window);
    // The single "无" entry appears only once the loader has filled the lists.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.组合框_即时广播_背景音乐->count() == 1; }, 15000));
    // All 15 paths are still tried, even though each one fails.
    EXPECT_EQ(server.Requests().size(), 15u);
    EXPECT_EQ(window.组合框_即时广播_发音人->count(), 0);
    EXPECT_EQ(ReadSelectedIndex(window.组合框_即时广播_发音人), -1);
    EXPECT_EQ(ReadListText(window.组合框_即时广播_背景音乐), "无");
    // The caption says why the lists are empty.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window.windowTitle() == u"无法获取发音人和背景音乐列表：服务返回错误 404"_qs;
        },
        5000))
        << window.windowTitle().toStdString();
    EXPECT_TRUE(FolderExists(WorkingFolder()));
    ReleaseGlobals();
}

// Closing the window while the loader waits on a service that never answers: the event loop
// ends, the request in flight is aborted and the exit routine returns within a second.
TEST(ShutdownTest, ClosingTheWindowWhileTheLoaderHangsEndsPromptly) {
    // No window is made here: RunMainWindow creates it, so the timer finds it among the top-level
    // widgets.
    RecordingServer server([](const RecordedRequest&) { return Reply{.neverAnswer = true}; });
    const ScopedSeam origin(SetServiceOrigin, server.Url(""));

    QElapsedTimer sinceClose;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // Polled every 10 ms; the window is closed only once the loader has sent its first request
        // and is waiting on it.
        if (server.Requests().empty()) {
            return;
        }
        closer.stop();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<MainWindow*>(widget)) {
                // Started just before close, so the elapsed time covers the close up to the return
                // of RunMainWindow.
                sinceClose.start();
                window->close();
            }
        }
    });
    closer.start(10);

    RunMainWindow();
    ASSERT_TRUE(sinceClose.isValid());
    EXPECT_LT(sinceClose.elapsed(), 1000);
    // Exactly one request, so the loader sent nothing more after the one that was aborted, and
    // both catalogues stay empty.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(SpeakerCatalogue().Count(), 0u);
    EXPECT_EQ(BackgroundCatalogue().Count(), 0u);
}

// The same while a synthesis waits between its requests, its click handler still running: the
// job is abandoned and its remaining requests give up at once (the service would never answer
// them).
TEST(ShutdownTest, ClosingTheWindowDuringASynthesisEndsPromptly) {
    const std::string submitPath = "/pc/api/synVox/speechSynth";
    // The submit gets a serial id, any later synVox request hangs, and the catalogue paths get
    // 404.
    RecordingServer server([&](const RecordedRequest& request) {
        if (request.target.starts_with(submitPath)) {
            return Reply{.body = R"({"code":200,"message":"成功","data":{"serialId":42}})"};
        }
        if (request.target.starts_with("/pc/api/synVox/")) {
            return Reply{.neverAnswer = true};
        }
        return Reply{.status = 404, .reason = "Not Found"};
    });
    const ScopedSeam origin(SetServiceOrigin, server.Url(""));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string chosen = folder.filePath(u"clip"_qs).toStdString();

    MainWindow* window = nullptr;
    // A zero delay runs this once RunMainWindow's event loop is running and the window exists.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<MainWindow*>(widget)) {
                window = found;
            }
        }
        ASSERT_NE(window, nullptr);
        // Stands in for the save dialog, so the click gets the temporary path without any user
        // input.
        window->通用对话框1 = std::make_unique<AnsweringSaveDialog>(chosen);
        window->编辑框_即时广播_广播内容->setPlainText(u"你好"_qs);
        QTest::mouseClick(window->超级按钮_即时广播_播放, Qt::LeftButton);
    });
    QElapsedTimer sinceClose;
    QTimer closer;
    // Closes as soon as the submit has been recorded, while the job waits on follow-up requests
    // that never get an answer.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (const RecordedRequest& request : server.Requests()) {
            if (request.target.starts_with(submitPath)) {
                closer.stop();
                sinceClose.start();
                window->close();
                return;
            }
        }
    });
    closer.start(10);

    RunMainWindow();
    ASSERT_TRUE(sinceClose.isValid());
    EXPECT_LT(sinceClose.elapsed(), 1000);
    // The chosen path gains ".mp3"; no such file may exist once the job has been abandoned.
    EXPECT_FALSE(std::filesystem::exists(chosen + ".mp3"));
}

}  // namespace
