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
      kept_(existing.size()) {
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

void ScanBatchWriter::settle_ids() {
    if (ids_ != Ids::Unknown || !db_.holds_write_lock()) return;
    auto now = storage::data_version(db_);
    ids_ = version_before_ && now && *now == *version_before_ ? Ids::Trusted : Ids::Untrusted;
}

Result<storage::Statement*> ScanBatchWriter::prepared(std::optional<storage::Statement>& slot, std::string_view sql) {
    if (!slot) {
        auto statement = db_.prepare(sql);
        if (!statement) return fail(statement.error());
        slot.emplace(std::move(*statement));
    }
    return &*slot;
}

template <class MakeSql>
Result<storage::Statement*> ScanBatchWriter::prepared_from(std::optional<storage::Statement>& slot, MakeSql make_sql) {
    if (slot) return &*slot;
    return prepared(slot, make_sql());
}

bool ScanBatchWriter::flush_touches() {
    if (touches_.empty()) return true;
    Status ran = touch_many(ids_ == Ids::Trusted);
    const bool locked = !ran && met_lock();
    settle_ids();
    if (ran) {
        for (size_t row : touches_) stamped_[row] = true;
        indexed += touches_.size();
        touches_.clear();
        return true;
    }
    if (locked || db_.autocommit()) return count_failure("Failed to touch image record: " + ran.error(), locked);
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
    const size_t count = touches_.size();
    std::optional<storage::Statement> once;
    auto& slot = count < kTouchBatch ? once : by_id ? touch_ids_ : touch_paths_;
    auto statement = prepared_from(slot, [&] { return storage::touch_images_sql(by_id ? "id" : "path", count); });
    if (!statement) return fail(statement.error());
    storage::Statement& s = **statement;
    Status bound = s.bind(1, stamp_);
    for (size_t i = 0; i < count && bound; ++i) {
        const int index = static_cast<int>(i + 2);
        bound = by_id ? s.bind(index, existing_[touches_[i]].id)
                      : s.bind_static(index, existing_.path(touches_[i]));
    }
    if (!bound) return bound;
    return storage::run_bound(s);
}

Status ScanBatchWriter::touch_one(size_t row) {
    auto statement = prepared(touch_, storage::kTouchImageSql);
    if (!statement) return fail(statement.error());
    Status ran = (*statement)->bind(1, stamp_);
    if (ran) ran = (*statement)->bind(2, existing_.path(row));
    if (ran) ran = storage::run_bound(**statement);
    return ran;
}

bool ScanBatchWriter::flush_writes() {
    if (writes_.empty()) return true;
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
    if (sort_index_dropped_ || sort_index_kept_ || new_rows_ <= existing_.size()) return true;
    Status dropped = db_.execute(storage::kDropSortIndexSql);
    if (!dropped) {
        sort_index_kept_ = true;
        if (!db_.autocommit()) return true;
        fatal = "Failed to write image record: " + dropped.error();
        return false;
    }
    sort_index_dropped_ = true;
    (void)storage::keep_temporary_data_in_files(db_);
    return true;
}

Status ScanBatchWriter::write_one(const FileRecord& record) {
    auto statement = prepared(upsert_, storage::kUpsertImageSql);
    if (!statement) return fail("Failed to write image record: " + statement.error());
    return upsert_media_record(**statement, record.key, media_type_text(record.kind), record.dims.width,
                               record.dims.height, record.stamp.modified, record.stamp.size, stamp_);
}

Status ScanBatchWriter::write_many() {
    const size_t count = writes_.size();
    std::optional<storage::Statement> once;
    auto& slot = count < kWriteBatch ? once : upsert_many_;
    auto statement = prepared_from(slot, [&] { return storage::upsert_images_sql(count); });
    if (!statement) return fail("Failed to write image record: " + statement.error());
    storage::Statement& s = **statement;
    Status bound;
    for (size_t i = 0; i < count && bound; ++i) {
        const FileRecord& r = writes_[i];
        const int at = static_cast<int>(7 * i);
        bound = s.bind_static(at + 1, r.key);
        if (bound) bound = s.bind_static(at + 2, media_type_text(r.kind));
        if (bound) bound = s.bind(at + 3, int64_t{r.dims.width});
        if (bound) bound = s.bind(at + 4, int64_t{r.dims.height});
        if (bound) bound = s.bind(at + 5, r.stamp.modified);
        if (bound) bound = s.bind(at + 6, r.stamp.size);
        if (bound) bound = s.bind(at + 7, stamp_);
    }
    Status ran = bound ? storage::run_bound(s) : bound;
    if (!ran) return fail("Failed to write image record: " + ran.error());
    return {};
}

}  // namespace zelvora::library
