#pragma once
// A production: the segments of a script synthesized as one job each, several at once, each
// checked as MP3 and kept in a cache folder under a name made of everything the service hears,
// then joined into one MP3 with the background mixed once. A segment kept from an earlier run is
// not asked for again, so a run after a failure, a Ctrl-C or an edit submits only what is
// missing or changed.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "production/script_segments.h"
#include "production/segment_join.h"
#include "service/synthesis_job.h"

// The first back-off's length: 1 s. Tests of the retries shorten it; returns the value it
// replaces.
int SetRetryDelayMs(int milliseconds);
int RetryDelayMs();

struct ProductionSettings {
    int jobs = 4;               // at most this many jobs at once
    std::string cacheFolder{};  // where the segments' MP3s are kept; it must exist
    std::string origin{};       // the service's origin: part of every segment's cache name
    int gapMs = 250;            // between segments of one paragraph and speaker
    int paragraphGapMs = 600;   // between paragraphs and at a change of speaker
    std::optional<JoinBackground> background{};
    // A segment whose job failed for a passing reason (the service unreachable or slow, 408,
    // 429, 5xx, never ready) is tried again up to this many times, after retryDelayMs doubled
    // each time, with some jitter. A 429 or 503 also halves the jobs running at once (at least
    // one); they grow back by one after as many successes in a row.
    int retries = 5;
    int retryDelayMs = RetryDelayMs();
};

struct ProductionProgress {
    int done = 0;  // segments that have their MP3
    int total = 0;
    int fromCache = 0;
    int retried = 0;      // jobs tried again
    int jobsAllowed = 0;  // how many may run at once now
};

struct ProductionObserver {
    // After each segment that got its MP3; called on one thread at a time.
    std::function<void(const ProductionProgress& progress)> progress{};
    // Raised to end every job at once.
    const std::atomic<bool>* cancel = nullptr;
};

struct ProductionResult {
    // Empty when the MP3 was written. With failedSegment, why that segment has no MP3.
    std::string error;
    int failedSegment = 0;     // counted from 1; 0 when no segment failed
    SynthesisOutcome outcome;  // of the failed segment's job
    JoinResult join;
    ProductionProgress progress;
};

// parametersOf: the job of a segment (its content, speaker and levels; no background).
// The joined MP3 is written to the open, seekable file descriptor fd (not owned).
ProductionResult RunProduction(
    const std::vector<ScriptSegment>& segments,
    const std::function<SynthesisParameters(const ScriptSegment& segment)>& parametersOf,
    const ProductionSettings& settings, int fd, const ProductionObserver& observer = {});

// Whether a job that gave up this way may succeed when tried again.
bool IsPassingFailure(const SynthesisOutcome& outcome);

// The file a segment's MP3 is kept in: named by a hash of the origin and the job's settings.
std::string SegmentCachePath(const std::string& cacheFolder, const std::string& origin,
                             const SynthesisParameters& parameters);
