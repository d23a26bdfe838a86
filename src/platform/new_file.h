// Creating an empty file under a name that must be new.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/file.h"

namespace zelvora::platform {

// Creates the empty file `path` with the permissions `mode` less the process's umask, for reading
// and writing. A link in the last place is not followed. Errors: the open's (EEXIST when a file of
// that name exists, also a link).
FileResult<FileDescriptor> create_new_file(const std::string& path, mode_t mode);

}  // namespace zelvora::platform
