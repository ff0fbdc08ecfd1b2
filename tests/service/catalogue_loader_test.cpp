// The start-up load on a thread of its own while the window's thread reads the catalogues.
// Also runs under ThreadSanitizer.

#include "service/catalogue_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "service/catalogue.h"
#include "service/service_api.h"
#include "service/waiting.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_seam.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;

// The fifteen paths in the order the loader asks for them: speaker categories 1 to 5 (readerInfo
// 1, 12, 4, 2, 3), then track lists 1 to 10, of which list 1 is the custom list and list n ≥ 2 is
// the n-th bgVoxInfo entry. Index i/2 of a record maps it back to its path.
const std::vector<std::string> kPathsInOrder = {
    "/pc/api/reader/readerInfo/1", "/pc/api/reader/readerInfo/12",
    "/pc/api/reader/readerInfo/4", "/pc/api/reader/readerInfo/2",
    "/pc/api/reader/readerInfo/3", "/pc/api/customBgVoxList?page=1&pageCount=1000",
    "/pc/api/bgVox/bgVoxInfo/4",   "/pc/api/bgVox/bgVoxInfo/9",
    "/pc/api/bgVox/bgVoxInfo/8",   "/pc/api/bgVox/bgVoxInfo/1",
    "/pc/api/bgVox/bgVoxInfo/6",   "/pc/api/bgVox/bgVoxInfo/10",
    "/pc/api/bgVox/bgVoxInfo/5",   "/pc/api/bgVox/bgVoxInfo/11",
    "/pc/api/bgVox/bgVoxInfo/12"};

// Two records per answer, named after the path that was asked for.
Reply CatalogueAnswer(const RecordedRequest& request) {
    // The query is cut off, so every record is named after the bare path. The custom list nests
    // its records under data.list and uses key names of its own.
    std::string path = request.target.substr(0, request.target.find('?'));
    if (path.starts_with("/pc/api/reader/")) {
        return {.body = R"({"data":[{"riId":1,"riName":")" + path +
                        R"(","x":0},{"riId":2,)"
                        R"("riName":")" +
                        path + R"(","x":0}]})"};
    }
    if (path.starts_with("/pc/api/customBgVoxList")) {
        return {.body = R"({"data":{"list":[{"id":1,"bgVoxName":")" + path +
                        R"(","bgVoxUrl":"u","insertTime":1},{"id":2,"bgVoxName":")" + path +
                        R"(","bgVoxUrl":"u","insertTime":2}]}})"};
    }
    return {.body = R"({"data":[{"biId":1,"biName":")" + path +
                    R"(","biVoxurl":"u","biInserttime":1},{"biId":2,"biName":")" + path +
                    R"(","biVoxurl":"u","biInserttime":2}]})"};
}

// The two catalogues are shared for the whole process, so each test starts and ends with both of
// them empty.
class CatalogueLoader : public testing::Test {
  protected:
    CatalogueLoader() {
        SpeakerCatalogue().Clear();
        BackgroundCatalogue().Clear();
    }
    ~CatalogueLoader() override {
        SpeakerCatalogue().Clear();
        BackgroundCatalogue().Clear();
    }

    // The origin seam is kept in an optional, so it points at the given server until the fixture
    // is destroyed.
    void Serve(RecordingServer& server) { origin_.emplace(SetServiceOrigin, server.Url("")); }

    // Strips the trailing "T=" timestamp from each target and checks that it is last and 13
    // characters long. Cutting at t - 1 also drops the '?' or '&' before it, so the custom list
    // keeps "?page=1&pageCount=1000".
    std::vector<std::string> AskedPaths(const RecordingServer& server) const {
        std::vector<std::string> paths;
        for (const RecordedRequest& request : server.Requests()) {
            std::size_t t = request.target.rfind("T=");
            EXPECT_NE(t, std::string::npos) << request.target;
            EXPECT_EQ(request.target.size() - t, 2u + 13u) << request.target;
            std::string path = request.target.substr(0, t == std::string::npos ? 0 : t - 1);
            paths.push_back(path);
        }
        return paths;
    }

