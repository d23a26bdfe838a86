// What a path names on disk, following symbolic links.
#pragma once

#include <string>

namespace zelvora::platform {

// Whether the path names a regular file (after following links); false when it cannot be read.
bool is_regular_file(const std::string& path);

}  // namespace zelvora::platform
