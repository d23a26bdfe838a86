// Moving a file to a name that is free, also across file systems.
#pragma once

#include <string>

#include "platform/file.h"

namespace zelvora::platform {

// Moves a file, never replacing an existing destination: a rename that does not replace; where
// the file system offers none, a hard link under the destination's name and the removal of the
// source; else (another file system) a copy made in the destination's folder with the source's
// permissions, flushed to disk and only then given the destination's name without replacing,
// before the source is removed. A failed or killed copy leaves no partial file under the
// destination's name, and after a failure the source is still in place.
//
// Errors, with the paths as given: "Failed to move <source> to <destination>: rename failed:
// <cause>; copy failed: <cause>", whose code is the copy's (EEXIST when the destination's name is
// taken), and "Failed to remove original <source> after copying to <destination>: <cause>" (the
// copy or link is removed again).
FileResult<void> move_no_replace(const std::string& source, const std::string& destination);

}  // namespace zelvora::platform
