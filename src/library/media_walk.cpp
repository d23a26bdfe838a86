#include "library/media_walk.h"

#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "shared/text.h"

namespace zelvora::library {

void walk_media_files(const std::string& folder,
                      const std::function<bool(const std::string& path, MediaType type)>& on_file,
                      uint64_t& skipped) {
    std::vector<std::string> stack{folder};
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        char* canonical = ::realpath(dir.c_str(), nullptr);
        if (canonical == nullptr) {
            ++skipped;
            continue;
        }
        bool fresh = visited.emplace(canonical).second;
        std::free(canonical);
        if (!fresh) continue;
        DIR* listing = ::opendir(dir.c_str());
        if (listing == nullptr) {
            ++skipped;
            continue;
        }
        int dir_fd = ::dirfd(listing);
        std::string prefix = dir.ends_with('/') ? dir : dir + "/";
        for (;;) {
            errno = 0;
            dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) ++skipped;  // the rest of the listing cannot be read
                break;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            struct stat st;
            if (type == DT_UNKNOWN || type == DT_DIR) {
                // A folder's own attributes, not following links; also the type when the
                // listing does not give it.
                if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    ++skipped;
                    continue;
                }
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
            if (type == DT_LNK) {
                ++skipped;
                continue;
            }
            bool valid_name = is_valid_utf8(name);
            if (type == DT_DIR) {
                if (!valid_name) {
                    ++skipped;
                    continue;
                }
                stack.push_back(prefix + std::string(name));
                continue;
            }
            auto kind = media_type_for_path(name);
            if (!kind) continue;
            if (!valid_name || type != DT_REG) {
                // A name the page cannot be given, or a FIFO, device or socket that a probe
                // would wait on.
                ++skipped;
                continue;
            }
            if (!on_file(prefix + std::string(name), *kind)) {
                ::closedir(listing);
                return;
            }
        }
        ::closedir(listing);
    }
}

void collect_media_files(const std::string& folder, std::vector<std::string>& paths,
                         uint64_t& skipped) {
    walk_media_files(
        folder,
        [&](const std::string& path, MediaType) {
            paths.push_back(path);
            return true;
        },
        skipped);
}

}  // namespace zelvora::library