    // Runs the load on its own thread, with its waits recorded there, while this thread keeps
    // reading the catalogues as the window's thread would.
    void LoadWhileReading(const std::atomic<bool>* abort = nullptr,
                          CatalogueRecords* into = nullptr) {
        // Atomic, because the loader thread sets it while this thread polls it, and
        // ThreadSanitizer would flag a plain bool.
        std::atomic<bool> done{false};
        std::thread loader([&] {
            {
                // The wait seam lives inside the inner block, so it is restored before done is set
                // and records only the loader's own waits.
                const ScopedSeam wait(SetWaitFunction,
                                      [this](int ms) { loaderWaits_.push_back(ms); });
                // The fill callback records both catalogue counts at the moment of the fill,
                // together with the result; join makes these writes visible before the test reads
                // them.
                LoadCatalogues(
                    [this](const CatalogueLoadResult& result) {
                        fills_.push_back(
                            {SpeakerCatalogue().Count(), BackgroundCatalogue().Count()});
                        results_.push_back(result);
                    },
                    abort, into);
            }
            done = true;
        });
        std::size_t seen = 0;
        // Snapshot, Count and At run on this thread at the same time as the loader's appends, and
        // each snapshot must be no shorter than the one before it.
        while (!done) {
            std::vector<SpeakerRecord> speakers = SpeakerCatalogue().Snapshot();
            // The catalogue only ever grows at its end.
            EXPECT_GE(speakers.size(), seen);
            seen = speakers.size();
            BackgroundCatalogue().Count();
            BackgroundCatalogue().At(1);
            std::this_thread::yield();
        }
        loader.join();
    }

    std::vector<int> loaderWaits_;
    std::vector<std::pair<std::size_t, std::size_t>> fills_;
    std::optional<ScopedSeam> origin_;
    std::vector<CatalogueLoadResult> results_;
};

// Inclusive on both ends: Range(1, 5) is {1, 2, 3, 4, 5}, and it is empty when first > last.
std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int number = first; number <= last; ++number) {
        numbers.push_back(number);
    }
    return numbers;
}

// Two records per answer give 10 speakers and 20 tracks. Record i belongs to number i/2 + 1: track
// 7 is in list 4 and named after kPathsInOrder[8], "/pc/api/bgVox/bgVoxInfo/8". No request may
// carry a Cookie, and the load makes ten waits of 1 ms each and a single fill.
TEST_F(CatalogueLoader, AsksFifteenTimesInOrderThenFills) {
    RecordingServer server(CatalogueAnswer);
    Serve(server);

    LoadWhileReading();

    EXPECT_THAT(AskedPaths(server), ElementsAreArray(kPathsInOrder));
    for (const RecordedRequest& request : server.Requests()) {
        EXPECT_FALSE(request.Header("Cookie")) << request.target;
    }

    std::vector<SpeakerRecord> speakers = SpeakerCatalogue().Snapshot();
    ASSERT_EQ(speakers.size(), 10u);
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        EXPECT_EQ(speakers[i].category, static_cast<int32_t>(i / 2 + 1));
        EXPECT_EQ(speakers[i].name, kPathsInOrder[i / 2]);
        EXPECT_EQ(speakers[i].id, i % 2 == 0 ? "1" : "2");
    }
    std::vector<BackgroundRecord> tracks = BackgroundCatalogue().Snapshot();
    ASSERT_EQ(tracks.size(), 20u);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].category, static_cast<int32_t>(i / 2 + 1));
        const std::string& asked = kPathsInOrder[5 + i / 2];
        // The custom list's path carries a query, but the record name stops at the '?'.
        EXPECT_EQ(tracks[i].name, asked.substr(0, asked.find('?')));
        EXPECT_EQ(tracks[i].id, i % 2 == 0 ? "1" : "2");
    }

    EXPECT_EQ(loaderWaits_, std::vector<int>(10, 1));
    ASSERT_EQ(fills_.size(), 1u);
    EXPECT_EQ(fills_[0], std::pair(std::size_t{10}, std::size_t{20}));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].speakers.failedNumber, 0);
    EXPECT_EQ(results_[0].tracks.failedNumber, 0);
    EXPECT_EQ(results_[0].speakers.fetched, Range(1, 5));
    EXPECT_EQ(results_[0].tracks.fetched, Range(1, 10));
}

