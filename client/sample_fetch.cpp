/*
 * Fetches a sample once into a cache file named by a hash of its address, and reuses that file
 * while it still decodes as MP3. FetchSample first looks in the cache, then removes whatever stale
 * file stands at the path. It then streams the GET body into a PendingFile's temporary, checks the
 * exchange, the status and the MP3 there, and commits to the cache path only audio that passed.
 * Each failure returns an empty path and leaves its reason in the outcome. A kept sample then
 * trims the whole cache folder.
 */
#include "client/sample_fetch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "audio/mp3_decoder.h"
#include "client/atomic_file.h"
#include "client/audio_file.h"
#include "client/cache_folder.h"
#include "http/http_request.h"
#include "text/stable_hash.h"

namespace {

// A file in the cache is trusted only while it still decodes as MP3: a disk error, another
// program or an older version may have left anything there.
bool IsCachedFile(const std::string& path) {
    struct stat found {};
    // Missing, non-regular and empty entries are turned away before the costlier decode.
    if (::stat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode) || found.st_size == 0) {
        return false;
    }
    // A file that opens but yields no samples counts as not cached.
    const std::optional<OpenedMp3> mp3 = OpenMp3File(path);
    return mp3.has_value() && mp3->samples > 0;
}

// Sets the reason and yields the empty path every failure returns, so each branch ends in one
// return.
std::string Fail(SampleOutcome& outcome, SampleFailure failure) {
    outcome.failure = failure;
    return {};
}

}  // namespace

std::string SampleCacheFolder() {
    return CacheFolder() + "/samples";
}

std::string SampleCachePath(const std::string& address) {
    return SampleCacheFolder() + "/" + StableHashName(address) + ".mp3";
}

bool SampleIsCached(const std::string& address) {
    return !address.empty() && IsCachedFile(SampleCachePath(address));
}

std::string FetchSample(const std::string& address, SampleOutcome* outcome,
                        const std::atomic<bool>* cancel) {
    SampleOutcome scratch;
    // Without a caller's outcome the reasons go to a scratch copy; the reset keeps nothing from an
    // earlier call.
    SampleOutcome& result = outcome != nullptr ? *outcome : scratch;
    result = {};
    if (address.empty()) {
        return Fail(result, SampleFailure::NoAddress);
    }
    const std::string path = SampleCachePath(address);
    if (SampleIsCached(address)) {
        MarkCacheFileUsed(path);
        result.fromCache = true;
        return path;
    }
    // Whatever stands there is no sample: it goes, and the sample is fetched again.
    std::error_code removed;
    std::filesystem::remove(path, removed);

    // The sample streams into its cache file, which it becomes once it proved whole MP3.
    std::error_code created;
    std::filesystem::create_directories(SampleCacheFolder(), created);
    // create_directories reports no error when the folder already exists, so only a real failure
    // ends here.
    if (created) {
        result.errorNumber = created.value();
        return Fail(result, SampleFailure::CacheWrite);
    }
    PendingFile file(path);
    if (file.Error() != 0) {
        result.errorNumber = file.Error();
        return Fail(result, SampleFailure::CacheWrite);
    }

    int status = 0;
    {
        // The guard lasts only for the exchange, and it exists only when a cancel flag was given.
        std::optional<HttpAbortGuard> guard;
        if (cancel != nullptr) {
            guard.emplace(*cancel);
        }
        PerformHttpRequest(
            {.url = address,
             .method = kHttpGet,
             .statusCode = &status,
             .error = &result.error,
             .bodySink = [&file](std::string_view bytes) { return file.Write(bytes); }});
    }
    switch (result.error.kind) {
        case HttpError::Kind::None:
            break;
        // A failed sink write ends the exchange as NotStored, and the pending file keeps its
        // errno.
        case HttpError::Kind::NotStored:
            result.errorNumber = file.Error();
            return Fail(result, SampleFailure::CacheWrite);
        case HttpError::Kind::Incomplete:
            result.bytes = result.error.bodyBytes;
            result.expectedBytes = result.error.expectedBytes;
            return Fail(result, SampleFailure::Incomplete);
        default:
            return Fail(result, SampleFailure::Exchange);
    }
    // The status is checked after the exchange, so a 404 body may sit in the temporary, but it is
    // never committed.
    if (status != 200) {
        result.status = status;
        return Fail(result, SampleFailure::HttpStatus);
    }
    const Mp3Check check = CheckMp3File(file.TemporaryPath());
    // MP3 cut short is told apart from other content, so the caller can report, for example, 40000
    // of 52000 bytes.
    if (check.verdict == Mp3Check::Verdict::Incomplete) {
        result.bytes = check.bytes;
        result.expectedBytes = check.expectedBytes;
        return Fail(result, SampleFailure::Incomplete);
    }
    if (check.verdict != Mp3Check::Verdict::Audio) {
        return Fail(result, SampleFailure::NotAudio);
    }
    // Only this commit puts the checked temporary at path; before it nothing stands there.
    if (!file.Commit()) {
        result.errorNumber = file.Error();
        return Fail(result, SampleFailure::CacheWrite);
    }
    TrimCacheFolder(CacheFolder(), kCacheLimitBytes, path);
    return path;
}
