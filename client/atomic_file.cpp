#include "client/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include "client/unique_fd.h"

namespace {

constexpr std::string_view kTemporaryName = ".dubdesk-XXXXXX";

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The process's umask, read without changing it (umask() itself can only be read by setting).
mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

// What the file is created with, or keeps when it is replaced.
mode_t ModeFor(const std::string& path, NewFileMode newFileMode) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 07777;
    }
    return newFileMode == NewFileMode::OwnerOnly ? S_IRUSR | S_IWUSR : 0666 & ~ProcessUmask();
}

// The rule of a sticky folder (such as /tmp): only the owner of a file, the owner of the folder or
// root may replace the file. Known here, a refusal comes before the job instead of after it.
bool MayReplace(const std::string& folder, const std::string& path) {
    struct stat target {};
    struct stat container {};
    if (::lstat(path.c_str(), &target) != 0 || ::stat(folder.c_str(), &container) != 0 ||
        (container.st_mode & S_ISVTX) == 0) {
        return true;
    }
    const uid_t self = ::geteuid();
    return self == 0 || target.st_uid == self || container.st_uid == self;
}

// Gives the finished temporary the name path only while no file bears it, even one that came a
// moment ago: in one step where the file system knows RENAME_NOREPLACE, else as a second link,
// which fails on an existing name too. Returns 0 or the system's reason.
int PlaceWithoutReplacing(const std::string& temporary, const std::string& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    // A file system with neither (some network and FUSE ones): the narrowest window left is a
    // last look just before the rename.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        return EEXIST;
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

PendingFile::PendingFile(const std::string& path, NewFileMode newFileMode)
    : path_(path), newFileMode_(newFileMode) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    folder_ = folder.empty() ? std::filesystem::path(".") : folder;
    if (!MayReplace(folder_, path)) {
        error_ = EPERM;
        return;
    }
    // Hidden, so that a save dialog open meanwhile does not offer it, and short, so that a name
    // as long as the folder allows still leaves room for it.
    temporary_ = (std::filesystem::path(folder_) / kTemporaryName).string();
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        temporary_.clear();
    }
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

bool PendingFile::Write(std::string_view bytes) {
    if (fd_ < 0) {
        error_ = error_ != 0 ? error_ : EBADF;
        return false;
    }
    errno = 0;
    if (!WriteAll(fd_, bytes)) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool PendingFile::Commit(ExistingFile existing) {
    if (fd_ < 0) {
        error_ = error_ != 0 ? error_ : EBADF;
        return false;
    }
    UniqueFd file(std::exchange(fd_, -1));
    // There is no second Commit: the bytes that did not make it go at once.
    const auto failed = [this](int error) {
        error_ = error != 0 ? error : EIO;
        ::unlink(std::exchange(temporary_, {}).c_str());
        return false;
    };
    errno = 0;
    if (::fchmod(file.get(), ModeFor(path_, newFileMode_)) != 0 || ::fsync(file.get()) != 0 ||
        !file.Close()) {
        return failed(errno);
    }
    if (existing == ExistingFile::Keep) {
        if (const int placed = PlaceWithoutReplacing(temporary_, path_); placed != 0) {
            return failed(placed);
        }
    } else if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return failed(errno);
    }
    temporary_.clear();
    // The new name itself is on disk only once the folder is.
    const UniqueFd folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0) {
        ::fsync(folderFd.get());
    }
    return true;
}

bool PendingFile::Commit(std::string_view bytes, ExistingFile existing) {
    if (!Write(bytes)) {
        ::unlink(std::exchange(temporary_, {}).c_str());
        return false;
    }
    return Commit(existing);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, int* errorNumber,
                         NewFileMode newFileMode) {
    PendingFile file(path, newFileMode);
    const bool written = file.Commit(bytes);
    if (errorNumber != nullptr) {
        *errorNumber = written ? 0 : file.Error();
    }
    return written;
}
