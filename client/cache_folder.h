#pragma once
// The program's cache folder, $XDG_CACHE_HOME/dubdesk (else ~/.cache/dubdesk): samples, the
// working folder, anything that can be had again. It stays bounded: once it holds more than
// its limit, the files used least recently go first. No Qt here.

#include <cstdint>
#include <string>

// Together, the files below CacheFolder() stay about this size.
inline constexpr std::uintmax_t kCacheLimitBytes = std::uintmax_t{1} << 30;

// "$XDG_CACHE_HOME/dubdesk", or "~/.cache/dubdesk" when that variable is unset or not absolute.
std::string CacheFolder();

// Marks a cached file as just used (its modification time becomes now), so that trimming keeps
// it longest. A file that cannot be touched is left as it is.
void MarkCacheFileUsed(const std::string& path);

// Removes the least recently used files below folder (by modification time, oldest first) until
// the rest hold at most limitBytes; keep (a path below folder, or empty) is never removed.
// Hidden files are temporaries on their way: they neither count nor go, unless an hour old (then
// a crash left them). Returns the number of bytes removed.
std::uintmax_t TrimCacheFolder(const std::string& folder, std::uintmax_t limitBytes,
                               const std::string& keep = {});
