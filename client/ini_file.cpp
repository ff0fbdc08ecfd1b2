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

namespace {

namespace fs = std::filesystem;

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // False when closing reported an error (a delayed write error included).
    bool Close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

struct FileBytes {
    int error = 0;  // errno of the failure; 0 when read
    std::string bytes;
};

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

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string SystemReason(int error) {
    return std::strerror(error);
}

// bytes become the file at path, or the file stays as it was. A replaced file keeps its
// permissions; a new one is the user's alone, as it may hold an access token.
std::string ReplaceFile(const std::string& path, std::string_view bytes) {
    const fs::path target(path);
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    std::string temporary = (fs::path(folder) / ("." + target.filename().string() + ".XXXXXX"));
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return "cannot create a file in " + folder + ": " + SystemReason(errno);
    }
    struct stat existing {};
    const mode_t mode =
        ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : S_IRUSR | S_IWUSR;
    errno = 0;
    if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
        !fd.Close() || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(temporary.c_str());
        return "cannot write " + path + ": " + SystemReason(error);
    }
    return {};
}

}  // namespace

IniFile ReadIniFile(const std::string& path) {
    IniFile file;
    const FileBytes read = ReadWholeFile(path);
    if (read.error != 0) {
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
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        target = fs::canonical(path, error);
        if (error) {
            return "cannot follow the link " + path + ": " + error.message();
        }
    }
    const FileBytes read = ReadWholeFile(target.string());
    if (read.error != 0 && read.error != ENOENT) {
        return "cannot read " + target.string() + ": " + SystemReason(read.error);
    }
    const std::optional<std::string> edited = WithIniValue(read.bytes, group, key, value);
    if (!edited) {
        return target.string() + " is no INI file; left as it is";
    }
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) {
            return "cannot create " + target.parent_path().string() + ": " + error.message();
        }
    }
    return ReplaceFile(target.string(), *edited);
}
