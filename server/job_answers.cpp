/*
 * Turns a job's state into the JSON answers to its follow-up requests, each echoing the serial
 * under kSerialIdParameter. ResultAnswer changes the job (its poll count and fetched flag), so it
 * needs the job by reference, as JobStore::Visit hands it under the store's lock.
 */
#include "server/job_answers.h"

#include <string>

#include "protocol/service_paths.h"
#include "server/file_paths.h"

namespace dubserver {

Json ProgressAnswer(const Job& job, int64_t serial) {
    // Progress is coarse: 50 while rendering, and 100 once the job is ready or has failed.
    return Success(Json{{kSerialIdParameter, serial},
                        {"process", job.status == JobStatus::kRendering ? 50 : 100}});
}

Json FinishedAnswer(const Job& job, int64_t serial) {
    return Success(
        Json{{kSerialIdParameter, serial}, {"finished", job.status != JobStatus::kRendering}});
}

Json ExportAnswer(int64_t serial) {
    return Success(Json{{kSerialIdParameter, serial}, {"exported", true}});
}

Json ResultAnswer(Job& job, int64_t serial, std::string_view origin, const ResultPolicy& policy) {
    // The poll is counted before any check. With busyPolls 1, the first poll answers -1 even for a
    // ready job, and the second gives the address.
    ++job.polls;
    // "status":-1 is what the client reads as work in progress.
    if (policy.neverReady || job.polls <= policy.busyPolls || job.status == JobStatus::kRendering) {
        return Success(Json{{kSerialIdParameter, serial}, {"status", -1}});
    }
    if (job.status == JobStatus::kFailed) {
        // A ready job is not marked fetched here; FetchMp3 does that.
        job.fetched = true;
        return Answer(500, "语音合成失败", Json{{kSerialIdParameter, serial}, {"status", 2}});
    }
    // For example, serial 100001 gives origin + kDubbingFilesPath + "100001.mp3".
    return Success(Json{{kSerialIdParameter, serial},
                        {"status", 1},
                        {"vsriDownurl", std::string(origin) + kDubbingFilesPath +
                                            std::to_string(serial) + ".mp3"}});
}

}  // namespace dubserver
