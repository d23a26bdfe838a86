/*
 * Deletes and looks up rows that tie an image path to its thumbnail file. Only table rows are
 * touched; the thumbnail files on disk stay. ThumbnailDeletion and ThumbnailLookup each bind, step
 * and then reset their statement, on failure too, so that it can be used for the next image.
 */
#include "storage/thumbnails_table.h"

#include <sqlite3.h>

namespace zelvora::storage {
namespace {

constexpr std::string_view kDeleteOrphanThumbnailsSql =
    "DELETE FROM image_thumbnails\n"
    "WHERE NOT EXISTS (\n"
    "SELECT 1 FROM images WHERE images.path = image_thumbnails.image_path\n"
    ")";

// ?1 the image's path.
constexpr std::string_view kDeleteThumbnailOfImageSql = "DELETE FROM image_thumbnails WHERE image_path = ?1";

// The thumbnail file of an image (?1 its path) made from the file as it is now (?2 modified,
// ?3 size).
constexpr std::string_view kSelectCurrentThumbnailSql =
    "SELECT thumb_path\n"
    "FROM image_thumbnails\n"
    "WHERE image_path = ?1 AND source_modified = ?2 AND source_size = ?3";

}  // namespace

Status delete_orphan_thumbnails(Database& db) { return db.execute(kDeleteOrphanThumbnailsSql); }

Status ThumbnailDeletion::remove(std::string_view image_path) {
    Statement* statement = TRY(delete_.get(db_, kDeleteThumbnailOfImageSql));
    Status ran = statement->bind(1, image_path);
    if (ran) ran = statement->run();
    (void)statement->reset();
    // The result of the run is returned, not that of the reset. A path without a thumbnail row is
    // a success.
    return ran;
}

Result<std::optional<std::string>> ThumbnailLookup::find(std::string_view image_path, int64_t modified,
                                                         int64_t size) {
    Statement& statement = *TRY(select_.get(db_, kSelectCurrentThumbnailSql));
    Status bound = statement.bind(1, image_path);
    if (bound) bound = statement.bind(2, modified);
    if (bound) bound = statement.bind(3, size);
    // Starts as a success holding nothing, which is also the answer when no row matches. If the
    // row was made at size 5000 and the image is now 5200, the lookup gives nothing.
    Result<std::optional<std::string>> found = std::optional<std::string>();
    if (!bound) {
        found = fail(bound.error());
    } else if (auto row = statement.step(); !row) {
        // The column type is read before the text, because SQLite may convert the value when text
        // is asked for. A NULL path counts as no thumbnail.
        found = fail(row.error());
    } else if (*row && sqlite3_column_type(statement.handle(), 0) == SQLITE_TEXT) {
        // Taken before the reset, after which the row can no longer be read.
        found = statement.column_text(0);
    }
    (void)statement.reset();
    return found;
}

}  // namespace zelvora::storage
