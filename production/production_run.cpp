/*
 * Runs one synthesis job per script segment on a pool of worker threads, then joins the segments'
 * MP3s into fd. The workers share one JobPool: each waits for a slot under the current limit,
 * takes the next segment index, reuses a cached MP3 or downloads one with retries, and gives the
 * slot back. A failure sets a stop flag that every worker and every running download sees, and
 * only the first real failure is recorded. The limit on parallel jobs halves on 429 or 503 answers
 * and grows back after successes. Joining starts only after every worker has ended, and only when
 * nothing failed and nothing was cancelled.
 */
#include "production/production_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "audio/mp3_decoder.h"
#include "client/atomic_file.h"
#include "client/job_download.h"
#include "text/stable_hash.h"

namespace {

// A segment kept by an earlier run counts only while it is still whole MP3.
bool IsKept(const std::string& path) {
    // The cheap stat checks come first, so a missing or empty file never reaches the MP3 decoder.
    struct stat found {};
    return ::stat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode) && found.st_size > 0 &&
           CheckMp3File(path).verdict == Mp3Check::Verdict::Audio;
}

// What the workers share: the next segment to take, the progress and the first failure.
class JobPool {
  public:
    // Every member is a reference to RunProduction's arguments or locals, so the pool must not
    // outlive that call.
    JobPool(const std::vector<ScriptSegment>& segments,
            const std::function<SynthesisParameters(const ScriptSegment&)>& parametersOf,
            const ProductionSettings& settings, const ProductionObserver& observer,
            std::vector<std::string>& paths, ProductionResult& result)
        : segments_(segments),
          parametersOf_(parametersOf),
          settings_(settings),
          observer_(observer),
          paths_(paths),
          result_(result) {}

    // A worker takes its slot before its index, and gives the slot back on both exits. An index
    // past the end means no work is left, so each worker that draws one ends.
    void Work() {
        for (;;) {
            if (!WaitForTurn()) {
                return;
            }
            const std::size_t index = next_++;
            if (index >= segments_.size() || Stopped()) {
                --running_;
                return;
            }
            Produce(index);
            --running_;
        }
    }

