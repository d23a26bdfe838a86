/*
 * Walks a folder tree with a stack of paths instead of recursion. Each round takes one path, skips
 * it if its canonical form was seen before, and lists it to the end, handing the entries to the
 * callback. Folders the callback wants entered go on the stack and wait until the current listing
 * is closed, so one listing is open at a time.
 */
#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

namespace zelvora::platform {

void walk_folder(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& on_entry,
                 const std::function<void()>& on_unreadable) {
    // Last in, first out: if a and then b are entered from one folder, b's whole subtree is walked
    // before a.
    std::vector<std::string> stack{root};
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        auto canonical = canonical_path(dir);
        if (!canonical) {
            on_unreadable();
            continue;
        }
        // A folder already walked is skipped silently, not reported as unreadable.
        if (!visited.emplace(std::move(*canonical)).second) continue;
        DIR* listing = ::opendir(dir.c_str());
        if (listing == nullptr) {
            on_unreadable();
            continue;
        }
        const int dir_fd = ::dirfd(listing);
        const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
        for (;;) {
            // readdir returns null both at the end and on failure; only errno tells them apart,
            // and earlier calls or the callback may have left it set.
            errno = 0;
            dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) on_unreadable();  // the rest of the listing cannot be read
                break;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            FileKind kind = entry->d_type == DT_REG   ? FileKind::Regular
                            : entry->d_type == DT_LNK ? FileKind::Link
                                                      : FileKind::Other;
            // A listed folder is looked up too, so one whose attributes cannot be read is reported
            // here and never reaches the callback.
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_DIR) {
                // A folder's own attributes, not following links; also the kind when the listing
                // does not give it.
                struct stat st;
                if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    on_unreadable();
                    continue;
                }
                kind = S_ISDIR(st.st_mode)   ? FileKind::Directory
                       : S_ISLNK(st.st_mode) ? FileKind::Link
                       : S_ISREG(st.st_mode) ? FileKind::Regular
                                             : FileKind::Other;
            }
            // The entry only borrows `prefix` and the listing's name buffer, so a callback that
            // keeps either must copy it.
            const WalkStep step = on_entry(WalkEntry{prefix, name, kind});
            if (step == WalkStep::Stop) {
                ::closedir(listing);
                return;
            }
            // Enter on anything but a folder acts as Next, so a link to a folder is not walked.
            if (step == WalkStep::Enter && kind == FileKind::Directory) stack.push_back(prefix + std::string(name));
        }
        ::closedir(listing);
    }
}

}  // namespace zelvora::platform
