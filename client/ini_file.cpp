/*
 * Reads and writes an INI settings file on disk. ReadIniFile reads the whole file, then sorts it
 * as missing, unreadable, not INI, or read. StoreIniValue follows a symlink to its target and
 * reads the current bytes. It lets WithIniValue edit them, creates the folders and then writes
 * atomically. Failures come back as English sentences, and success as an empty string.
 */
#include "client/ini_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "client/atomic_file.h"
#include "client/unique_fd.h"

namespace {

namespace fs = std::filesystem;

struct FileBytes {
    int error = 0;  // errno of the failure; 0 when read
    std::string bytes;
};

// Reads until read returns 0, retrying reads cut short by a signal. On failure the bytes read so
// far stay, so callers must check error first.
FileBytes ReadWholeFile(const std::string& path) {
    FileBytes read;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        read.error = errno;
        return read;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            read.error = errno;  // EISDIR for a folder of that name
            return read;
        }
        if (got == 0) {
            return read;
        }
        read.bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string SystemReason(int error) {
    return std::strerror(error);
}

}  // namespace

IniFile ReadIniFile(const std::string& path) {
    IniFile file;
    const FileBytes read = ReadWholeFile(path);
    if (read.error != 0) {
        // Only ENOENT counts as Missing; any other error, such as EACCES or EISDIR, becomes
        // NoAccess.
        file.state = read.error == ENOENT ? IniFileState::Missing : IniFileState::NoAccess;
        return file;
    }
    file.content = ParseIni(read.bytes);
    file.state = file.content.parsed ? IniFileState::Read : IniFileState::NotIniFile;
    return file;
}

std::string StoreIniValue(const std::string& path, std::string_view group, std::string_view key,
                          std::string_view value) {
    if (group.empty()) {
        return "a setting needs a group";
    }
    // A settings file linked from elsewhere (a dotfiles folder) is replaced where it lives.
    std::error_code error;
    fs::path target = path;
    // An error from symlink_status makes is_symlink false, so the path is used as given. canonical
    // resolves the whole chain of links.
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        target = fs::canonical(path, error);
        if (error) {
            return "cannot follow the link " + path + ": " + error.message();
        }
    }
    const FileBytes read = ReadWholeFile(target.string());
    // For ENOENT the bytes stay empty, so WithIniValue appends the group to empty text and the
    // write creates the file.
    if (read.error != 0 && read.error != ENOENT) {
        return "cannot read " + target.string() + ": " + SystemReason(read.error);
    }
    const std::optional<std::string> edited = WithIniValue(read.bytes, group, key, value);
    // group was checked above, so absent here means the bytes do not parse: a NUL byte or a "["
    // without "]".
    if (!edited) {
        return target.string() + " is no INI file; left as it is";
    }
    // A bare file name has no parent path, and create_directories does not treat folders that
    // already exist as an error.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) {
            return "cannot create " + target.parent_path().string() + ": " + error.message();
        }
    }
    // A new settings file is the user's alone: it may hold an access token.
    int written = 0;
    // On failure, written holds the errno used in the message.
    if (!WriteFileAtomically(target.string(), *edited, &written, NewFileMode::OwnerOnly)) {
        return "cannot write " + target.string() + ": " + SystemReason(written);
    }
    return {};
}
