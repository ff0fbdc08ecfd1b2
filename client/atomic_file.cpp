#include "client/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include "client/unique_fd.h"

namespace {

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

}  // namespace

PendingFile::PendingFile(const std::string& path, NewFileMode newFileMode)
    : path_(path), newFileMode_(newFileMode) {
    const std::filesystem::path target(path);
    folder_ = target.parent_path().string();
    if (folder_.empty()) {
        folder_ = ".";
    }
    // Hidden, so that a save dialog open meanwhile does not offer it.
    temporary_ =
        (std::filesystem::path(folder_) / ("." + target.filename().string() + ".XXXXXX")).string();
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

bool PendingFile::Commit() {
    if (fd_ < 0) {
        error_ = error_ != 0 ? error_ : EBADF;
        return false;
    }
    UniqueFd file(std::exchange(fd_, -1));
    const auto failed = [this] {
        error_ = errno != 0 ? errno : EIO;
        return false;
    };
    errno = 0;
    if (::fchmod(file.get(), ModeFor(path_, newFileMode_)) != 0 || ::fsync(file.get()) != 0 ||
        !file.Close()) {
        return failed();
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        return failed();
    }
    temporary_.clear();
    // The new name itself is on disk only once the folder is.
    const UniqueFd folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0) {
        ::fsync(folderFd.get());
    }
    return true;
}

bool PendingFile::Commit(std::string_view bytes) {
    return Write(bytes) && Commit();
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
