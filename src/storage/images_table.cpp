/*
 * Reads and writes the rows of the images table through SQLite: counts, listing pages, random
 * picks, whole-table passes, upserts, stamps and deletions. A listing goes from a bound statement
 * through collect_records to media_record_row, which reads columns by position. A scan marks the
 * rows it has met by writing its stamp to updated_at, through the upserts or the stamp statements;
 * delete_unstamped_images then removes rows with another stamp, so it has to come after the scan's
 * last write. The code here opens no transaction, so grouping these steps into one is up to the
 * caller.
 */
#include "storage/images_table.h"

#include <sqlite3.h>

#include "storage/columns.h"
#include "storage/paths.h"

namespace zelvora::storage {
namespace {

// IF EXISTS makes the drop succeed when there is no such index, so it can be repeated.
constexpr std::string_view kDropSortIndexSql = "DROP INDEX IF EXISTS images_sort_idx";

// The columns the listings read, in the order media_record_row reads them.
constexpr std::string_view kRecordColumns = "SELECT path, media_type, width, height, modified, size\n";
// The first page: ?1 the number of rows.
constexpr std::string_view kFirstImagePageSql =
    "SELECT path, media_type, width, height, modified, size\n"
    "FROM images\n"
    "ORDER BY modified DESC, path COLLATE NOCASE ASC, path ASC\n"
    "LIMIT ?1";
// The page after a cursor: ?1 its modified time, ?2 its path, ?3 the number of rows.
constexpr std::string_view kNextImagePageSql =
    "SELECT path, media_type, width, height, modified, size\n"
    "FROM images\n"
    "WHERE modified <= ?1 AND (modified < ?1 OR path COLLATE NOCASE > ?2\n"
    "OR (path COLLATE NOCASE = ?2 AND path > ?2))\n"
    "ORDER BY modified DESC, path COLLATE NOCASE ASC, path ASC\n"
    "LIMIT ?3";
// Images (no videos) in random order: ?1 the number of rows.
constexpr std::string_view kRandomImagesSql =
    "SELECT path, media_type, width, height, modified, size\n"
    "FROM images\n"
    "WHERE media_type = 'image'\n"
    "ORDER BY RANDOM()\n"
    "LIMIT ?1";
// media_record_row goes by column number, and width and height have the same type: a listing that
// swapped them would pass the type checks and give wrong records. The comparison is on the text
// itself, so a change in spacing also stops the build.
static_assert(kFirstImagePageSql.starts_with(kRecordColumns) && kNextImagePageSql.starts_with(kRecordColumns) &&
              kRandomImagesSql.starts_with(kRecordColumns));

// id, path, media type, modified, size: the columns of an ImageStamp.
constexpr std::string_view kSelectImageStampsSql = "SELECT id, path, media_type, modified, size FROM images";
constexpr std::string_view kSelectImagePathsSql = "SELECT path FROM images";
// A path without a row is no error; the statement then deletes nothing.
constexpr std::string_view kDeleteImageSql = "DELETE FROM images WHERE path = ?1";
// Stamps the row of one path (?2) with the scan's stamp (?1).
constexpr std::string_view kStampImageSql = "UPDATE images SET updated_at = ?1 WHERE path = ?2";

constexpr std::string_view kWriteError = "Failed to write image record: ";

// The prefix is copied into a string first because a string_view cannot be added to a string with
// +.
std::string with(std::string_view prefix, const std::string& cause) { return std::string(prefix) + cause; }

// "UPDATE images SET updated_at = ?1 WHERE <column> IN (?2, ..., ?n+1)".
std::string stamp_images_sql(std::string_view column, size_t count) {
    // The column name goes into the text because SQL cannot bind a name as a parameter; the
    // callers pass the literals "id" and "path". A count of 0 gives "IN ()", which SQLite accepts
    // and which matches no row.
    std::string sql = "UPDATE images SET updated_at = ?1 WHERE ";
    sql += column;
    sql += " IN (";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) sql += ", ";
        sql += '?';
        // ?1 is the stamp, so the list starts at ?2: a count of 3 gives "IN (?2, ?3, ?4)".
        sql += std::to_string(i + 2);
    }
    sql += ')';
    return sql;
}

