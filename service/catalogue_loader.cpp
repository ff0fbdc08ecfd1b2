/*
 * Fetches the speaker categories and background lists one exchange at a time, handing each
 * answer's records either to the process-wide catalogues or to a caller's vectors, and reports
 * which numbers were had and which failed first. The abort flag is checked before each exchange
 * and once more before fillLists is called. MergeReloadedCatalogue then rebuilds a catalogue
 * number by number, taking the reload's records only for the numbers that reload fetched.
 */
#include "service/catalogue_loader.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "http/request_object.h"
#include "service/catalogue.h"
#include "service/waiting.h"

namespace {

// No flag means the fetch can never be aborted.
bool Aborted(const std::atomic<bool>* abort) {
    return abort != nullptr && abort->load();
}

}  // namespace

template <typename Record>
CatalogueFetchResult FetchCatalogueNumbers(
    int (*fetch)(std::vector<Record>& records, int number, CatalogueExchange* exchange), int first,
    int last, const std::function<void(const std::vector<Record>& records)>& take,
    const std::atomic<bool>* abort) {
    CatalogueFetchResult result;
    // One vector serves every number: fetch replaces its contents each time, so take sees only
    // that number's records.
    std::vector<Record> records;
    for (int number = first; number <= last; ++number) {
        if (Aborted(abort)) {
            result.aborted = true;
            return result;
        }
        CatalogueExchange exchange;
        fetch(records, number, &exchange);
        // take runs even for a failed exchange, then with no records.
        take(records);
        const bool unreachable = exchange.error.kind != HttpError::Kind::None;
        // A reachable status-200 answer without records still counts as fetched, and any answer
        // with records counts whatever its status.
        const bool failed = records.empty() && (unreachable || exchange.status != 200);
        if (!failed) {
            result.fetched.push_back(number);
        } else if (result.failedNumber == 0) {
            result.failedNumber = number;
            result.failure = exchange;
        }
        // Example: category 2 unreachable with no records ends the loop, so 3 to 5 are neither
        // asked for nor listed as failed.
        if (records.empty() && unreachable) {
            break;
        }
    }
    return result;
}

// Instantiated here for both record types, since the template is defined only in this file.
template CatalogueFetchResult FetchCatalogueNumbers<SpeakerRecord>(
    int (*)(std::vector<SpeakerRecord>&, int, CatalogueExchange*), int, int,
    const std::function<void(const std::vector<SpeakerRecord>&)>&, const std::atomic<bool>*);
template CatalogueFetchResult FetchCatalogueNumbers<BackgroundRecord>(
    int (*)(std::vector<BackgroundRecord>&, int, CatalogueExchange*), int, int,
    const std::function<void(const std::vector<BackgroundRecord>&)>&, const std::atomic<bool>*);

void LoadCatalogues(const std::function<void(const CatalogueLoadResult& result)>& fillLists,
                    const std::atomic<bool>* abort, CatalogueRecords* into) {
    // The guard lives until the load returns, covering the exchanges of both catalogues.
    std::optional<HttpAbortGuard> guard;
    if (abort != nullptr) {
        guard.emplace(*abort);
    }
    CatalogueLoadResult result;
    result.speakers = FetchCatalogueNumbers<SpeakerRecord>(
        FetchSpeakerCategory, 1, kSpeakerCategories,
        [into](const std::vector<SpeakerRecord>& records) {
            if (into != nullptr) {
                into->speakers.insert(into->speakers.end(), records.begin(), records.end());
            } else {
                SpeakerCatalogue().Append(records);
            }
        },
        abort);
    // An aborted speaker load skips the tracks entirely; result.tracks stays at its default.
    if (result.speakers.aborted) {
        return;
    }
    result.tracks = FetchCatalogueNumbers<BackgroundRecord>(
        FetchBackgroundList, 1, kBackgroundLists,
        [into](const std::vector<BackgroundRecord>& records) {
            if (into != nullptr) {
                into->tracks.insert(into->tracks.end(), records.begin(), records.end());
            } else {
                BackgroundCatalogue().Append(records);
            }
            // Runs after every list, failed ones included.
            WaitWithEvents(1);
        },
        abort);
    // Checked again because the flag may rise during the last exchange, after the loop's own
    // check; an empty fillLists is skipped.
    if (result.tracks.aborted || Aborted(abort) || !fillLists) {
        return;
    }
    fillLists(result);
}

template <typename Record>
std::vector<Record> MergeReloadedCatalogue(const std::vector<Record>& before,
                                           const std::vector<Record>& reloaded,
                                           const std::vector<int>& fetched, int first, int last) {
    std::vector<Record> merged;
    // Example: first 1, last 3, fetched {1, 3}: categories 1 and 3 come from the reload, 2 from
    // before, each in its source's order; records numbered outside first to last are dropped.
    for (int number = first; number <= last; ++number) {
        const bool wasFetched = std::find(fetched.begin(), fetched.end(), number) != fetched.end();
        for (const Record& record : wasFetched ? reloaded : before) {
            if (record.category == number) {
                merged.push_back(record);
            }
        }
    }
    return merged;
}

template std::vector<SpeakerRecord> MergeReloadedCatalogue<SpeakerRecord>(
    const std::vector<SpeakerRecord>&, const std::vector<SpeakerRecord>&, const std::vector<int>&,
    int, int);
template std::vector<BackgroundRecord> MergeReloadedCatalogue<BackgroundRecord>(
    const std::vector<BackgroundRecord>&, const std::vector<BackgroundRecord>&,
    const std::vector<int>&, int, int);
