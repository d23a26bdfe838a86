/*
 * Asks stat, so a link to a regular file counts and a dangling one does not.
 */
#include "platform/path_kind.h"

#include <sys/stat.h>

namespace zelvora::platform {

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace zelvora::platform