// A reload keeps what it fetches to itself: the catalogues the window shows stay as they are
// until it puts the records in place.
TEST_F(CatalogueLoader, LoadIntoRecordsLeavesTheCataloguesAlone) {
    RecordingServer server(CatalogueAnswer);
    Serve(server);
    // A record placed in the catalogue beforehand; its count still being 1 afterwards shows the
    // load wrote nothing there.
    SpeakerCatalogue().Append({SpeakerRecord{.id = "7", .name = "before", .category = 1}});
    CatalogueRecords records;

    LoadWhileReading(nullptr, &records);

    EXPECT_EQ(SpeakerCatalogue().Count(), 1u);
    EXPECT_EQ(BackgroundCatalogue().Count(), 0u);
    EXPECT_EQ(records.speakers.size(), 10u);
    EXPECT_EQ(records.tracks.size(), 20u);
    EXPECT_EQ(loaderWaits_, std::vector<int>(10, 1));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].speakers.fetched, Range(1, 5));
}

// What a reload could not fetch keeps what the catalogue held; the rest is the reload's, in
// number order.
TEST(MergeReloadedCatalogueTest, FetchedNumbersAreReplacedTheOthersKept) {
    // The merge keeps every number outside the fetched list from before, and takes the reload's
    // records for each fetched number, in number order. Here 1 becomes n1 and m1, 2 keeps a2, 3
    // becomes n3 alone (a3 and b3 go), and 4 is fetched with no records, so it gives none. With
    // nothing fetched, before is returned; with everything fetched and before empty, the reload is
    // returned.
    const auto record = [](const char* id, int32_t category) {
        return SpeakerRecord{.id = id, .name = id, .category = category};
    };
    const std::vector<SpeakerRecord> before = {record("a1", 1), record("a2", 2), record("a3", 3),
                                               record("b3", 3)};
    const std::vector<SpeakerRecord> reloaded = {record("n1", 1), record("m1", 1), record("n3", 3)};

    EXPECT_EQ(MergeReloadedCatalogue(before, reloaded, {1, 3, 4}, 1, 5),
              (std::vector<SpeakerRecord>{record("n1", 1), record("m1", 1), record("a2", 2),
                                          record("n3", 3)}));
    EXPECT_EQ(MergeReloadedCatalogue(before, reloaded, {}, 1, 5), before);
    EXPECT_EQ(MergeReloadedCatalogue({}, reloaded, {1, 2, 3, 4, 5}, 1, 5), reloaded);
}

