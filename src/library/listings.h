// The library listings: pages of the whole library newest first, random images, the media items
// with their thumbnail display paths, and the two thumbnail commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"
#include "storage/images_table.h"

namespace zelvora::shell {
class App;
}

namespace zelvora::library {

// Page sizes: `limit` below 1 reads as 1, above the maximum as the maximum.
inline constexpr int64_t kMaxPageSize = 120;
inline constexpr int64_t kMaxRandomImages = 600;
int64_t clamp_limit(int64_t limit, int64_t max);

// The body of `list_images`: at most `limit` items after the cursor, newest first, then by path
// without regard to letter case, then by the exact path.
Result<ImagePage> list_images(shell::App& app, const std::optional<ImageCursor>& cursor, int64_t limit);

// The body of `list_random_images`: at most `limit` images (never videos) in random order.
Result<std::vector<MediaItem>> list_random_images(shell::App& app, int64_t limit);

// The media item of a record: for an image whose thumbnail record matches the file's path,
// modified time and size and names an existing regular file inside the thumbnail folder, that
// thumbnail is the display path; else the file's own path. Never fails.
MediaItem build_media_item(storage::Database& db, const std::string& thumbnail_dir,
                           const storage::MediaRecord& record);

// The body of `get_thumbnail_progress`.
Result<ThumbnailProgress> get_thumbnail_progress(shell::App& app);

// The body of `save_thumbnail_settings`.
Status save_thumbnail_settings(shell::App& app, bool thumbnail_enabled, const std::string& thumbnail_dir);

}  // namespace zelvora::library
