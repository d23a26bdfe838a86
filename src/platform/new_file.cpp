/*
 * Lets the kernel test for the name and create the file in a single call.
 */
#include "platform/new_file.h"

#include <fcntl.h>

#include <cerrno>

namespace zelvora::platform {

FileResult<FileDescriptor> create_new_file(const std::string& path, mode_t mode) {
    int fd;
    // A signal can interrupt the open, so EINTR repeats it.
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return file_error(errno);
    return FileDescriptor(fd);
}

}  // namespace zelvora::platform
