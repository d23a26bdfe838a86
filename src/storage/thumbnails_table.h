// The statements on the `image_thumbnails` table: the thumbnail files recorded for images.
#pragma once

#include <string_view>

namespace zelvora::storage {

// Removes the thumbnail records whose image has no row any more.
inline constexpr std::string_view kDeleteOrphanThumbnailsSql =
    "DELETE FROM image_thumbnails\n"
    "WHERE NOT EXISTS (\n"
    "SELECT 1 FROM images WHERE images.path = image_thumbnails.image_path\n"
    ")";

// Removes the thumbnail record of one image (?1 its path).
inline constexpr std::string_view kDeleteThumbnailOfImageSql =
    "DELETE FROM image_thumbnails WHERE image_path = ?1";

}  // namespace zelvora::storage
