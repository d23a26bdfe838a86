/*
 * Reads file attributes, opens files for reading, resolves paths and steers a descriptor's
 * position, as a thin layer over system calls. The stat variants differ in how they reach the
 * file, by path, descriptor or folder entry, but share info_of, so their fields agree. A failed
 * call's errno becomes a FileError, except in advise_access, which drops the result. Nothing is
 * kept between calls.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "shared/result.h"

namespace zelvora::platform {
namespace {

// tv_nsec counts forward from tv_sec even before the epoch, so -1 s with 999'999'999 ns gives -1.
int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                : S_ISDIR(st.st_mode) ? FileKind::Directory
                : S_ISLNK(st.st_mode) ? FileKind::Link
                                      : FileKind::Other;
    // The mask drops the file type bits: a mode of 0100644 gives 0644.
    info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
    info.size = static_cast<int64_t>(st.st_size);
    info.modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    info.modified_ns = nanoseconds(st.st_mtim);
    info.changed_ns = nanoseconds(st.st_ctim);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.owner = static_cast<uint32_t>(st.st_uid);
    info.group = static_cast<uint32_t>(st.st_gid);
    return info;
}

}  // namespace

FileResult<FileInfo> file_info(const std::string& path, Links links) {
    struct stat st;
    const int ran = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (ran != 0) return file_error(errno);
    return info_of(st);
}

FileResult<FileInfo> file_info(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return file_error(errno);
    return info_of(st);
}

FileResult<FileInfo> file_info_at(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return file_error(errno);
    return info_of(st);
}

FileResult<FileDescriptor> open_for_reading(const std::string& path) {
    int fd;
    // An open interrupted by a signal is tried again; any other failure ends the loop with its
    // errno intact.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return file_error(errno);
    return FileDescriptor(fd);
}

FileResult<FileDescriptor> open_for_reading(const std::string& path, FileInfo& info) {
    FileDescriptor file = TRY(open_for_reading(path));
    // Asked of the descriptor, not the path, so the attributes are those of the file opened even
    // if its name has since gone to another.
    info = TRY(file_info(file.get()));
    return file;
}

FileResult<std::string> canonical_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which has to be freed here once it is
    // copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return file_error(errno);
    std::string canonical(resolved);
    std::free(resolved);
    return canonical;
}

void advise_access(int fd, uint64_t offset, uint64_t length, Access access) {
    const int advice = access == Access::Random       ? POSIX_FADV_RANDOM
                       : access == Access::Sequential ? POSIX_FADV_SEQUENTIAL
                       : access == Access::WillNeed   ? POSIX_FADV_WILLNEED
                                                      : POSIX_FADV_DONTNEED;
    (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), advice);
}

FileResult<void> seek_to(int fd, uint64_t offset) {
    // A larger offset would not fit off_t, so it is refused before the cast.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return file_error(EINVAL);
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return file_error(errno);
    return {};
}

}  // namespace zelvora::platform
