/*
 * Collects the scan's results in two buffers, row indexes to stamp and records to write, and sends
 * a buffer as one statement when it fills. When that statement fails but the transaction survives,
 * the files are sent again one by one, so a bad file costs only itself. Both paths mark rows in
 * `stamped_` or `kept_`, which `stale_rows` and `kept_paths` read afterwards; their answers are
 * complete only after a last `flush`, since `take` leaves a part-filled buffer waiting.
 */
#include "library/scan_batch_writer.h"

#include "storage/connection_tuning.h"
#include "storage/images_table.h"

namespace zelvora::library {

ScanBatchWriter::ScanBatchWriter(storage::Database& db, int64_t stamp, const ExistingRows& existing,
                                 std::optional<int64_t> version_before)
    : db_(db),
      stamp_(stamp),
      existing_(existing),
      version_before_(version_before),
      stamped_(existing.size()),
      kept_(existing.size()),
      writer_(db, kWriteBatch, kTouchBatch) {
    // `clear` leaves a vector's capacity in place, so these buffers do not grow again between
    // batches.
    touches_.reserve(kTouchBatch);
    writes_.reserve(kWriteBatch);
}

bool ScanBatchWriter::take(Inspected&& batch) {
    failed += batch.failed;
    for (size_t row : batch.unchanged) {
        touches_.push_back(row);
        if (touches_.size() == kTouchBatch && !flush_touches()) return false;
    }
    for (auto& record : batch.records) {
        writes_.push_back(std::move(record));
        if (writes_.size() == kWriteBatch && !flush_writes()) return false;
    }
    return true;
}

// With 10 existing rows, 7 of them stamped and 1 kept, the answer is 2. While the ids are unknown
// or untrusted another connection may have added rows, so there is no answer.
std::optional<uint64_t> ScanBatchWriter::stale_rows() const {
    if (ids_ != Ids::Trusted) return std::nullopt;
    uint64_t stale = 0;
    for (size_t row = 0; row < stamped_.size(); ++row) stale += !stamped_[row] && !kept_[row];
    return stale;
}

std::vector<std::string_view> ScanBatchWriter::kept_paths() const {
    std::vector<std::string_view> out;
    for (size_t row = 0; row < kept_.size(); ++row)
        if (kept_[row]) out.push_back(existing_.path(row));
    return out;
}

bool ScanBatchWriter::count_failure(std::string error, bool locked, size_t row) {
    ++failed;
    if (locked || db_.autocommit()) {
        fatal = std::move(error);
        return false;
    }
    if (row != ExistingRows::npos) kept_[row] = true;
    return true;
}

// Decided once, and not before the write lock is held: from then on no other connection can
// commit, so an equal data version stays equal. A missing version on either side counts as
// untrusted.
void ScanBatchWriter::settle_ids() {
    if (ids_ != Ids::Unknown || !db_.holds_write_lock()) return;
    auto now = storage::data_version(db_);
    ids_ = version_before_ && now && *now == *version_before_ ? Ids::Trusted : Ids::Untrusted;
}

bool ScanBatchWriter::flush_touches() {
    if (touches_.empty()) return true;
    Status ran = touch_many(ids_ == Ids::Trusted);
    // Taken before `settle_ids`, which may query the database itself and so replace the outcome
    // that `met_lock` reports.
    const bool locked = !ran && met_lock();
    settle_ids();
    if (ran) {
        for (size_t row : touches_) stamped_[row] = true;
        indexed += touches_.size();
        touches_.clear();
        return true;
    }
    if (locked || db_.autocommit()) return count_failure("Failed to touch image record: " + ran.error(), locked);
    // The failed statement changed nothing, so no row of the batch is stamped yet and each can be
    // tried again without being counted twice.
    for (size_t row : touches_) {
        Status one = touch_one(row);
        if (one) {
            stamped_[row] = true;
            ++indexed;
        } else if (!count_failure("Failed to touch image record: " + one.error(), met_lock(), row)) {
            return false;
        }
    }
    touches_.clear();
    return true;
}

Status ScanBatchWriter::touch_many(bool by_id) {
    if (by_id) {
        touch_ids_.clear();
        for (size_t row : touches_) touch_ids_.push_back(existing_[row].id);
        return writer_.stamp_ids(touch_ids_, stamp_);
    }
    touch_paths_.clear();
    for (size_t row : touches_) touch_paths_.push_back(existing_.path(row));
    return writer_.stamp_paths(touch_paths_, stamp_);
}

Status ScanBatchWriter::touch_one(size_t row) { return writer_.stamp_path(existing_.path(row), stamp_); }

bool ScanBatchWriter::flush_writes() {
    if (writes_.empty()) return true;
    // A lone record goes through the single-row statement. If that fails, a retry would only
    // repeat it, so below a batch of one is counted as failed at once.
    Status ran = writes_.size() == 1 ? write_one(writes_.front()) : write_many();
    const bool locked = !ran && met_lock();
    settle_ids();
    if (ran) {
        for (const auto& record : writes_) note_written(record);
        indexed += writes_.size();
        writes_.clear();
        return defer_sort_index();
    }
    if (locked || db_.autocommit() || writes_.size() == 1) {
        const size_t row = writes_.front().row;
        writes_.clear();
        return count_failure(ran.error(), locked, row);
    }
    for (const auto& record : writes_) {
        Status one = write_one(record);
        if (one) {
            note_written(record);
            ++indexed;
        } else if (!count_failure(one.error(), met_lock(), record.row)) {
            return false;
        }
    }
    writes_.clear();
    return true;
}

void ScanBatchWriter::note_written(const FileRecord& record) {
    if (record.row != ExistingRows::npos) {
        stamped_[record.row] = true;
    } else {
        ++new_rows_;
    }
}

bool ScanBatchWriter::defer_sort_index() {
    // With 1000 existing rows the drop comes after the batch that brings the new rows to 1001 or
    // more; with an empty table, after the first batch that succeeds as a whole.
    if (sort_index_dropped_ || sort_index_kept_ || new_rows_ <= existing_.size()) return true;
    Status dropped = storage::drop_sort_index(db_);
    if (!dropped) {
        // A failed drop is not tried again. As long as the transaction is alive the scan goes on
        // with the index in place, slower but complete.
        sort_index_kept_ = true;
        if (!db_.autocommit()) return true;
        fatal = "Failed to write image record: " + dropped.error();
        return false;
    }
    sort_index_dropped_ = true;
    (void)storage::keep_temporary_data_in_files(db_);
    return true;
}

namespace {

storage::MediaRecordView row_of(const FileRecord& record) {
    return {record.key, media_type_text(record.kind), record.dims.width, record.dims.height, record.stamp.modified,
            record.stamp.size};
}

}  // namespace

Status ScanBatchWriter::write_one(const FileRecord& record) { return writer_.upsert(row_of(record), stamp_); }

Status ScanBatchWriter::write_many() {
    write_rows_.clear();
    for (const FileRecord& record : writes_) write_rows_.push_back(row_of(record));
    return writer_.upsert_many(write_rows_, stamp_);
}

}  // namespace zelvora::library
