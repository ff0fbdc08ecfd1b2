/*
 * Keeps the cache folder bounded. TrimCacheFolder walks the whole tree once, counting and
 * collecting the visible regular files while removing hidden ones left over an hour. It then
 * deletes the oldest by modification time until the total fits. MarkCacheFileUsed sets that time
 * to now, so a file just used sorts last and goes last.
 */
#include "client/cache_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "client/user_folders.h"

namespace {

namespace fs = std::filesystem;

// One visible file as seen during the walk: its size and modification time at that moment.
struct CachedFile {
    fs::path path;
    std::uintmax_t bytes;
    fs::file_time_type used;
};

// Only the file's own name is checked; the temporaries of PendingFile are named ".dubdesk-XXXXXX"
// and so count as hidden.
bool IsHidden(const fs::path& path) {
    return path.filename().string().starts_with('.');
}

}  // namespace

std::string CacheFolder() {
    return CacheHomeFolder() + "/dubdesk";
}

void MarkCacheFileUsed(const std::string& path) {
    // Access times are not kept on many systems (noatime, relatime): the modification time is.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

std::uintmax_t TrimCacheFolder(const std::string& folder, std::uintmax_t limitBytes,
                               const std::string& keep) {
    const fs::file_time_type now = fs::file_time_type::clock::now();
    std::error_code error;
    // Paths are compared after weakly_canonical, so two spellings of the keep file still match.
    const fs::path kept = keep.empty() ? fs::path() : fs::weakly_canonical(keep, error);
    std::vector<CachedFile> files;
    std::uintmax_t total = 0;
    std::uintmax_t removed = 0;
    for (auto entry = fs::recursive_directory_iterator(folder, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        std::error_code statError;
        // Folders, links to nothing and files whose size or time cannot be read are passed over:
        // they neither count nor go.
        if (!entry->is_regular_file(statError) || statError) {
            continue;
        }
        const std::uintmax_t bytes = entry->file_size(statError);
        const fs::file_time_type used = entry->last_write_time(statError);
        if (statError) {
            continue;
        }
        if (IsHidden(entry->path())) {
            if (now - used > std::chrono::hours(1) && fs::remove(entry->path(), statError)) {
                removed += bytes;
            }
            continue;
        }
        total += bytes;
        // The kept file adds to the total but is never queued, so others go in its place even when
        // it alone exceeds the limit.
        if (kept.empty() || fs::weakly_canonical(entry->path(), statError) != kept) {
            files.push_back({entry->path(), bytes, used});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const CachedFile& a, const CachedFile& b) { return a.used < b.used; });
    // Example: limit 100, files of 60 (oldest) and 50, kept file of 30. The total is 140; removing
    // the 60 leaves 80, and the loop stops. A removal that fails leaves the total unchanged and
    // moves on to the next file.
    for (const CachedFile& file : files) {
        if (total <= limitBytes) {
            break;
        }
        std::error_code removeError;
        if (fs::remove(file.path, removeError)) {
            total -= file.bytes;
            removed += file.bytes;
        }
    }
    return removed;
}
