#include "platform/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zelvora::platform {

namespace {

std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string home_dir() {
    std::string home = env_value("HOME");
    if (!home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string user_data_dir_from_env() {
    std::string data_home = env_value("XDG_DATA_HOME");
    // Relative values are invalid and ignored.
    if (!data_home.empty() && data_home.front() == '/') return strip_trailing_slashes(data_home);
    std::string home = strip_trailing_slashes(home_dir());
    if (home == "/") return "/.local/share";
    return home + "/.local/share";
}

std::string app_data_dir_from_env() {
    return user_data_dir_from_env() + "/" + std::string(kAppIdentifier);
}

}  // namespace zelvora::platform
