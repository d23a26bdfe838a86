// The walk of a folder tree: every entry below a folder, depth first, without following a link.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace zelvora::platform {

// One entry of a folder as the walk finds it.
struct WalkEntry {
    const std::string& folder;  // the folder's path as the walk reached it, ending in "/"
    std::string_view name;
    FileKind kind;  // a link is Link whatever it points at
};

enum class WalkStep {
    Next,   // go on with the next entry
    Enter,  // a Directory: walk it too, after the entries of its folder that come before it
    Stop,   // end the whole walk
};

// Walks the tree below `root`, handing every entry of every folder, but "." and "..", to
// `on_entry`, in the order the system lists them; a folder is entered only when `on_entry` asks,
// and each folder (by its canonical path) once. Kinds come from the listing, or, where it gives
// none and for every folder, from the entry's own attributes, never following a link. Each folder
// that cannot be made canonical, opened or listed to its end, and each entry whose attributes
// cannot be read, is reported once to `on_unreadable` and left out; the walk goes on.
void walk_folder(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& on_entry,
                 const std::function<void()>& on_unreadable);

}  // namespace zelvora::platform