  private:
    // Waits until fewer jobs run than are allowed now, then counts this one in; false when the
    // production stopped meanwhile.
    bool WaitForTurn() {
        // The compare-exchange can fail spuriously or because another worker took the slot first;
        // the loop then sleeps and tries again. A lowered limit stops only jobs that have not
        // started, and running jobs above it finish.
        for (;;) {
            if (Stopped()) {
                return false;
            }
            int running = running_.load();
            if (running < allowed_.load() && running_.compare_exchange_weak(running, running + 1)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool Stopped() const {
        return stop_ || (observer_.cancel != nullptr && observer_.cancel->load());
    }

    // An empty segment counts as done, not from the cache, and leaves its path empty.
    void Produce(std::size_t index) {
        const ScriptSegment& segment = segments_[index];
        if (segment.text.empty()) {
            Done(false);
            return;
        }
        SynthesisParameters parameters = parametersOf_(segment);
        const std::string path =
            SegmentCachePath(settings_.cacheFolder, settings_.origin, parameters);
        // The path is stored before the cache check, so the join finds it whether the MP3 was kept
        // or downloaded.
        paths_[index] = path;
        if (IsKept(path)) {
            Done(true);
            return;
        }
        SynthesisOutcome outcome;
        bool kept = false;
        // Attempt 0 is the first try, so with retries 5 a segment gets at most six tries. Passing
        // stop_ as the cancel flag lets another job's failure end this download.
        for (int attempt = 0;; ++attempt) {
            // The download streams into the cache file's temporary and is checked there.
            PendingFile file(path);
            const JobDownload download =
                SynthesizeIntoFile(parameters, file, {.outcome = &outcome, .cancel = &stop_});
            if (download.audio) {
                kept = file.Commit();
                if (!kept) {
                    Fail(index, outcome,
                         "cannot keep it: " + std::string(std::strerror(file.Error())));
                    return;
                }
                break;
            }
            if (outcome.gaveUp == SynthesisGiveUp::NotStored) {
                Fail(index, outcome, "cannot keep it: " + std::string(std::strerror(file.Error())));
                return;
            }
            // No pause follows the last allowed try; a failure that cannot pass, or a stop, ends
            // the loop at once, and kept stays false.
            if (attempt == settings_.retries || !IsPassingFailure(outcome) || Stopped()) {
                break;
            }
            Retreat(outcome);
            if (!Pause(attempt)) {
                break;
            }
        }
        if (!kept) {
            Fail(index, outcome, {});
            return;
        }
        Done(false);
    }

    // A service that says it is overloaded gets fewer jobs at once.
    void Retreat(const SynthesisOutcome& outcome) {
        const std::lock_guard lock(mutex_);
        ++result_.progress.retried;
        if (outcome.failedStatus == 429 || outcome.failedStatus == 503) {
            allowed_ = std::max(1, allowed_.load() / 2);
            successes_ = 0;
        }
    }

    // The back-off before attempt + 1: the delay doubled per attempt, and up to a quarter more
    // so that jobs that failed together do not return together. False when stopped meanwhile.
    bool Pause(int attempt) {
        // With retryDelayMs 1000, attempt 0 waits 1000 to 1250 ms and attempt 2 waits 4000 to 5000
        // ms. The 10 ms naps let a stop end the wait early.
        const long long delay = static_cast<long long>(settings_.retryDelayMs) << attempt;
        long long jitter = 0;
        {
            const std::lock_guard lock(mutex_);
            // random_ is shared by all workers, so it is drawn under the mutex.
            jitter = std::uniform_int_distribution<long long>(0, delay / 4)(random_);
        }
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(delay + jitter);
        while (std::chrono::steady_clock::now() < until) {
            if (Stopped()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Cache hits count as successes too. Growth example: with a limit of 2, two successes raise it
    // to 3, and it never goes past maxJobs_. The progress callback runs under the mutex, which is
    // why it is called on one thread at a time.
    void Done(bool fromCache) {
        const std::lock_guard lock(mutex_);
        ++result_.progress.done;
        result_.progress.fromCache += fromCache ? 1 : 0;
        if (++successes_ >= allowed_.load() && allowed_.load() < maxJobs_) {
            ++allowed_;
            successes_ = 0;
        }
        result_.progress.jobsAllowed = allowed_.load();
        if (observer_.progress) {
            observer_.progress(result_.progress);
        }
    }

    // The first failure wins. Storing index + 1 keeps 0 free for "none". stop_ is set even for a
    // cancelled job.
    void Fail(std::size_t index, const SynthesisOutcome& outcome, std::string error) {
        const std::lock_guard lock(mutex_);
        // A job cancelled because another failed is no failure of its own.
        if (result_.failedSegment == 0 && outcome.gaveUp != SynthesisGiveUp::Cancelled) {
            result_.failedSegment = static_cast<int>(index) + 1;
            result_.outcome = outcome;
            result_.error = std::move(error);
        }
        stop_ = true;
    }

    const std::vector<ScriptSegment>& segments_;
    const std::function<SynthesisParameters(const ScriptSegment&)>& parametersOf_;
    const ProductionSettings& settings_;
    const ProductionObserver& observer_;
    std::vector<std::string>& paths_;
    ProductionResult& result_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    // Initialized from settings_, which is declared earlier, and read by allowed_ just below.
    // Reordering these members would read them before they are set.
    const int maxJobs_ = std::max(1, settings_.jobs);
    std::atomic<int> allowed_{maxJobs_};
    std::atomic<int> running_{0};
    // Guarded by mutex_, unlike the atomics around it.
    int successes_ = 0;
    std::minstd_rand random_{std::random_device{}()};
    std::mutex mutex_;
};

// Rounds to the nearest millisecond for non-negative input: 0.3 s gives 300.5, truncated to 300.
int MillisecondsOf(double seconds) {
    return static_cast<int>(seconds * 1000 + 0.5);
}

// Read by the default member initializer of ProductionSettings, so a change affects only settings
// created after it.
std::atomic<int> retryDelayMs{1000};

}  // namespace

int SetRetryDelayMs(int milliseconds) {
    return retryDelayMs.exchange(milliseconds);
}

int RetryDelayMs() {
    return retryDelayMs.load();
}

bool IsPassingFailure(const SynthesisOutcome& outcome) {
    switch (outcome.gaveUp) {
        case SynthesisGiveUp::ExchangeFailed:
            // A name that does not resolve, a refused certificate or an answer too large stay so.
            return outcome.error.kind == HttpError::Kind::Refused ||
                   outcome.error.kind == HttpError::Kind::TimedOut ||
                   outcome.error.kind == HttpError::Kind::TooSlow ||
                   outcome.error.kind == HttpError::Kind::Other;
        // 408, 429 and any 5xx may pass; other statuses, such as 400 or 404, will not.
        case SynthesisGiveUp::HttpStatus:
            return outcome.failedStatus == 408 || outcome.failedStatus == 429 ||
                   outcome.failedStatus >= 500;
        case SynthesisGiveUp::NeverReady:
            return true;
        default:
            return false;
    }
}

// The same origin and parameters always give the same name, which is how a later run finds a
// segment kept earlier.
std::string SegmentCachePath(const std::string& cacheFolder, const std::string& origin,
                             const SynthesisParameters& parameters) {
    // A zero byte cannot occur in any of them, so the joined key is unambiguous.
    const std::string key = origin + '\0' + parameters.readerId + '\0' + parameters.speed + '\0' +
                            parameters.readerVolume + '\0' + parameters.pitch + '\0' +
                            parameters.content;
    return cacheFolder + "/" + StableHashName(key) + ".mp3";
}

ProductionResult RunProduction(
    const std::vector<ScriptSegment>& segments,
    const std::function<SynthesisParameters(const ScriptSegment& segment)>& parametersOf,
    const ProductionSettings& settings, int fd, const ProductionObserver& observer) {
    ProductionResult result;
    result.progress.total = static_cast<int>(segments.size());
    std::vector<std::string> paths(segments.size());
    {
        // The workers are declared after the pool, so their jthread destructors join them before
        // the pool is destroyed. Leaving this scope waits for every worker.
        JobPool pool(segments, parametersOf, settings, observer, paths, result);
        std::vector<std::jthread> workers;
        // With jobs 8 and three segments, three workers start. With no segments, or jobs at 0 or
        // below, one worker starts.
        const int jobs = std::clamp(settings.jobs, 1, std::max(1, result.progress.total));
        for (int i = 0; i < jobs; ++i) {
            workers.emplace_back([&pool] { pool.Work(); });
        }
    }
    // A recorded failure is reported before a cancel, even when both happened.
    if (result.failedSegment != 0) {
        return result;
    }
    if (observer.cancel != nullptr && observer.cancel->load()) {
        result.error = "cancelled";
        return result;
    }
    std::vector<JoinPiece> pieces;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ScriptSegment& segment = segments[i];
        // The first segment gets no gap. A segment that starts a new paragraph or speaker gets
        // paragraphGapMs, for example 600 plus its own pauseBefore.
        int gap = 0;
        if (i > 0) {
            const ScriptSegment& before = segments[i - 1];
            gap = before.paragraph != segment.paragraph || before.speaker != segment.speaker
                      ? settings.paragraphGapMs
                      : settings.gapMs;
        }
        pieces.push_back({.mp3Path = paths[i],
                          .silenceBeforeMs = gap + MillisecondsOf(segment.pauseBefore),
                          .silenceAfterMs = MillisecondsOf(segment.pauseAfter)});
    }
    // The join's error becomes the run's error, so an empty error still means the MP3 was written.
    result.join = JoinSegments(pieces, settings.background, fd);
    result.error = result.join.error;
    return result;
}
