#pragma once
// Files written whole or not at all: the user's audio, the settings file. The bytes go to a
// hidden temporary file beside the target, which replaces the target only once it is complete
// and on disk, so a crash or a full disk never leaves a half-written file where the old one was.

#include <string>
#include <string_view>

// The permissions of a file that did not exist before: those the umask allows (the user's
// audio), or the user's alone (a file that may hold an access token). A replaced file always
// keeps its own.
enum class NewFileMode { FollowUmask, OwnerOnly };

// What Commit does when a file is at path by then: Replace it, or Keep it (the commit then fails
// with EEXIST), even when it appeared only a moment before.
enum class ExistingFile { Replace, Keep };

// Makes bytes the whole content of the file at path, or leaves the file as it was: they go to a
// temporary file in the same folder that replaces the file only once it is complete and on
// disk. False when anything failed; errorNumber (when given) receives the system's reason, 0
// when written.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         int* errorNumber = nullptr,
                         NewFileMode newFileMode = NewFileMode::FollowUmask);

// A file on its way: the hidden temporary file beside path exists from construction,
// so an unwritable folder, or a file there that this user may not replace, is known before any
// work is done; it is removed again unless Commit made it the file at path. Write appends as the
// bytes come (a download streams there), Commit syncs and renames. The temporary's name is short
// whatever path's is, so any name the folder can hold can be written.
class PendingFile {
  public:
    explicit PendingFile(const std::string& path,
                         NewFileMode newFileMode = NewFileMode::FollowUmask);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The system's reason (errno) for the last failure; 0 while all is well.
    int Error() const { return error_; }
    // Where the bytes wait; empty when it could not be made or once committed.
    const std::string& TemporaryPath() const { return temporary_; }
    // Appends bytes to the temporary file. False (with Error) when they could not be written.
    bool Write(std::string_view bytes);
    // Once only: what was written becomes the file at path. False (with Error) when anything
    // failed; the file at path is then untouched and the temporary gone. With
    // ExistingFile::Keep, a file at path, however late it came, fails it with EEXIST.
    bool Commit(ExistingFile existing = ExistingFile::Replace);
    // Write, then Commit.
    bool Commit(std::string_view bytes, ExistingFile existing = ExistingFile::Replace);
    // The temporary file, open for writing, for a writer that must also seek (an MP3 encoder
    // completes its tag over the first frame); what it writes comes before Commit's bytes. -1
    // once committed or failed.
    int Descriptor() const { return fd_; }

  private:
    std::string path_;
    NewFileMode newFileMode_;
    std::string folder_;
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
};
