#include "service/catalogue_loader.h"

#include <optional>
#include <vector>

#include "http/request_object.h"
#include "service/catalogue.h"
#include "service/waiting.h"

namespace {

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
    std::vector<Record> records;
    for (int number = first; number <= last; ++number) {
        if (Aborted(abort)) {
            result.aborted = true;
            return result;
        }
        CatalogueExchange exchange;
        fetch(records, number, &exchange);
        take(records);
        const bool unreachable = exchange.error.kind != HttpError::Kind::None;
        if (records.empty() && (unreachable || exchange.status != 200) &&
            result.failedNumber == 0) {
            result.failedNumber = number;
            result.failure = exchange;
        }
        if (records.empty() && unreachable) {
            break;
        }
    }
    return result;
}

template CatalogueFetchResult FetchCatalogueNumbers<SpeakerRecord>(
    int (*)(std::vector<SpeakerRecord>&, int, CatalogueExchange*), int, int,
    const std::function<void(const std::vector<SpeakerRecord>&)>&, const std::atomic<bool>*);
template CatalogueFetchResult FetchCatalogueNumbers<BackgroundRecord>(
    int (*)(std::vector<BackgroundRecord>&, int, CatalogueExchange*), int, int,
    const std::function<void(const std::vector<BackgroundRecord>&)>&, const std::atomic<bool>*);

void LoadCatalogues(const std::function<void()>& fillLists, const std::atomic<bool>* abort) {
    std::optional<HttpAbortGuard> guard;
    if (abort != nullptr) {
        guard.emplace(*abort);
    }
    const CatalogueFetchResult speakers = FetchCatalogueNumbers<SpeakerRecord>(
        FetchSpeakerCategory, 1, 5,
        [](const std::vector<SpeakerRecord>& records) { SpeakerCatalogue().Append(records); },
        abort);
    if (speakers.aborted) {
        return;
    }
    const CatalogueFetchResult tracks = FetchCatalogueNumbers<BackgroundRecord>(
        FetchBackgroundList, 1, 10,
        [](const std::vector<BackgroundRecord>& records) {
            BackgroundCatalogue().Append(records);
            WaitWithEvents(1);
        },
        abort);
    if (tracks.aborted || Aborted(abort) || !fillLists) {
        return;
    }
    fillLists();
}
