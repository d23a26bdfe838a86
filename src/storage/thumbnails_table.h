// The statements on the `image_thumbnails` table: the thumbnail files recorded for images. The
// program only reads and deletes these rows; it never writes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::storage {

// Removes the thumbnail records whose image has no row any more. The error is the library's text.
Status delete_orphan_thumbnails(Database& db);

// Removes the thumbnail record of one image by its path, on a statement prepared on first use and
// kept. The error is the library's text.
class ThumbnailDeletion {
public:
    explicit ThumbnailDeletion(Database& db) : db_(db) {}
    Status remove(std::string_view image_path);

private:
    Database& db_;
    KeptStatement delete_;
};

// Finds the thumbnail file recorded for an image as the file is now (its path, modified time and
// size), on a statement prepared on first use and kept.
class ThumbnailLookup {
public:
    explicit ThumbnailLookup(Database& db) : db_(db) {}
    // The recorded thumbnail path; nothing when no record matches or its path is not text. The
    // error is the library's text.
    Result<std::optional<std::string>> find(std::string_view image_path, int64_t modified, int64_t size);

private:
    Database& db_;
    KeptStatement select_;
};

}  // namespace zelvora::storage
