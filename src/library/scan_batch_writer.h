// The database half of a scan's per-file steps: the statements that stamp unchanged rows and
// write new and changed records, sent in batches on the scan's connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/existing_rows.h"
#include "library/media_type.h"
#include "library/scanner.h"
#include "shared/result.h"
#include "storage/db.h"
#include "storage/images_table.h"

namespace zelvora::library {

// The database half of the per-file steps, on the scan's connection.
//
// The statements of many files go to the database together: the stamps of unchanged rows in one
// UPDATE, new and changed records in one multi-row upsert. A statement that fails changes
// nothing, and its files are then handled one by one with the single-file statements, so that
// each file counts as indexed or skipped as it would on its own. The statements are prepared once
// and kept for the scan.
//
// Unchanged rows are stamped by their row id, which saves the search of the path index, once it
// is certain that the ids read before the transaction still name the same rows: the scan holds
// the write lock, and no other connection has committed since the rows were read. Until then, and
// for good when another connection had committed, they are stamped by path.
class ScanBatchWriter {
public:
    static constexpr size_t kTouchBatch = kScanStampsPerStatement;
    static constexpr size_t kWriteBatch = kScanRecordsPerStatement;

    ScanBatchWriter(storage::Database& db, int64_t stamp, const ExistingRows& existing,
                    std::optional<int64_t> version_before);

    uint64_t indexed = 0;
    uint64_t failed = 0;
    // Set when a failed statement took the transaction with it, or met a lock of another
    // connection that outlasted the busy time-out.
    std::optional<std::string> fatal;

    // False when the scan has to stop.
    bool take(Inspected&& batch);

    // Sends what is still waiting. False when the scan has to stop.
    bool flush() { return flush_touches() && flush_writes(); }

    // Whether the listing's sort index was dropped for this scan's writes: it has to be made
    // again before the commit.
    bool sort_index_dropped() const { return sort_index_dropped_; }

    // The number of rows that the stale-row delete will remove, when it is known: the ids were
    // trusted, so no other connection added rows, and the stale rows are the existing rows that
    // were neither stamped nor rewritten.
    std::optional<uint64_t> stale_rows() const;

    // The paths of existing rows whose file is there but whose record could not be written: the
    // rows stay as they were, and the stale-row delete spares them.
    std::vector<std::string_view> kept_paths() const;

private:
    enum class Ids { Unknown, Trusted, Untrusted };

    // A statement of the scan's transaction failed. SQLite ends the whole transaction by itself
    // on some failures (a full disk, an I/O error, no memory); statements after that would commit
    // one by one, and the stale-row delete would remove every row whose stamp was lost. So the
    // scan stops there with the failure. False then.
    //
    // A statement that met another connection's lock has waited the whole busy time-out; every
    // further statement would wait as long again, so the scan stops there too. `locked` is
    // `met_lock()` taken right after the failed statement.
    //
    // Otherwise the file counts as skipped, and its row, when it has one, is kept.
    bool count_failure(std::string error, bool locked, size_t row = ExistingRows::npos);

    // Whether the last statement failed on a lock held by another connection.
    bool met_lock() const {
        return db_.met_lock();
    }

    // After a statement ran: once the scan holds the write lock, decide whether the ids hold.
    void settle_ids();

    bool flush_touches();

    // One UPDATE for the waiting touches.
    Status touch_many(bool by_id);

    // The single-file touch, by path.
    Status touch_one(size_t row);

    bool flush_writes();

    void note_written(const FileRecord& record);

    // Once the scan has written more new rows than the table held before it (a first scan, or a
    // folder larger than the library added), its other rows go in without the listing's sort
    // index, which is made again in one sorted pass before the commit: the walk's order is not
    // the index's, so every row would go to a leaf of its own, and the index of a large library
    // does not fit in the page cache. Other connections go on reading the last committed state
    // with its index; a scan that fails or is killed takes the drop back with the rest of its
    // transaction. A write statement has run, so the scan holds the write lock and the drop meets
    // no other connection's lock.
    //
    // The sort of the index build then spills to temporary files of the page cache's size
    // instead of holding the whole index in memory; the statements that follow change a few pages
    // each, so their statement journals stay small in a file too. False when the scan has to stop.
    bool defer_sort_index();

    Status write_one(const FileRecord& record);

    // One multi-row upsert for the waiting records.
    Status write_many();

    storage::Database& db_;
    int64_t stamp_;
    const ExistingRows& existing_;
    std::optional<int64_t> version_before_;
    Ids ids_ = Ids::Unknown;
    uint64_t new_rows_ = 0;  // rows written for paths that had none
    bool sort_index_dropped_ = false;
    bool sort_index_kept_ = false;  // the drop failed; the index stays
    std::vector<bool> stamped_;  // by existing row: stamped or rewritten by this scan
    std::vector<bool> kept_;     // by existing row: its file's statement failed; the row stays
    std::vector<size_t> touches_;
    std::vector<FileRecord> writes_;
    storage::ImageWriter writer_;
    // The ids or paths of the waiting touches, and the rows of the waiting writes, as the
    // statements take them.
    std::vector<int64_t> touch_ids_;
    std::vector<std::string_view> touch_paths_;
    std::vector<storage::MediaRecordView> write_rows_;
};

}  // namespace zelvora::library
