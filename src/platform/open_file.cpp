/*
 * Finds a descriptor's path through its /proc link and clears its non-blocking flag.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace zelvora::platform {

FileResult<std::string> open_file_path(int fd) {
    // readlink cuts a long path silently; the byte beyond PATH_MAX makes such a cut visible.
    char real[PATH_MAX + 1];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), real, sizeof real);
    if (n < 0) return file_error(errno);
    if (n == 0) return file_error(ENOENT);
    if (size_t(n) > PATH_MAX) return file_error(ENAMETOOLONG);
    return std::string(real, size_t(n));
}

FileResult<void> make_blocking(int fd) {
    // F_SETFL replaces the status flags, so the present ones are read first.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return file_error(errno);
    return {};
}

}  // namespace zelvora::platform
