/*
 * Works out the per-user folders from the environment, and creates or narrows folders on disk. The
 * path functions build on one another, from home to data to application folder; they keep nothing
 * between calls and create nothing.
 */
#include "platform/app_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

namespace zelvora::platform {

namespace {

std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string home_dir() {
    std::string home = home_dir_from_env();
    return home.empty() ? "/" : home;
}

// "/data//" becomes "/data", while a lone "/" stays.
std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string home_dir_from_env() {
    std::string home = env_value("HOME");
    if (!home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

std::string user_data_dir_from_env() {
    std::string data_home = env_value("XDG_DATA_HOME");
    // Relative values are invalid and ignored.
    if (!data_home.empty() && data_home.front() == '/') return strip_trailing_slashes(data_home);
    std::string home = strip_trailing_slashes(home_dir());
    // Appending to "/" would give "//.local/share".
    if (home == "/") return "/.local/share";
    return home + "/.local/share";
}

std::string app_data_dir_from_env() {
    return user_data_dir_from_env() + "/" + std::string(kAppIdentifier);
}

int create_private_directory(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // The search starts at 1 to pass over a leading slash: for "/a/b/c" it makes "/a", then
    // "/a/b".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    }
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
    int err = errno;
    // Another process may have made the folder since the first stat; that counts as success too.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return err;
}

int narrow_permissions(const std::string& path, mode_t allowed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return 0;
    mode_t mode = st.st_mode & 07777;
    if ((mode & ~allowed) == 0) return 0;
    // Bits are only taken away: with 0700 allowed, 0755 becomes 0700 and 0500 is left alone.
    return ::chmod(path.c_str(), mode & allowed) == 0 ? 0 : errno;
}

}  // namespace zelvora::platform
