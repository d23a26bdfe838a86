// Files: every read and write of a whole file, and every descriptor the program owns, goes
// through this module, so that what it guarantees holds everywhere:
//
// - A descriptor has one owner, FileDescriptor, which closes it.
// - A read of a stored or user file opens it once, without waiting (a FIFO in its place has no
//   writer), takes only a regular file, and reads at most a cap the caller gives: a larger file
//   is refused, never cut short.
// - A file that replaces another, or appears under a new name, is written whole under a temporary
//   name in its own folder, flushed, and only then given its name; the folder is flushed after.
//
// Failures carry the errno value and a text: the system's text for it, or a more precise one for
// a refusal of this module (another kind of file, a file over the cap).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::platform {

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int code);

struct FileError {
    int code = 0;         // the errno value; EINVAL for a file that is not a regular file, EFBIG over a cap
    std::string message;  // the cause as text
};

template <class T>
using FileResult = std::expected<T, FileError>;

// The FileError of an errno value, with the system's text.
std::unexpected<FileError> file_error(int code);

// Owns one open descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Closes the descriptor held (its error is dropped) and takes `fd`.
    void reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now; gives 0 or the close's errno value.
    int close();

private:
    int fd_ = -1;
};

// Whether an open follows a symbolic link in the last place of its path. A link refused is the
// error ELOOP "a symbolic link"; what it points at is never touched.
enum class Links { Follow, Refuse };

// Opens a file for reading without waiting and without making it the controlling terminal, and
// keeps it only when it is a regular file (links are followed). Errors: the open's; EISDIR for a
// folder; EINVAL "not a regular file" for anything else (a FIFO, a device, a socket).
FileResult<FileDescriptor> open_regular_file(const std::string& path);
// The same for `name` in the open folder `dir`.
FileResult<FileDescriptor> open_regular_file_at(int dir, const std::string& name, Links links = Links::Follow);

// The whole content of a regular file of at most `cap` bytes. A file whose size is over the cap
// is refused before anything is read, and one that turns out longer while it is read is refused
// too (EFBIG, "the file has more than <cap> bytes"). Other errors: those of open_regular_file.
FileResult<std::string> read_regular_file(const std::string& path, uint64_t cap);
FileResult<std::string> read_regular_file_at(int dir, const std::string& name, uint64_t cap,
                                             Links links = Links::Follow);
// The same for a file already open (read from its current position).
FileResult<std::string> read_open_file(const FileDescriptor& file, uint64_t cap);

// Writes all of `bytes`, going on after short writes and interruptions.
FileResult<void> write_all(int fd, std::string_view bytes);

// Flushes a folder, so that names just given in it reach the disk. Not every file system can;
// its refusal is no failure, since the files themselves are flushed already.
void sync_directory(const std::string& path);
void sync_directory(int dir);

// Opens a folder for openat and its kin. Errors: the open's (ENOTDIR for another kind of file),
// ELOOP "a symbolic link" for a link refused.
FileResult<FileDescriptor> open_directory(const std::string& path, Links links = Links::Follow);
// The same for `name` in the open folder `dir`, never following a link there.
FileResult<FileDescriptor> open_directory_at(int dir, const std::string& name);

// The names in an open folder, in the order the system lists them, without "." and "..". The
// folder's own position is left alone.
FileResult<std::vector<std::string>> list_directory(int dir);

// Removes `name` from the open folder `dir`: a folder with everything in it, anything else (a
// link included) as the entry itself. No link is followed, so nothing outside the tree goes. A
// name that is not there is no failure. Error: the first removal that failed; the rest of the
// tree is still removed.
FileResult<void> remove_tree_at(int dir, const std::string& name);

// The step of exchange_directories that failed.
enum class ExchangeStep {
    Place,    // `live` is there but is no folder, or the swap itself failed
    Inspect,  // the old `live` could not be opened or listed, or an entry of it not linked
};
struct ExchangeError {
    ExchangeStep step;
    FileError error;
};

// Puts the folder `fresh` in the place of the folder `live`, both names in the open folder `dir`.
// When `live` is there, the two names are swapped in one step, so that a reader sees the old
// folder or the new one, whole, and `fresh` names the old folder afterwards; else `fresh` is
// renamed to `live`, replacing nothing. The entries of the old folder that `carry` selects come
// along: files (and anything else but folders) as hard links made in `fresh` before the swap,
// folders, which cannot be linked, moved over after it, and only out of the very folder that was
// swapped out. A folder that cannot be moved stays in the old one. Neither name is followed when
// it is a link: a `live` that is not a folder fails the Place step with ENOTDIR. Both folders are
// flushed before and `dir` after the swap. Gives whether an old folder was swapped out.
std::expected<bool, ExchangeError> exchange_directories(int dir, const std::string& fresh, const std::string& live,
                                                        const std::function<bool(std::string_view)>& carry);

enum class LockMode { Shared, Exclusive };

// Opens the lock file `name` in the open folder `dir` and takes its lock in `mode`, waiting for a
// conflicting holder to let go; the lock goes with the descriptor, also when the process dies.
// `create` makes a missing file (0600). The open itself never waits and takes only a regular
// file: a link (ELOOP "a symbolic link"), a folder (EISDIR), a FIFO or a device (EINVAL "not a
// regular file") in its place is refused at once. Other errors: the open's (ENOENT for a missing
// file without `create`) and the lock's.
FileResult<FileDescriptor> lock_file_at(int dir, const std::string& name, LockMode mode, bool create);

// The parent folder of a path ("." for a bare name, "/" for a name in the root).
std::string parent_directory(const std::string& path);

// A new file on its way to its final name: written under a temporary name in the final name's
// folder (or without any name where the file system offers that), then flushed and given its
// name by `commit`. A temporary left when the process dies is "." + final name + ".tmp-" and six
// characters; is_temporary_file_name tells such names. Gone when the owner goes uncommitted.
class PendingFile {
public:
    enum class Commit {
        Replace,    // an existing file of the final name is replaced
        NoReplace,  // an existing file of the final name is left alone (EEXIST)
    };

    // The new file, with the permissions `mode` less the process's umask.
    static FileResult<PendingFile> create(std::string final_path, Commit commit, mode_t mode = 0600);

    PendingFile(PendingFile&& other) noexcept
        : final_(std::move(other.final_)), mode_(other.mode_), file_(std::move(other.file_)),
          temporary_(std::exchange(other.temporary_, {})) {}
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    ~PendingFile();

    int fd() const { return file_.get(); }

    // Flushes and closes the file, gives it its final name and flushes the folder.
    FileResult<void> commit();

private:
    PendingFile(std::string final_path, Commit commit) : final_(std::move(final_path)), mode_(commit) {}

    std::string final_;
    Commit mode_;
    FileDescriptor file_;
    std::string temporary_;  // empty for a file without a name
};

// Whether a file name is one a PendingFile gives its temporary (for any final name).
bool is_temporary_file_name(std::string_view name);

// Replaces (or creates) `path` with `bytes`, all or nothing: a reader, and a process killed at
// any point, see the old file whole or the new one whole.
FileResult<void> write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Creates `path` with `bytes` unless a file of that name exists (EEXIST); killed part way, no
// file of that name is left.
FileResult<void> write_new_file(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace zelvora::platform
