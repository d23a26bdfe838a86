// The walk of a library folder for its media files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/media_type.h"

namespace zelvora::library {

// The depth-first walk of one library folder. Follows no link; every folder or entry that cannot
// be read or entered, every link, every media-named entry that is not a regular file and every
// name that is not valid UTF-8 (media-named or a folder) adds 1 to `skipped`.
void collect_media_files(const std::string& folder, std::vector<std::string>& paths,
                         uint64_t& skipped);
// The same walk, handing each media file to `on_file` as it is found; the walk stops early when
// `on_file` answers false.
void walk_media_files(const std::string& folder,
                      const std::function<bool(const std::string& path, MediaType type)>& on_file,
                      uint64_t& skipped);

}  // namespace zelvora::library
