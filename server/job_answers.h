#pragma once
// What the follow-up requests of a job answer, from the job as the store keeps it.

#include <cstdint>
#include <string_view>

#include "server/job_store.h"
#include "server/json_answer.h"

namespace dubserver {

Json ProgressAnswer(const Job& job, int64_t serial);
Json FinishedAnswer(const Job& job, int64_t serial);
Json ExportAnswer(int64_t serial);

struct ResultPolicy {
    // Polls that report work in progress before the download address is given.
    int busyPolls = 1;
    // Every poll reports work in progress.
    bool neverReady = false;
};

// The result poll, which it counts: work in progress while the policy or the rendering says
// so, then the download address under origin, or the failure (which counts as fetched).
Json ResultAnswer(Job& job, int64_t serial, std::string_view origin, const ResultPolicy& policy);

}  // namespace dubserver
