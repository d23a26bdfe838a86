/*
 * Reads, writes, locks, lists, removes and exchanges files and folders through Linux descriptors,
 * giving failures as an errno code with a text. A read opens the file, checks on the descriptor
 * that it is a regular one, and then reads up to a cap. A write goes through PendingFile in a
 * fixed order: create, write_all, commit; the final name appears or changes only in commit. Folder
 * operations work relative to an open folder descriptor, so they stay with that folder even when
 * its path is renamed meanwhile.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/system.h"
#include "shared/result.h"

namespace zelvora::platform {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr size_t kTemporarySuffixLength = 6;
// O_NONBLOCK keeps the open of a named pipe from waiting for a writer, so that keep_regular gets
// to refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kReadOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::unexpected<FileError> refusal(int code, std::string message) {
    return std::unexpected(FileError{code, std::move(message)});
}

std::unexpected<FileError> link_refused() { return refusal(ELOOP, "a symbolic link"); }

// The open of `name` in `dir` (AT_FDCWD for a path) with `flags`, going on after interruptions.
// With O_NOFOLLOW, a link in the last place is told as such (the system says ELOOP, or ENOTDIR
// with O_DIRECTORY).
FileResult<FileDescriptor> open_at(int dir, const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return FileDescriptor(fd);
    const int code = errno;
    struct stat st;
    // A plain file opened with O_DIRECTORY gives ENOTDIR as well, so the entry itself decides
    // whether it is called a link. The code was saved before, because this call may change errno.
    if ((code == ELOOP || code == ENOTDIR) && (flags & O_NOFOLLOW) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return link_refused();
    return file_error(code);
}

// Looks at the open descriptor rather than the path, so the file checked is the very one that is
// read later.
FileResult<FileDescriptor> keep_regular(FileDescriptor file) {
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return file_error(errno);
    if (S_ISDIR(st.st_mode)) return file_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return refusal(EINVAL, "not a regular file");
    return file;
}

std::unexpected<FileError> over_cap(uint64_t cap) {
    return refusal(EFBIG, "the file has more than " + std::to_string(cap) + " bytes");
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_suffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTemporarySuffixLength];
    if (!random_bytes(bytes, sizeof bytes)) {
        // Only the name's uniqueness rests on it, and the exclusive create checks that.
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(::rand());
    }
    std::string out;
    // The array's size counts the closing null, hence the minus one: 62 characters, so byte 63
    // gives index 1, "B".
    for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

// lstat does not follow links, so a link whose target is missing still counts as a taken name.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives a finished temporary its final name without replacing a file there: a hard link, else a
// rename that does not replace. Gives 0 or the errno value (EEXIST when the name is taken).
int link_without_replacing(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    // Other failures, such as a file system without hard links, go on to the rename.
    if (errno == EEXIST) return EEXIST;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // Neither is offered by this file system: a plain rename once the name is seen to be free.
    if (exists(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::unexpected<FileError> file_error(int code) { return refusal(code, errno_text(code)); }

// ---- FileDescriptor ---------------------------------------------------------------------------

void FileDescriptor::reset(int fd) {
    // Being given the descriptor already held must not close it, or the object would keep a dead
    // number.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    // Linux frees the descriptor even when close fails: it must not be closed again.
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

// ---- reading ----------------------------------------------------------------------------------

FileResult<FileDescriptor> open_regular_file(const std::string& path) {
    return keep_regular(TRY(open_at(AT_FDCWD, path, kReadOpenFlags)));
}

// Links::Refuse concerns only the last part of the name; links among the folders before it are
// still followed.
FileResult<FileDescriptor> open_regular_file_at(int dir, const std::string& name, Links links) {
    return keep_regular(TRY(open_at(dir, name, kReadOpenFlags | (links == Links::Refuse ? O_NOFOLLOW : 0))));
}

FileResult<std::string> read_open_file(const FileDescriptor& file, uint64_t cap) {
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return file_error(errno);
    uint64_t size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    if (size > cap) return over_cap(cap);
    // The size is only a hint (a file may grow, and some report none): the read goes on to the
    // end of the file, but never further than one byte past the cap.
    const uint64_t limit = cap == UINT64_MAX ? cap : cap + 1;
    // The extra byte leaves room for the read that finds the end. With a cap of 10, a file of 10
    // bytes gets a buffer of 11: the first read fills 10, the next gives 0 and the loop ends. If
    // the file has grown to 11, the buffer is full at the limit and the read is refused.
    std::string out(static_cast<size_t>(std::min<uint64_t>(size + 1, limit)), '\0');
    size_t filled = 0;
    while (true) {
        if (filled == out.size()) {
            if (out.size() >= limit) return over_cap(cap);
            // A file that reports size 0 starts with one byte and grows to 65538, then 196612,
            // until the limit stops it.
            out.resize(static_cast<size_t>(std::min<uint64_t>(limit, out.size() * 2 + 65536)));
        }
        ssize_t n = ::read(file.get(), out.data() + filled, out.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return file_error(errno);
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    if (filled > cap) return over_cap(cap);
    out.resize(filled);
    return out;
}

FileResult<std::string> read_regular_file(const std::string& path, uint64_t cap) {
    auto file = TRY(open_regular_file(path));
    return read_open_file(file, cap);
}

FileResult<std::string> read_regular_file_at(int dir, const std::string& name, uint64_t cap, Links links) {
    auto file = TRY(open_regular_file_at(dir, name, links));
    return read_open_file(file, cap);
}

// ---- writing ----------------------------------------------------------------------------------

FileResult<void> write_all(int fd, std::string_view bytes) {
    // A write may take fewer bytes than it was given; the part taken is cut off and the rest tried
    // again. Success means the system has the bytes, not that they are on disk:
    // PendingFile::commit sees to that.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return file_error(errno);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

FileResult<FileDescriptor> open_directory(const std::string& path, Links links) {
    return open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
}

// Links are refused here, which keeps remove_tree_at from walking out of its tree when a folder is
// replaced by a link after the stat.
FileResult<FileDescriptor> open_directory_at(int dir, const std::string& name) {
    return open_at(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

FileResult<std::vector<std::string>> list_directory(int dir) {
    // The listing reads through a descriptor of its own, opened anew so that it starts at the
    // beginning whatever the caller's descriptor has read.
    auto copy = TRY(open_at(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Until this succeeds `copy` still owns the descriptor, so the release must come after the
    // check.
    DIR* listing = ::fdopendir(copy.get());
    if (!listing) return file_error(errno);
    copy.release();  // the listing owns it now
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {  // an entry that cannot be read ends nothing but itself
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// Deletes depth first and counts a missing name as success. An entry that fails does not stop the
// others; the first error is the one returned. Each level keeps its folder open during the
// recursion, so a deep tree uses one descriptor per level.
FileResult<void> remove_tree_at(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FileResult<void>{} : file_error(errno);
    FileResult<void> result;
    if (S_ISDIR(st.st_mode)) {
        auto folder = TRY(open_directory_at(dir, name));
        auto names = TRY(list_directory(folder.get()));
        for (const std::string& entry : names) {
            auto removed = remove_tree_at(folder.get(), entry);
            if (!removed && result) result = std::move(removed);
        }
    }
    // After a failed entry the folder is not empty and this fails too, but `result` already holds
    // the cause and is not overwritten.
    if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT && result)
        result = file_error(errno);
    return result;
}

// Puts `fresh` in the place of `live` with a single rename, after bringing over the entries that
// `carry` picks. Files are hard linked into `fresh` beforehand, so a failure up to the rename
// leaves `live` complete. Gives true when an old folder was exchanged, which then has the fresh
// name, and false when there was none.
std::expected<bool, ExchangeError> exchange_directories(int dir, const std::string& fresh, const std::string& live,
                                                        const std::function<bool(std::string_view)>& carry) {
    auto failed = [](ExchangeStep step, FileError error) {
        return std::unexpected(ExchangeError{step, std::move(error)});
    };
    auto failed_with = [&](ExchangeStep step, int code) { return failed(step, file_error(code).error()); };
    auto opened_fresh = open_directory_at(dir, fresh);
    if (!opened_fresh) return failed(ExchangeStep::Place, std::move(opened_fresh.error()));
    // The descriptor follows the folder, not the name: after the exchange it still means the new
    // folder, by then called `live`.
    const int into = opened_fresh->get();

    std::optional<FileDescriptor> old;
    struct stat old_identity {};
    std::vector<std::string> folders_to_move;
    struct stat st;
    if (::fstatat(dir, live.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(st.st_mode)) return failed_with(ExchangeStep::Place, ENOTDIR);
        auto opened = open_directory_at(dir, live);
        if (!opened) return failed(ExchangeStep::Inspect, std::move(opened.error()));
        auto names = list_directory(opened->get());
        if (!names) return failed(ExchangeStep::Inspect, std::move(names.error()));
        for (const std::string& name : *names) {
            if (!carry(name)) continue;
            if (::linkat(opened->get(), name.c_str(), into, name.c_str(), 0) == 0) continue;
            // Linux refuses a hard link to a folder with EPERM, so folders wait until after the
            // exchange. A file on a file system without hard links takes the same way. Other
            // errors, such as EEXIST for a name `fresh` already has, end the exchange here.
            if (errno == EPERM || errno == EISDIR) {
                folders_to_move.push_back(name);
                continue;
            }
            return failed_with(ExchangeStep::Inspect, errno);
        }
        if (::fstat(opened->get(), &old_identity) != 0) return failed_with(ExchangeStep::Inspect, errno);
        // Holding the old folder open also keeps its inode number from being reused, so the
        // identity check below stays valid.
        old = std::move(*opened);
    }
    // The new links should reach the disk before the rename that makes them the live ones.
    sync_directory(into);

    // Without an old folder, RENAME_NOREPLACE reports anything that has taken the live name since
    // the look-up instead of overwriting it.
    const unsigned how = old ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(dir, fresh.c_str(), dir, live.c_str(), how) != 0) return failed_with(ExchangeStep::Place, errno);
    sync_directory(dir);
    // The folders come out of the old folder only while it is the one now under the fresh name.
    if (old && ::fstatat(dir, fresh.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == old_identity.st_dev &&
        st.st_ino == old_identity.st_ino) {
        // The exchange is done by now, so failures are ignored: a folder that cannot be moved
        // stays in the old one, under the fresh name.
        for (const std::string& name : folders_to_move)
            (void)::renameat2(old->get(), name.c_str(), into, name.c_str(), RENAME_NOREPLACE);
    }
    return old.has_value();
}

// Waits until the lock is granted. flock ties it to the open file, so the caller holds the lock
// for as long as it keeps the returned descriptor open. Without `create`, a missing file is an
// error.
FileResult<FileDescriptor> lock_file_at(int dir, const std::string& name, LockMode mode, bool create) {
    const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    auto lock = keep_regular(TRY(open_at(dir, name, flags, 0600)));
    if (!lock) return lock;
    while (::flock(lock->get(), mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) return file_error(errno);
    }
    return lock;
}

void sync_directory(int dir) { (void)::fsync(dir); }

void sync_directory(const std::string& path) {
    if (auto dir = open_directory(path)) sync_directory(dir->get());
}

// "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
std::string parent_directory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_temporary_file_name(std::string_view name) {
    // The shortest match has 13 characters, as in ".a.tmp-Ab3xYz": the dot, one character of the
    // name, the infix of 5 and the suffix of 6. The suffix's own characters are not checked.
    if (!name.starts_with('.') || name.size() < kTemporaryInfix.size() + kTemporarySuffixLength + 2) return false;
    std::string_view head = name.substr(0, name.size() - kTemporarySuffixLength);
    return head.ends_with(kTemporaryInfix);
}

FileResult<PendingFile> PendingFile::create(std::string final_path, Commit commit, mode_t mode) {
    PendingFile pending(std::move(final_path), commit);
    const std::string folder = parent_directory(pending.final_);
    // Only for NoReplace, since linkat cannot put an unnamed file over an existing name.
    if (commit == Commit::NoReplace) {
        // A file without a name leaves nothing behind when the process dies.
        int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            pending.file_.reset(fd);
            return pending;
        }
        // These codes can mean that O_TMPFILE is not supported, so a named temporary is tried. If
        // the folder is really missing, the open below reports ENOENT again.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return file_error(errno);
    }
    // For "/a/b.txt" this gives "/a/.b.txt.tmp-" and a random suffix. It lies in the target's
    // folder because a rename cannot cross file systems, and is_temporary_file_name knows the
    // form.
    const std::string stem = folder + "/." + name_of(pending.final_) + std::string(kTemporaryInfix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = stem + random_suffix();
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return file_error(errno);
        pending.file_.reset(fd);
        pending.temporary_ = std::move(candidate);
        return pending;
    }
    return file_error(EEXIST);
}

PendingFile::~PendingFile() {
    // Only a named temporary that was not committed is left to remove: commit clears the name once
    // the file has its final one.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

FileResult<void> PendingFile::commit() {
    // The content goes to disk before the name, so that a crash cannot leave the final name on a
    // half-written file.
    if (::fsync(file_.get()) != 0) return file_error(errno);
    if (temporary_.empty()) {
        // An unnamed file gets its name through its descriptor; /proc needs no privilege, the
        // empty path does.
        std::string self = "/proc/self/fd/" + std::to_string(file_.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            int first = errno;
            if (first == EEXIST) return file_error(first);
            // ENOENT or EPERM here can just mean the missing privilege, so the first attempt's
            // error is told instead.
            if (::linkat(file_.get(), "", AT_FDCWD, final_.c_str(), AT_EMPTY_PATH) != 0)
                return file_error(errno == ENOENT || errno == EPERM ? first : errno);
        }
        if (int closed = file_.close(); closed != 0) {
            ::unlink(final_.c_str());
            return file_error(closed);
        }
    } else {
        // Closed before the rename, so an error that shows only at the close still leaves the old
        // file in place.
        if (int closed = file_.close(); closed != 0) return file_error(closed);
        if (mode_ == Commit::Replace) {
            if (::rename(temporary_.c_str(), final_.c_str()) != 0) return file_error(errno);
        } else if (int linked = link_without_replacing(temporary_, final_); linked != 0) {
            return file_error(linked);
        }
        temporary_.clear();
    }
    // The name is an entry of the folder, which needs a sync of its own to last through a crash.
    sync_directory(parent_directory(final_));
    return {};
}

// When a step before the rename fails, the early return destroys `pending`, which removes the
// temporary; the file at `path` keeps its old content.
FileResult<void> write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
    auto pending = TRY(PendingFile::create(path, PendingFile::Commit::Replace, mode));
    TRY(write_all(pending.fd(), bytes));
    return pending.commit();
}

// As above, but a name already taken gives EEXIST and the file there is left alone.
FileResult<void> write_new_file(const std::string& path, std::string_view bytes, mode_t mode) {
    auto pending = TRY(PendingFile::create(path, PendingFile::Commit::NoReplace, mode));
    TRY(write_all(pending.fd(), bytes));
    return pending.commit();
}

}  // namespace zelvora::platform
