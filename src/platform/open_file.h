// The calls on an open descriptor beside its reads and its attributes (file.h, file_info.h): the
// path of the file it holds, as the system resolved it, and whether its reads wait. Each call is
// made once here; failures come back as the FileError of file.h.
#pragma once

#include <string>

#include "platform/file.h"

namespace zelvora::platform {

// The absolute path, links resolved, of the file open at `fd`, as the system names it (through
// /proc/self/fd). Errors: the readlink's (ENOENT where /proc is not mounted); ENAMETOOLONG for a
// path longer than PATH_MAX.
FileResult<std::string> open_file_path(int fd);

// Makes the reads and writes of `fd` wait again: a file opened without waiting (so that a FIFO in
// its place could not hang the open) is then read as any other. Errors: the fcntl's.
FileResult<void> make_blocking(int fd);

}  // namespace zelvora::platform
