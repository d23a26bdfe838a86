// The statements on the `images` table: one row for each indexed media file, and the listing's
// sort index on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::storage {

// One row of `images` as the listings read it.
struct MediaRecord {
    std::string path;
    std::string media_type;
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t modified = 0;
    int64_t size = 0;
    bool operator==(const MediaRecord&) const = default;
};

// A row to write: the fields of a MediaRecord, held by the caller.
struct MediaRecordView {
    std::string_view path;
    std::string_view media_type;
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t modified = 0;
    int64_t size = 0;
};

// "SELECT COUNT(*) FROM images": the number of rows of `images`.
// Error: "Failed to count images: " + the cause (`count_images_error`).
Result<int64_t> count_images(Database& db);
std::string count_images_error(std::string_view cause);

// The listing's sort index. Its order ends with the exact path, so that paths equal without regard
// to case still have one order between them. The scan may drop it inside its transaction
// (drop_sort_index) and make it again before the commit (create_sort_index); a failure there is
// reported as the opening does.
inline constexpr std::string_view kCreateSortIndexSql =
    "CREATE INDEX IF NOT EXISTS images_sort_idx ON images(modified DESC, path COLLATE NOCASE ASC, path ASC)";
inline constexpr std::string_view kSortIndexError = "Failed to index media sort order: ";

// Makes the sort index when it is missing. Error: kSortIndexError + the cause.
Status create_sort_index(Database& db);
// Drops the sort index. The error is the library's text.
Status drop_sort_index(Database& db);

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

// Deletes the rows the scan neither stamped nor wrote (their stamp is not `stamp`), except the rows
// of `kept`, which are listed in a temporary table for the statement. Gives the number of rows
// deleted; errors are the library's texts.
Result<uint64_t> delete_unstamped_images(Database& db, int64_t stamp, const std::vector<std::string_view>& kept);

// ---- reading --------------------------------------------------------------------------------

// Reads the current row of a statement whose columns are path, media_type, width, height,
// modified and size, strictly: a wrong type or a width or height outside 0..2^32-1 is an error.
Result<MediaRecord> media_record_row(const Statement& row);

// The listing's pages, newest first. Among rows of one modified time, paths that differ only in
// letter case are equal without regard to case; the exact path decides between them, so that no
// row is skipped at a page boundary. At most `rows` rows after the cursor (the first page without
// one), each read by media_record_row. Errors: `errors` followed by the cause.
Result<std::vector<MediaRecord>> read_image_page(Database& db, const std::optional<ImageCursor>& after,
                                                 int64_t rows, const QueryErrors& errors);

// At most `rows` images (no videos) in random order. Errors as read_image_page.
Result<std::vector<MediaRecord>> read_random_images(Database& db, int64_t rows, const QueryErrors& errors);

// A row as the scan reads it before its transaction; the texts are valid only during the call.
struct ImageStamp {
    int64_t id = 0;
    std::string_view path;
    std::string_view media_type;
    int64_t modified = 0;
    int64_t size = 0;
};

// Hands every row of `images` to `on_row`, strictly typed. Errors: "Failed to prepare existing
// media query: ", "Failed to query existing media records: " (the first step), "Failed to read
// existing media record: " (a later step or a wrong type), each followed by the cause.
Status read_image_stamps(Database& db, const std::function<void(const ImageStamp&)>& on_row);

// Every row's path. Errors: `errors` followed by the cause.
Result<std::vector<std::string>> read_image_paths(Database& db, const QueryErrors& errors);

// ---- writing --------------------------------------------------------------------------------

// Writes one row for the path's display form, replacing the row of the same path.
// Error: "Failed to write image record: " + the cause.
Status upsert_image(Database& db, const MediaRecordView& record, int64_t stamp);

// The statements that write rows of `images` many times on one connection, each prepared on its
// first use and kept. A failed step leaves its error in the statement until a reset, so every
// statement is reset after each use: one failed row does not fail the next.
class ImageWriter {
public:
    // The statements of many rows are kept for `batch_records` records and `batch_stamps` stamps;
    // statements of other counts are prepared for their one use.
    explicit ImageWriter(Database& db, size_t batch_records = 0, size_t batch_stamps = 0)
        : db_(db), batch_records_(batch_records), batch_stamps_(batch_stamps) {}

    // upsert_image on the kept statement. The same error.
    Status upsert(const MediaRecordView& record, int64_t stamp);
    // The records in one statement, each written as upsert writes it (its path as given, already in
    // display form); when one fails, none is written. The texts are bound without copying them.
    // Error: "Failed to write image record: " + the cause.
    Status upsert_many(std::span<const MediaRecordView> records, int64_t stamp);

    // Stamps the row of one path with the scan's stamp. The error is the library's text.
    Status stamp_path(std::string_view path, int64_t stamp);
    // Stamps the rows of these ids, or of these paths (bound without copying), in one statement.
    // The error is the library's text.
    Status stamp_ids(std::span<const int64_t> ids, int64_t stamp);
    Status stamp_paths(std::span<const std::string_view> paths, int64_t stamp);

private:
    Database& db_;
    size_t batch_records_;
    size_t batch_stamps_;
    KeptStatement upsert_, upsert_many_, stamp_path_, stamp_ids_, stamp_paths_;
};

// Deletes the row of a path, on a statement prepared on first use and kept. The error is the
// library's text.
class ImageDeletion {
public:
    explicit ImageDeletion(Database& db) : db_(db) {}
    Status remove(std::string_view path);

private:
    Database& db_;
    KeptStatement delete_;
};

}  // namespace zelvora::storage
