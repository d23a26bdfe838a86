/*
 * Reads the /proc/self/exe link into a function-local static, so a failed read also stays, as an
 * empty path, for later calls.
 */
#include "platform/executable.h"

#include <unistd.h>

namespace zelvora::platform {

const std::string& executable_path() {
    static const std::string path = [] {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }();
    return path;
}

}  // namespace zelvora::platform
