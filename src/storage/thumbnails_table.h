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

// The thumbnail file of an image (?1 its path) made from the file as it is now (?2 modified,
// ?3 size).
inline constexpr std::string_view kSelectCurrentThumbnailSql =
    "SELECT thumb_path\n"
    "FROM image_thumbnails\n"
    "WHERE image_path = ?1 AND source_modified = ?2 AND source_size = ?3";

}  // namespace zelvora::storage
