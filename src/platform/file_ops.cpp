/*
 * Thin wrappers that each make one change and turn a failure's errno into a FileError.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelvora::platform {

FileResult<void> remove_entry_at(int dir, const std::string& name, EntryKind kind) {
    // Without AT_REMOVEDIR unlinkat refuses a folder; with it, anything but an empty folder.
    if (::unlinkat(dir, name.c_str(), kind == EntryKind::Folder ? AT_REMOVEDIR : 0) != 0) return file_error(errno);
    return {};
}

FileResult<std::string> make_unique_folder(const std::string& prefix) {
    // mkdtemp needs these six characters at the end and overwrites them in place, so `path` then
    // holds the real name.
    std::string path = prefix + "XXXXXX";
    if (!::mkdtemp(path.data())) return file_error(errno);
    return path;
}

FileResult<void> set_mode(int fd, mode_t mode) {
    if (::fchmod(fd, mode) != 0) return file_error(errno);
    return {};
}

FileResult<void> sync_file(int fd) {
    if (::fsync(fd) != 0) return file_error(errno);
    return {};
}

}  // namespace zelvora::platform
