/*
 * Keeps synthesis jobs in a map ordered by serial under one mutex, beside a queue of requests that
 * a single render thread takes one at a time. Add first drops stale jobs, then checks room,
 * assigns a serial and a random session, queues the request and wakes the thread. The thread
 * renders outside the lock and writes status, audio and finish time back. Visit and FetchMp3 serve
 * the follow-up requests, and the destructor runs Stop so the thread ends before the members go.
 */
#include "server/job_store.h"

#include <algorithm>
#include <cstdio>

namespace dubserver {

JobStore::JobStore(Renderer render, JobLimits limits, Clock clock)
    : render_(std::move(render)),
      limits_(limits),
      clock_(std::move(clock)),
      renderer_([this] { RenderJobs(); }) {}

JobStore::~JobStore() {
    Stop();
}

void JobStore::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // RenderJobs checks stopping_ before taking work, so requests still queued are dropped, not
    // rendered.
    work_.notify_all();
    if (renderer_.joinable()) {
        renderer_.join();
    }
}

std::optional<JobStore::Accepted> JobStore::Add(DubbingRequest request) {
    std::unique_lock lock(mutex_);
    DropStaleJobs();
    // The job being rendered still counts, because its status stays kRendering until its result is
    // written back.
    const auto pending = std::count_if(jobs_.begin(), jobs_.end(), [](const auto& entry) {
        return entry.second.status == JobStatus::kRendering;
    });
    // A full store can only make room from fetched jobs; an unfetched job is never evicted to
    // admit a new one.
    if (static_cast<size_t>(pending) >= limits_.pending ||
        (jobs_.size() >= limits_.kept && !DropOldestFetchedJob())) {
        return std::nullopt;
    }
    char session[33];
    // Two 64-bit draws, each printed as 16 hexadecimal digits, fill the 32 characters of session
    // plus its terminator.
    std::snprintf(session, sizeof session, "%016llx%016llx",
                  static_cast<unsigned long long>(random_()),
                  static_cast<unsigned long long>(random_()));
    const int64_t serial = nextSerial_++;
    jobs_[serial].session = session;
    pending_.emplace_back(serial, std::move(request));
    ++accepted_;
    // The lock is released before notifying, so the woken thread does not block at once on the
    // mutex.
    lock.unlock();
    work_.notify_one();
    return Accepted{serial, session};
}

void JobStore::DropStaleJobs() {
    const auto now = clock_();
    std::erase_if(jobs_, [&](const auto& entry) {
        // Jobs still rendering never expire; for the others, finishedAt is compared with lifetime,
        // e.g. ten minutes by default.
        return entry.second.status != JobStatus::kRendering &&
               now - entry.second.finishedAt >= limits_.lifetime;
    });
    auto fetched = static_cast<size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const auto& entry) { return entry.second.fetched; }));
    while (fetched > limits_.fetchedKept && DropOldestFetchedJob()) {
        --fetched;
    }
}

bool JobStore::DropOldestFetchedJob() {
    // Since the map is ordered by serial, the first fetched job found is the oldest one.
    const auto oldest = std::find_if(jobs_.begin(), jobs_.end(),
                                     [](const auto& entry) { return entry.second.fetched; });
    if (oldest == jobs_.end()) {
        return false;
    }
    jobs_.erase(oldest);
    return true;
}

int JobStore::AcceptedCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

JobAccess JobStore::Visit(std::string_view session, std::optional<int64_t> serial,
                          const std::function<void(Job&)>& use) {
    std::lock_guard lock(mutex_);
    const auto job = serial ? jobs_.find(*serial) : jobs_.end();
    const bool knownSession = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& entry) {
        return entry.second.session == session;
    });
    // A session that owns some kept job but asks for a serial kept under another session is
    // forbidden. If it asks for a serial no longer kept, it gets kNoSuchJob.
    if (session.empty() || (job != jobs_.end() && job->second.session != session) ||
        (job == jobs_.end() && !knownSession)) {
        return JobAccess::kForbidden;
    }
    if (job == jobs_.end()) {
        return JobAccess::kNoSuchJob;
    }
    use(job->second);
    return JobAccess::kGranted;
}

std::optional<std::string> JobStore::FetchMp3(int64_t serial) {
    std::lock_guard lock(mutex_);
    const auto job = jobs_.find(serial);
    if (job == jobs_.end() || job->second.status != JobStatus::kReady) {
        return std::nullopt;
    }
    job->second.fetched = true;
    // The audio is copied out and the job stays, so a second download still works until eviction.
    return job->second.mp3;
}

void JobStore::RenderJobs() {
    std::unique_lock lock(mutex_);
    while (true) {
        work_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (stopping_) {
            return;
        }
        auto [serial, request] = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        // Rendering runs unlocked, so Add, Visit and FetchMp3 are not held up by a slow renderer.
        std::string mp3 = render_(request);
        lock.lock();
        // Still there: a job is only dropped once it finished.
        Job& job = jobs_.at(serial);
        // An empty MP3 is how the renderer reports failure.
        job.status = mp3.empty() ? JobStatus::kFailed : JobStatus::kReady;
        job.mp3 = std::move(mp3);
        job.finishedAt = clock_();
    }
}

}  // namespace dubserver