// The type is checked before the read because SQLite would otherwise convert another type to text
// without an error. The result is a copy, since the column's memory lasts only until the statement
// moves on.
Result<std::string> text_column(const Statement& row, int index) {
    TRY(check_column_type(row.handle(), index, SQLITE_TEXT));
    return std::string(column_text_view(row.handle(), index));
}

// Without the check a NULL would be read as 0 and a text as whatever number it starts with.
Result<int64_t> integer_column(const Statement& row, int index) {
    TRY(check_column_type(row.handle(), index, SQLITE_INTEGER));
    return row.column_int64(index);
}

Result<uint32_t> pixel_column(const Statement& row, int index) {
    const int64_t value = TRY(integer_column(row, index));
    // Tested before the cast, which would wrap: 4294967296 would become 0. The largest value
    // accepted is 4294967295.
    if (value < 0 || value > int64_t{UINT32_MAX}) {
        return fail("Integer " + std::to_string(value) + " out of range at index " + std::to_string(index));
    }
    return static_cast<uint32_t>(value);
}

// Runs a listing statement whose parameters are bound and reads every row.
Result<std::vector<MediaRecord>> collect_records(Statement& statement, const QueryErrors& errors) {
    std::vector<MediaRecord> records;
    // SQLite runs the query at the first step, so a failure there is reported with errors.query
    // and one at a later step with errors.collect.
    for (bool first = true;; first = false) {
        auto row = statement.step();
        if (!row) return fail(with(first ? errors.query : errors.collect, row.error()));
        if (!*row) break;
        auto record = media_record_row(statement);
        // One unreadable row fails the whole listing; the records gathered so far are dropped, so
        // a caller never takes a partial page for a full one.
        if (!record) return fail(with(errors.collect, record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

// Binds a record's seven parameters from `first` on (the order of kUpsertImageSql), the texts
// without copying them.
Status bind_record(Statement& s, int first, const MediaRecordView& r, int64_t stamp) {
    // Each bind runs only if the one before it succeeded, so bound keeps the first error. With
    // first = 15 the path goes to ?15 and the stamp to ?21. The texts behind r have to stay alive
    // until the statement has run.
    Status bound = s.bind_static(first, r.path);
    if (bound) bound = s.bind_static(first + 1, r.media_type);
    if (bound) bound = s.bind(first + 2, int64_t{r.width});
    if (bound) bound = s.bind(first + 3, int64_t{r.height});
    if (bound) bound = s.bind(first + 4, r.modified);
    if (bound) bound = s.bind(first + 5, r.size);
    if (bound) bound = s.bind(first + 6, stamp);
    return bound;
}

// The upsert of one record on a prepared statement; its path goes in display form. The texts are
// copied: the statement is kept after the call.
Status upsert_on(Statement& statement, const MediaRecordView& record, int64_t stamp) {
    // The display path is a temporary that is gone at the end of this line, so it needs the
    // copying bind; bind_static would leave the statement pointing at freed memory.
    Status ran = statement.bind(1, to_display_path(record.path));
    if (ran) ran = statement.bind(2, record.media_type);
    if (ran) ran = statement.bind(3, int64_t{record.width});
    if (ran) ran = statement.bind(4, int64_t{record.height});
    if (ran) ran = statement.bind(5, record.modified);
    if (ran) ran = statement.bind(6, record.size);
    if (ran) ran = statement.bind(7, stamp);
    if (ran) ran = statement.run();
    (void)statement.reset();
    // The reset comes before this return so that a kept statement is ready for the next record
    // after a failure too. Its own result is dropped because ran already holds the outcome.
    if (!ran) return fail(with(kWriteError, ran.error()));
    return {};
}

}  // namespace

std::string count_images_error(std::string_view cause) { return "Failed to count images: " + std::string(cause); }

Result<int64_t> count_images(Database& db) {
    auto count = db.prepare("SELECT COUNT(*) FROM images");
    if (!count) return fail(count_images_error(count.error()));
    auto row = count->step();
    if (!row) return fail(count_images_error(row.error()));
    // COUNT(*) gives one row even for an empty table, with the value 0, so a missing row is an
    // error and not a count of zero.
    if (!*row) return fail(count_images_error("Query returned no rows"));
    return count->column_int64(0);
}

Status drop_older_sort_index(Database& db) {
    // sqlite_master keeps the text each index was created with, which is how the index's keys are
    // told here.
    auto stmt = TRY(db.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'images_sort_idx'"));
    bool row = TRY(stmt.step());
    // The text looked for is the end of kCreateSortIndexSql. An index ending in "path COLLATE
    // NOCASE ASC)" lacks it and is dropped; without an index there is nothing to do. The spelling
    // has to stay the same in both places, or a current index would be taken for an older one and
    // dropped.
    if (!row || stmt.column_text(0).find(", path ASC)") != std::string::npos) return {};
    // Lets go of the query first: SQLite refuses to drop an index while a read on the same
    // connection is still open.
    stmt = Statement();
    return db.execute("DROP INDEX images_sort_idx");
}

std::string upsert_images_sql(size_t records) {
    constexpr std::string_view kValues = "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n";
    // Cuts the single upsert at its VALUES line and keeps both ends, so the column list and the
    // conflict rule exist in one place. The line has to occur in kUpsertImageSql exactly as
    // written here, line break included; otherwise find gives npos and both cuts are wrong.
    const size_t values_at = kUpsertImageSql.find(kValues);
    std::string sql(kUpsertImageSql.substr(0, values_at));
    sql += "VALUES ";
    for (size_t i = 0; i < records; ++i) {
        // Record 0 takes ?1 to ?7 and record 2 takes ?15 to ?21, the same numbers upsert_many
        // binds. Seven parameters per record count against SQLite's limit for one statement, which
        // bounds the batch size.
        const size_t first = 7 * i + 1;
        if (i > 0) sql += ", ";
        sql += '(';
        for (size_t k = 0; k < 7; ++k) {
            if (k > 0) sql += ", ";
            sql += '?';
            sql += std::to_string(first + k);
        }
        sql += ')';
    }
    sql += '\n';
    sql += kUpsertImageSql.substr(values_at + kValues.size());
    return sql;
}

Status create_sort_index(Database& db) {
    // IF NOT EXISTS goes by the name alone: an index of this name with older keys would be left as
    // it is, so drop_older_sort_index has to come before this.
    if (auto made = db.execute(kCreateSortIndexSql); !made) return fail(with(kSortIndexError, made.error()));
    return {};
}

Status drop_sort_index(Database& db) { return db.execute(kDropSortIndexSql); }

Result<uint64_t> delete_unstamped_images(Database& db, int64_t stamp, const std::vector<std::string_view>& kept) {
    // Both delete texts take the stamp as ?1. The number of changes is read straight after the
    // run, before another statement on the connection can replace it.
    auto remove_where = [&](std::string_view sql) -> Result<uint64_t> {
        auto remove = TRY(db.prepare(sql));
        Status ran = remove.bind(1, stamp);
        if (ran) ran = remove.run();
        if (!ran) return fail(ran.error());
        return static_cast<uint64_t>(db.changes());
    };
    // With stamp 7, a row stamped 5 goes and a row stamped 7 stays. A NULL in updated_at would
    // make the comparison NULL, and such a row would stay too.
    if (kept.empty()) return remove_where("DELETE FROM images WHERE updated_at != ?1");

    // A table holds a list of any length, where an IN list of parameters would meet SQLite's
    // limit. Being temporary, it is visible to this connection alone.
    if (auto made = db.execute("CREATE TEMP TABLE IF NOT EXISTS scan_kept (path TEXT PRIMARY KEY)"); !made)
        return fail(made.error());
    // The error here is a placeholder that both branches below replace. The result is held in a
    // variable so that the table is dropped on success and on failure alike.
    Result<uint64_t> removed = fail(std::string());
    // Clears paths left by an earlier call whose drop failed; they would otherwise protect rows
    // that are not in this call's list.
    Status listed = db.execute("DELETE FROM temp.scan_kept");
    if (listed) {
        // OR IGNORE lets a path occur twice in kept. The statement lives in this block alone, so
        // it is gone before the table is dropped.
        auto insert = db.prepare("INSERT OR IGNORE INTO temp.scan_kept (path) VALUES (?1)");
        // A failed prepare makes listed false, which keeps the loop below from touching the
        // missing statement.
        if (!insert) listed = fail(insert.error());
        for (size_t i = 0; i < kept.size() && listed; ++i) {
            listed = insert->bind(1, kept[i]);
            if (listed) listed = run_bound(*insert);
        }
    }
    // The delete runs only after the whole list is in the table: with part of it, rows that are
    // meant to stay would be deleted.
    if (listed) {
        removed = remove_where(
            "DELETE FROM images WHERE updated_at != ?1 AND path NOT IN (SELECT path FROM temp.scan_kept)");
    } else {
        removed = fail(listed.error());
    }
    (void)db.execute("DROP TABLE IF EXISTS temp.scan_kept");
    return removed;
}

// ---- reading --------------------------------------------------------------------------------

Result<MediaRecord> media_record_row(const Statement& row) {
    std::string path = TRY(text_column(row, 0));
    std::string type = TRY(text_column(row, 1));
    const uint32_t width = TRY(pixel_column(row, 2));
    const uint32_t height = TRY(pixel_column(row, 3));
    const int64_t modified = TRY(integer_column(row, 4));
    const int64_t size = TRY(integer_column(row, 5));
    return MediaRecord{std::move(path), std::move(type), width, height, modified, size};
}

Result<std::vector<MediaRecord>> read_image_page(Database& db, const std::optional<ImageCursor>& after,
                                                 int64_t rows, const QueryErrors& errors) {
    // The cursor is the last row's sort key, not an offset, so rows added or removed before it do
    // not shift the next page. After time 100 and path b.jpg come c.jpg at time 100 and then the
    // rows of time 99. The WHERE conditions have to follow the ORDER BY key by key, or rows are
    // skipped or repeated.
    auto statement = db.prepare(after ? kNextImagePageSql : kFirstImagePageSql);
    if (!statement) return fail(with(errors.prepare, statement.error()));
    Status bound;
    if (after) {
        bound = statement->bind(1, after->modified);
        if (bound) bound = statement->bind(2, after->path);
        if (bound) bound = statement->bind(3, rows);
    } else {
        // SQLite takes a negative LIMIT as no limit at all.
        bound = statement->bind(1, rows);
    }
    if (!bound) return fail(with(errors.query, bound.error()));
    return collect_records(*statement, errors);
}

Result<std::vector<MediaRecord>> read_random_images(Database& db, int64_t rows, const QueryErrors& errors) {
    // ORDER BY RANDOM() gives each matching row a random key before LIMIT applies, so the work
    // grows with the number of images and not with rows.
    auto statement = db.prepare(kRandomImagesSql);
    if (!statement) return fail(with(errors.prepare, statement.error()));
    if (auto bound = statement->bind(1, rows); !bound) return fail(with(errors.query, bound.error()));
    return collect_records(*statement, errors);
}

Status read_image_stamps(Database& db, const std::function<void(const ImageStamp&)>& on_row) {
    auto query = db.prepare(kSelectImageStampsSql);
    if (!query) return fail("Failed to prepare existing media query: " + query.error());
    // Rows are handed over as they are read. When a later row fails, the earlier ones have already
    // reached on_row, so after an error the caller holds part of the table.
    for (bool first = true;; first = false) {
        auto row = query->step();
        if (!row) {
            return fail((first ? "Failed to query existing media records: " : "Failed to read existing media record: ") +
                        row.error());
        }
        if (!*row) return {};
        sqlite3_stmt* s = query->handle();
        // The types are checked before the views are taken, because SQLite converts a value of
        // another type silently when it is read.
        Status typed = check_column_type(s, 0, SQLITE_INTEGER);
        if (typed) typed = check_column_type(s, 1, SQLITE_TEXT);
        if (typed) typed = check_column_type(s, 2, SQLITE_TEXT);
        if (typed) typed = check_column_type(s, 3, SQLITE_INTEGER);
        if (typed) typed = check_column_type(s, 4, SQLITE_INTEGER);
        if (!typed) return fail("Failed to read existing media record: " + typed.error());
        // Both texts point into SQLite's memory for the current row, which the next step
        // overwrites; a callback that keeps them has to copy them.
        on_row(ImageStamp{query->column_int64(0), column_text_view(s, 1), column_text_view(s, 2),
                          query->column_int64(3), query->column_int64(4)});
    }
}

Result<std::vector<std::string>> read_image_paths(Database& db, const QueryErrors& errors) {
    // The query has no ORDER BY, so the paths come in no promised order. An empty table gives an
    // empty list.
    auto query = db.prepare(kSelectImagePathsSql);
    if (!query) return fail(with(errors.prepare, query.error()));
    std::vector<std::string> paths;
    for (bool first = true;; first = false) {
        auto row = query->step();
        if (!row) return fail(with(first ? errors.query : errors.collect, row.error()));
        if (!*row) return paths;
        paths.push_back(query->column_text(0));
    }
}

// ---- writing --------------------------------------------------------------------------------

Status upsert_image(Database& db, const MediaRecordView& record, int64_t stamp) {
    // Prepares the statement anew for each call; ImageWriter::upsert saves that cost when many
    // rows are written.
    auto statement = db.prepare(kUpsertImageSql);
    if (!statement) return fail(with(kWriteError, statement.error()));
    return upsert_on(*statement, record, stamp);
}

Status ImageWriter::upsert(const MediaRecordView& record, int64_t stamp) {
    auto statement = upsert_.get(db_, kUpsertImageSql);
    if (!statement) return fail(with(kWriteError, statement.error()));
    return upsert_on(**statement, record, stamp);
}

Status ImageWriter::upsert_many(std::span<const MediaRecordView> records, int64_t stamp) {
    const size_t count = records.size();
    KeptStatement once;
    // A built statement fits one count only, so the kept slot is used just for the batch size and
    // other counts use a local slot that ends with the call. With a batch size of 100, 250 records
    // sent as 100, 100 and 50 share one kept statement for the first two calls. At least one
    // record is needed: an empty VALUES list is a syntax error.
    KeptStatement& slot = count == batch_records_ ? upsert_many_ : once;
    auto statement = slot.get_built(db_, [&] { return upsert_images_sql(count); });
    if (!statement) return fail(with(kWriteError, statement.error()));
    Statement& s = **statement;
    Status bound;
    // Stops at the first bind that fails, and the statement is then not run. The records' texts
    // have to outlive the run below, since the statement only points at them.
    for (size_t i = 0; i < count && bound; ++i) bound = bind_record(s, static_cast<int>(7 * i + 1), records[i], stamp);
    Status ran = bound ? run_bound(s) : bound;
    if (!ran) return fail(with(kWriteError, ran.error()));
    return {};
}

Status ImageWriter::stamp_path(std::string_view path, int64_t stamp) {
    // The path is compared as given, without to_display_path, so it has to be in the display form
    // that the upsert stores. A path without a row changes nothing and is no error.
    Statement* statement = TRY(stamp_path_.get(db_, kStampImageSql));
    Status ran = statement->bind(1, stamp);
    if (ran) ran = statement->bind(2, path);
    if (ran) ran = run_bound(*statement);
    return ran;
}

Status ImageWriter::stamp_ids(std::span<const int64_t> ids, int64_t stamp) {
    const size_t count = ids.size();
    KeptStatement once;
    // The same choice as in upsert_many, by the stamp batch size. An empty list changes no row.
    KeptStatement& slot = count == batch_stamps_ ? stamp_ids_ : once;
    Statement& s = *TRY(slot.get_built(db_, [&] { return stamp_images_sql("id", count); }));
    Status bound = s.bind(1, stamp);
    // Parameter numbers start at 2 because the stamp holds ?1.
    for (size_t i = 0; i < count && bound; ++i) bound = s.bind(static_cast<int>(i + 2), ids[i]);
    if (!bound) return bound;
    return run_bound(s);
}

Status ImageWriter::stamp_paths(std::span<const std::string_view> paths, int64_t stamp) {
    const size_t count = paths.size();
    KeptStatement once;
    // Has its own slot beside stamp_ids_, since the two texts differ in their column even for the
    // same count.
    KeptStatement& slot = count == batch_stamps_ ? stamp_paths_ : once;
    Statement& s = *TRY(slot.get_built(db_, [&] { return stamp_images_sql("path", count); }));
    Status bound = s.bind(1, stamp);
    // The paths are not copied, so their memory has to last until run_bound returns.
    for (size_t i = 0; i < count && bound; ++i) bound = s.bind_static(static_cast<int>(i + 2), paths[i]);
    if (!bound) return bound;
    return run_bound(s);
}

Status ImageDeletion::remove(std::string_view path) {
    Statement* statement = TRY(delete_.get(db_, kDeleteImageSql));
    // Takes the path as stored, in display form. The reset after the run happens on failure too,
    // so one failed deletion does not spoil the next.
    Status ran = statement->bind(1, path);
    if (ran) ran = statement->run();
    (void)statement->reset();
    return ran;
}

}  // namespace zelvora::storage
