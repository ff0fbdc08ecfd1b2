#pragma once
// The start-up load of the whole catalogue, meant to run on a thread of its own, and the load
// again when the user asks for it.

#include <atomic>
#include <functional>
#include <vector>

#include "service/catalogue.h"

// What fetching several categories or lists found beyond their records.
struct CatalogueFetchResult {
    int failedNumber = 0;         // the first number whose exchange failed; 0 when none did
    CatalogueExchange failure{};  // that exchange
    bool aborted = false;         // the abort flag stopped the fetch before the last number
    // The numbers whose answer was had (status 200, or records), in order; a number that failed
    // or was not asked is missing.
    std::vector<int> fetched{};
};

// Asks for the numbers first to last one after another with fetch (FetchSpeakerCategory or
// FetchBackgroundList), handing each answer's records to take. Once the service could not be
// reached, no further number is asked for: each would wait out the same limits. Once the abort
// flag is raised, no further number either.
template <typename Record>
CatalogueFetchResult FetchCatalogueNumbers(
    int (*fetch)(std::vector<Record>& records, int number, CatalogueExchange* exchange), int first,
    int last, const std::function<void(const std::vector<Record>& records)>& take,
    const std::atomic<bool>* abort = nullptr);

// The numbers of the two catalogues.
inline constexpr int kSpeakerCategories = 5;
inline constexpr int kBackgroundLists = 10;

// How a load of both catalogues went: which category and which list failed first, and why.
struct CatalogueLoadResult {
    CatalogueFetchResult speakers{};
    CatalogueFetchResult tracks{};
};

// Records a load keeps for itself instead of appending them to the process-wide catalogues.
struct CatalogueRecords {
    std::vector<SpeakerRecord> speakers{};
    std::vector<BackgroundRecord> tracks{};
};

// Asks the service for speaker categories 1 to 5, then background lists 1 to 10, one request
// after another, appending each answer's records to SpeakerCatalogue and BackgroundCatalogue
// (or, with into, to its vectors), with WaitWithEvents(1) after each background list; then
// calls fillLists with how it went. A service that cannot be reached is not asked again for the
// rest of that catalogue.
//
// With an abort flag, the exchanges run under an HttpAbortGuard on it, and once the flag is
// set the load stops before its next request and returns without calling fillLists (the
// window it would fill may be gone by then).
void LoadCatalogues(const std::function<void(const CatalogueLoadResult& result)>& fillLists,
                    const std::atomic<bool>* abort = nullptr, CatalogueRecords* into = nullptr);

// A catalogue after a reload: for each number first to last, the reloaded records of that
// number when the reload fetched it, else the records the catalogue held before. Records are
// numbered by their category.
template <typename Record>
std::vector<Record> MergeReloadedCatalogue(const std::vector<Record>& before,
                                           const std::vector<Record>& reloaded,
                                           const std::vector<int>& fetched, int first, int last);