TEST_F(CatalogueLoader, FailuresContributeNothingAndAreNotRetried) {
    RecordingServer server([](const RecordedRequest& request) {
        // The "?" after "/1" keeps lists 10, 11 and 12 from matching. readerInfo/12 is speaker
        // category 2, and bgVoxInfo/1 is track list 5.
        if (request.target.starts_with("/pc/api/reader/readerInfo/12") ||
            request.target.starts_with("/pc/api/bgVox/bgVoxInfo/1?")) {
            return Reply{.status = 500, .reason = "Error", .body = "{}"};
        }
        return CatalogueAnswer(request);
    });
    Serve(server);

    LoadWhileReading();

    EXPECT_THAT(AskedPaths(server), ElementsAreArray(kPathsInOrder));
    std::set<int32_t> speakerCategories;
    for (const SpeakerRecord& record : SpeakerCatalogue().Snapshot()) {
        speakerCategories.insert(record.category);
    }
    // Category 2 failed and gives no records, and nothing asks for it again.
    EXPECT_EQ(speakerCategories, (std::set<int32_t>{1, 3, 4, 5}));
    std::set<int32_t> lists;
    for (const BackgroundRecord& record : BackgroundCatalogue().Snapshot()) {
        lists.insert(record.category);
    }
    EXPECT_EQ(lists, (std::set<int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
    EXPECT_EQ(fills_.size(), 1u);
    // The first failure of each catalogue is handed to the fill, with what was fetched.
    ASSERT_EQ(results_.size(), 1u);
    // The failure keeps the HTTP status of the answer that failed.
    EXPECT_EQ(results_[0].speakers.failedNumber, 2);
    EXPECT_EQ(results_[0].speakers.failure.status, 500);
    EXPECT_EQ(results_[0].speakers.fetched, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(results_[0].tracks.failedNumber, 5);
    EXPECT_EQ(results_[0].tracks.fetched, (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
}

// A service that stops answering costs one limit per catalogue, not one per category: the
// speakers after the silent one are not asked for, the tracks are, and the lists are filled.
TEST_F(CatalogueLoader, SilentServiceIsNotAskedAgainForTheSameCatalogue) {
    // readerInfo/4 is speaker category 3. It never answers, and the 300 ms exchange limit turns
    // that into a timeout.
    RecordingServer server([](const RecordedRequest& request) {
        if (request.target.starts_with("/pc/api/reader/readerInfo/4")) {
            return Reply{.neverAnswer = true};
        }
        return CatalogueAnswer(request);
    });
    Serve(server);
    const ScopedSeam limit(SetDefaultExchangeLimitMs, 300);

    LoadWhileReading();

    const std::vector<std::string> asked = AskedPaths(server);
    // Three speaker requests, with categories 4 and 5 skipped after the silent one, then all ten
    // track lists.
    ASSERT_EQ(asked.size(), 3u + 10u);
    EXPECT_EQ(asked[2], kPathsInOrder[2]) << "the silent category";
    EXPECT_EQ(asked[3], kPathsInOrder[5]) << "the first list of tracks";
    // Only categories 1 and 2 answered before the silence: 2 × 2 records.
    EXPECT_EQ(SpeakerCatalogue().Count(), 4u);
    EXPECT_EQ(BackgroundCatalogue().Count(), 20u);
    EXPECT_EQ(fills_.size(), 1u);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].speakers.failedNumber, 3);
    EXPECT_EQ(results_[0].speakers.failure.error.kind, HttpError::Kind::TimedOut);
    EXPECT_EQ(results_[0].speakers.fetched, (std::vector<int>{1, 2}));
    EXPECT_EQ(results_[0].tracks.failedNumber, 0);
}

// A second thread sets abort once the third request, the silent one, has arrived. The load must
// return within 5 s without a fill, yet the records of categories 1 and 2 are already in the
// speaker catalogue.
TEST_F(CatalogueLoader, AbortEndsAStalledLoadPromptlyWithoutFilling) {
    RecordingServer server([](const RecordedRequest& request) {
        if (request.target.starts_with("/pc/api/reader/readerInfo/4")) {
            return Reply{.neverAnswer = true};
        }
        return CatalogueAnswer(request);
    });
    Serve(server);
    std::atomic<bool> abort{false};
    std::thread trigger([&] {
        // If the three requests never arrive within the wait, abort stays false and the check
        // after the load fails.
        if (server.WaitForRequests(3, 10000)) {
            abort = true;
        }
    });

    auto start = std::chrono::steady_clock::now();
    LoadWhileReading(&abort);
    auto elapsed = std::chrono::steady_clock::now() - start;
    trigger.join();

    EXPECT_TRUE(abort);
    EXPECT_LT(elapsed, 5s);
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(SpeakerCatalogue().Count(), 4u);
    EXPECT_EQ(BackgroundCatalogue().Count(), 0u);
    EXPECT_TRUE(fills_.empty());
}

// With abort already set, the load sends no request and makes no fill.
TEST_F(CatalogueLoader, AbortBeforeStartAsksNothing) {
    RecordingServer server(CatalogueAnswer);
    Serve(server);
    std::atomic<bool> abort{true};

    LoadWhileReading(&abort);

    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(fills_.empty());
}

}  // namespace
