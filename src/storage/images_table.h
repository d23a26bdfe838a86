// The statements on the `images` table: one row for each indexed media file, and the listing's
// sort index on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::storage {

// "SELECT COUNT(*) FROM images": the number of rows of `images`.
// Error: "Failed to count images: " + the cause (`count_images_error`).
Result<int64_t> count_images(Database& db);
std::string count_images_error(std::string_view cause);

// The listing's sort index. Its order ends with the exact path, so that paths equal without regard
// to case still have one order between them. The scan may drop it inside its transaction and make
// it again with this statement before the commit; a failure there is reported as the opening does.
inline constexpr std::string_view kCreateSortIndexSql =
    "CREATE INDEX IF NOT EXISTS images_sort_idx ON images(modified DESC, path COLLATE NOCASE ASC, path ASC)";
inline constexpr std::string_view kSortIndexError = "Failed to index media sort order: ";
inline constexpr std::string_view kDropSortIndexSql = "DROP INDEX IF EXISTS images_sort_idx";

// A sort index made before the exact path became its last key is dropped, to be made again.
Status drop_older_sort_index(Database& db);

// Writes one row for a path (?1 path, ?2 media type, ?3 width, ?4 height, ?5 modified, ?6 size,
// ?7 the scan's stamp), replacing the row of the same path.
inline constexpr std::string_view kUpsertImageSql =
    "INSERT INTO images (path, media_type, width, height, modified, size, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "media_type = excluded.media_type,\n"
    "width = excluded.width,\n"
    "height = excluded.height,\n"
    "modified = excluded.modified,\n"
    "size = excluded.size,\n"
    "updated_at = excluded.updated_at";

// kUpsertImageSql for `records` records at once: one VALUES row per record, seven parameters each
// in the same order (record i, counted from 0, has ?7i+1 to ?7i+7). The rows are written in their
// order, each as the single statement would write it; when one fails, the statement as a whole
// changes nothing.
std::string upsert_images_sql(size_t records);

// Stamps the row of one path (?2) with the scan's stamp (?1).
inline constexpr std::string_view kTouchImageSql = "UPDATE images SET updated_at = ?1 WHERE path = ?2";

// "UPDATE images SET updated_at = ?1 WHERE <column> IN (?2, ..., ?n+1)".
std::string touch_images_sql(std::string_view column, size_t count);

// Deletes the rows the scan neither stamped nor wrote (their stamp is not `stamp`), except the rows
// of `kept`, which are listed in a temporary table for the statement. Gives the number of rows
// deleted; errors are the library's texts.
Result<uint64_t> delete_unstamped_images(Database& db, int64_t stamp, const std::vector<std::string_view>& kept);

// The rows as the scan reads them before its transaction: id, path, media type, modified, size.
inline constexpr std::string_view kSelectExistingImagesSql =
    "SELECT id, path, media_type, modified, size FROM images";

// Every row's path, and the deletion of one row by path (?1).
inline constexpr std::string_view kSelectImagePathsSql = "SELECT path FROM images";
inline constexpr std::string_view kDeleteImageSql = "DELETE FROM images WHERE path = ?1";

// The listing's pages: path, media type, width, height, modified, size, newest first. Among rows of
// one modified time, paths that differ only in letter case are equal without regard to case; the
// exact path decides between them, so that no row is skipped at a page boundary.
// The first page: ?1 the number of rows.
inline constexpr std::string_view kFirstImagePageSql =
    "SELECT path, media_type, width, height, modified, size\n"
    "FROM images\n"
    "ORDER BY modified DESC, path COLLATE NOCASE ASC, path ASC\n"
    "LIMIT ?1";
// The page after a cursor: ?1 its modified time, ?2 its path, ?3 the number of rows.
inline constexpr std::string_view kNextImagePageSql =
    "SELECT path, media_type, width, height, modified, size\n"
    "FROM images\n"
    "WHERE modified <= ?1 AND (modified < ?1 OR path COLLATE NOCASE > ?2\n"
    "OR (path COLLATE NOCASE = ?2 AND path > ?2))\n"
    "ORDER BY modified DESC, path COLLATE NOCASE ASC, path ASC\n"
    "LIMIT ?3";
// Images (no videos) in random order, the same columns: ?1 the number of rows.
inline constexpr std::string_view kRandomImagesSql =
    "SELECT path, media_type, width, height, modified, size\n"
    "FROM images\n"
    "WHERE media_type = 'image'\n"
    "ORDER BY RANDOM()\n"
    "LIMIT ?1";

}  // namespace zelvora::storage
