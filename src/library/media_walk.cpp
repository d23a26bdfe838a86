/*
 * Sorts what a platform folder walk reports into folders to enter, entries to pass over or count
 * as skipped, and media files to hand to a callback. Collecting is the same walk with a callback
 * that stores each path and lets the walk go on.
 */
#include "library/media_walk.h"

#include "platform/folder_walk.h"
#include "shared/text.h"

namespace zelvora::library {

void walk_media_files(const std::string& folder,
                      const std::function<bool(const std::string& path, MediaType type)>& on_file,
                      uint64_t& skipped) {
    using platform::FileKind;
    using platform::WalkStep;
    platform::walk_folder(
        folder,
        [&](const platform::WalkEntry& entry) {
            if (entry.kind == FileKind::Link) {
                ++skipped;
                return WalkStep::Next;
            }
            const bool valid_name = is_valid_utf8(entry.name);
            if (entry.kind == FileKind::Directory) {
                if (valid_name) return WalkStep::Enter;
                // The folder is not entered, so it adds 1 however many files it holds.
                ++skipped;
                return WalkStep::Next;
            }
            auto kind = media_type_for_path(entry.name);
            // Tested before the name and kind, so a non-media file with a malformed name is not
            // counted.
            if (!kind) return WalkStep::Next;
            if (!valid_name || entry.kind != FileKind::Regular) {
                // A name the page cannot be given, or a FIFO, device or socket that a probe
                // would wait on.
                ++skipped;
                return WalkStep::Next;
            }
            // No separator is added here: the entry's folder must already end in one, as "a/" and
            // "b.png" give "a/b.png".
            return on_file(entry.folder + std::string(entry.name), *kind) ? WalkStep::Next : WalkStep::Stop;
        },
        [&] { ++skipped; });
}

void collect_media_files(const std::string& folder, std::vector<std::string>& paths,
                         uint64_t& skipped) {
    walk_media_files(
        folder,
        [&](const std::string& path, MediaType) {
            // Appends only, so calls for several roots can share one list.
            paths.push_back(path);
            return true;
        },
        skipped);
}

}  // namespace zelvora::library
