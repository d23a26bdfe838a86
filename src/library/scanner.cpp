#include "library/scanner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <latch>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>

#include "library/media.h"
#include "library/source_paths.h"
#include "library/window_scripts.h"
#include "shared/bounded_queue.h"
#include "shared/clock.h"
#include "shell/app.h"
#include "storage/db.h"
#include "storage/paths.h"

namespace zelvora::library {
namespace {

constexpr std::string_view kReloadScript = "window.dispatchEvent(new CustomEvent('zelvora:reload'))";
constexpr const char* kReloadedLabels[] = {"zelvora", "carousel", "desktop_background"};

constexpr std::string_view kTouchSql = "UPDATE images SET updated_at = ?1 WHERE path = ?2";

// The rows of `images` as they were before the scan, read once: path, kind, stamp and row id.
// The paths lie in one buffer and are found through an open-addressing table built once all rows
// are in, so that reading, looking up and letting go of a large library cost a few allocations,
// not one a row.
class ExistingRows {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    struct Row {
        int64_t id = 0;
        int64_t modified = 0;
        int64_t size = 0;
        size_t path_at = 0;
        size_t path_size = 0;
        // The stored media type: "image", "video", or some other text that matches no file.
        enum class Kind : uint8_t { Image, Video, Other } kind = Kind::Other;
    };

    size_t size() const { return rows_.size(); }
    const Row& operator[](size_t index) const { return rows_[index]; }

    std::string_view path(size_t index) const {
        return std::string_view(paths_).substr(rows_[index].path_at, rows_[index].path_size);
    }

    // Rows are added first; `index` then makes them findable.
    void add(int64_t id, std::string_view path, std::string_view media_type, int64_t modified, int64_t size) {
        rows_.push_back(Row{id, modified, size, paths_.size(), path.size(), kind_of(media_type)});
        paths_.append(path);
    }

    // Makes the rows findable by path. Of two rows with the same path, the later one is found,
    // as a map filled in the query's order would hold it.
    void index() {
        if (rows_.size() >= std::numeric_limits<uint32_t>::max() / 2) throw std::length_error("too many media records");
        size_t capacity = 1024;
        while (capacity < 2 * rows_.size()) capacity *= 2;
        slots_.assign(capacity, 0);
        const size_t mask = capacity - 1;
        for (size_t i = 0; i < rows_.size(); ++i) {
            const size_t hash = hash_of(path(i));
            const uint64_t tag = tag_of(hash);
            size_t at = hash & mask;
            while (slots_[at] != 0 && !(slots_[at] >> 32 == tag && path(index_in(slots_[at])) == path(i)))
                at = (at + 1) & mask;
            slots_[at] = tag << 32 | (static_cast<uint64_t>(i) + 1);
        }
    }

    // The index of the row with exactly this path, or npos.
    size_t find(std::string_view path) const {
        if (slots_.empty()) return npos;
        const size_t hash = hash_of(path);
        const uint64_t tag = tag_of(hash);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const uint64_t slot = slots_[at];
            if (slot == 0) return npos;
            if (slot >> 32 == tag && this->path(index_in(slot)) == path) return index_in(slot);
        }
    }

    // Whether the row holds this kind, time and size: the file is unchanged.
    bool matches(size_t index, MediaType kind, const FileStamp& stamp) const {
        const Row& row = rows_[index];
        const Row::Kind wanted = kind == MediaType::Image ? Row::Kind::Image : Row::Kind::Video;
        return row.kind == wanted && row.modified == stamp.modified && row.size == stamp.size;
    }

private:
    // A slot holds the upper half of the path's hash and the row's index + 1; 0 is a free slot.
    static size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }
    static uint64_t tag_of(size_t hash) { return static_cast<uint64_t>(hash) >> 32; }
    static size_t index_in(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFFu) - 1; }

    static Row::Kind kind_of(std::string_view text) {
        if (text == media_type_text(MediaType::Image)) return Row::Kind::Image;
        if (text == media_type_text(MediaType::Video)) return Row::Kind::Video;
        return Row::Kind::Other;
    }

    std::vector<Row> rows_;
    std::string paths_;
    std::vector<uint64_t> slots_;
};

Status check_column(sqlite3_stmt* stmt, int index, int type, const char* name) {
    int actual = sqlite3_column_type(stmt, index);
    if (actual == type) return {};
    static const char* const kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return fail(std::string("Invalid column type ") + kTypeNames[actual] + " at index: " +
                std::to_string(index) + ", name: " + name);
}

std::string_view column_view(sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    if (!text) return {};
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
}

// The existing rows, with the id of each row, so that an unchanged row can be stamped by its id.
Result<ExistingRows> read_existing_rows(storage::Database& db) {
    auto query = db.prepare("SELECT id, path, media_type, modified, size FROM images");
    if (!query) return fail("Failed to prepare existing media query: " + query.error());
    ExistingRows rows;
    for (bool first = true;; first = false) {
        auto row = query->step();
        if (!row) {
            return fail((first ? "Failed to query existing media records: "
                               : "Failed to read existing media record: ") +
                        row.error());
        }
        if (!*row) break;
        sqlite3_stmt* s = query->handle();
        Status typed = check_column(s, 0, SQLITE_INTEGER, "id");
        if (typed) typed = check_column(s, 1, SQLITE_TEXT, "path");
        if (typed) typed = check_column(s, 2, SQLITE_TEXT, "media_type");
        if (typed) typed = check_column(s, 3, SQLITE_INTEGER, "modified");
        if (typed) typed = check_column(s, 4, SQLITE_INTEGER, "size");
        if (!typed) return fail("Failed to read existing media record: " + typed.error());
        rows.add(sqlite3_column_int64(s, 0), column_view(s, 1), column_view(s, 2), sqlite3_column_int64(s, 3),
                 sqlite3_column_int64(s, 4));
    }
    rows.index();
    return rows;
}

// The number that changes when another connection commits to the database; nothing when it
// cannot be read.
std::optional<int64_t> data_version(storage::Database& db) {
    auto query = db.prepare("PRAGMA data_version");
    if (!query) return std::nullopt;
    auto row = query->step();
    if (!row || !*row) return std::nullopt;
    return query->column_int64(0);
}

// A new or changed media file, probed: what its record is written from.
struct FileRecord {
    std::string key;  // the display form of the path, the row's key
    MediaType kind = MediaType::Image;
    size_t row = ExistingRows::npos;  // the existing row of the key, if any
    FileStamp stamp;
    Dimensions dims;
};

// The file-system half of the per-file steps of a batch of files.
struct Inspected {
    std::vector<size_t> unchanged;    // existing rows whose file is unchanged
    std::vector<FileRecord> records;  // new and changed files
    uint64_t failed = 0;              // files whose attributes or dimensions could not be read
};

// "UPDATE images SET updated_at = ?1 WHERE <column> IN (?2, ..., ?n+1)".
std::string touch_many_sql(std::string_view column, size_t count) {
    std::string sql = "UPDATE images SET updated_at = ?1 WHERE ";
    sql += column;
    sql += " IN (";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) sql += ", ";
        sql += '?';
        sql += std::to_string(i + 2);
    }
    sql += ')';
    return sql;
}

// The text must outlive the step it is bound for.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    return sqlite3_bind_text64(stmt, index, text.data() ? text.data() : "", text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
}

// Steps a statement whose parameters are bound, then makes it ready for the next binding.
Status run_bound(storage::Statement& statement) {
    Status ran = statement.run();
    (void)statement.reset();
    return ran;
}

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
class FileStep {
public:
    static constexpr size_t kTouchBatch = kScanStampsPerStatement;
    static constexpr size_t kWriteBatch = kScanRecordsPerStatement;

    FileStep(storage::Database& db, int64_t stamp, const ExistingRows& existing,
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

    uint64_t indexed = 0;
    uint64_t failed = 0;
    // Set when a failed statement took the transaction with it, or met a lock of another
    // connection that outlasted the busy time-out.
    std::optional<std::string> fatal;

    // False when the scan has to stop.
    bool take(Inspected&& batch) {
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

    // Sends what is still waiting. False when the scan has to stop.
    bool flush() { return flush_touches() && flush_writes(); }

    // Whether the listing's sort index was dropped for this scan's writes: it has to be made
    // again before the commit.
    bool sort_index_dropped() const { return sort_index_dropped_; }

    // The number of rows that the stale-row delete will remove, when it is known: the ids were
    // trusted, so no other connection added rows, and the stale rows are the existing rows that
    // were neither stamped nor rewritten.
    std::optional<uint64_t> stale_rows() const {
        if (ids_ != Ids::Trusted) return std::nullopt;
        uint64_t stale = 0;
        for (size_t row = 0; row < stamped_.size(); ++row) stale += !stamped_[row] && !kept_[row];
        return stale;
    }

    // The paths of existing rows whose file is there but whose record could not be written: the
    // rows stay as they were, and the stale-row delete spares them.
    std::vector<std::string_view> kept_paths() const {
        std::vector<std::string_view> out;
        for (size_t row = 0; row < kept_.size(); ++row)
            if (kept_[row]) out.push_back(existing_.path(row));
        return out;
    }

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
    bool count_failure(std::string error, bool locked, size_t row = ExistingRows::npos) {
        ++failed;
        if (locked || db_.autocommit()) {
            fatal = std::move(error);
            return false;
        }
        if (row != ExistingRows::npos) kept_[row] = true;
        return true;
    }

    // Whether the last statement failed on a lock held by another connection.
    bool met_lock() const {
        const int code = db_.extended_error_code() & 0xff;
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    }

    // After a statement ran: once the scan holds the write lock, decide whether the ids hold.
    void settle_ids() {
        if (ids_ != Ids::Unknown || sqlite3_txn_state(db_.handle(), "main") != SQLITE_TXN_WRITE) return;
        auto now = data_version(db_);
        ids_ = version_before_ && now && *now == *version_before_ ? Ids::Trusted : Ids::Untrusted;
    }

    Result<storage::Statement*> prepared(std::optional<storage::Statement>& slot, std::string_view sql) {
        if (!slot) {
            auto statement = db_.prepare(sql);
            if (!statement) return fail(statement.error());
            slot.emplace(std::move(*statement));
        }
        return &*slot;
    }

    // The same for a statement whose text is built: the text is made only when it is prepared.
    template <class MakeSql>
    Result<storage::Statement*> prepared_from(std::optional<storage::Statement>& slot, MakeSql make_sql) {
        if (slot) return &*slot;
        return prepared(slot, make_sql());
    }

    bool flush_touches() {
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

    // One UPDATE for the waiting touches.
    Status touch_many(bool by_id) {
        const size_t count = touches_.size();
        std::optional<storage::Statement> once;
        auto& slot = count < kTouchBatch ? once : by_id ? touch_ids_ : touch_paths_;
        auto statement = prepared_from(slot, [&] { return touch_many_sql(by_id ? "id" : "path", count); });
        if (!statement) return fail(statement.error());
        sqlite3_stmt* s = (*statement)->handle();
        int rc = sqlite3_bind_int64(s, 1, stamp_);
        for (size_t i = 0; i < count && rc == SQLITE_OK; ++i) {
            const int index = static_cast<int>(i + 2);
            rc = by_id ? sqlite3_bind_int64(s, index, existing_[touches_[i]].id)
                       : bind_text(s, index, existing_.path(touches_[i]));
        }
        if (rc != SQLITE_OK) return fail(db_.error_message());
        return run_bound(**statement);
    }

    // The single-file touch, by path.
    Status touch_one(size_t row) {
        auto statement = prepared(touch_, kTouchSql);
        if (!statement) return fail(statement.error());
        Status ran = (*statement)->bind(1, stamp_);
        if (ran) ran = (*statement)->bind(2, existing_.path(row));
        if (ran) ran = run_bound(**statement);
        return ran;
    }

    bool flush_writes() {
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

    void note_written(const FileRecord& record) {
        if (record.row != ExistingRows::npos) {
            stamped_[record.row] = true;
        } else {
            ++new_rows_;
        }
    }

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
    bool defer_sort_index() {
        if (sort_index_dropped_ || sort_index_kept_ || new_rows_ <= existing_.size()) return true;
        Status dropped = db_.execute("DROP INDEX IF EXISTS images_sort_idx");
        if (!dropped) {
            sort_index_kept_ = true;
            if (!db_.autocommit()) return true;
            fatal = "Failed to write image record: " + dropped.error();
            return false;
        }
        sort_index_dropped_ = true;
        (void)db_.execute("PRAGMA temp_store = FILE");
        return true;
    }

    Status write_one(const FileRecord& record) {
        auto statement = prepared(upsert_, kUpsertMediaRecordSql);
        if (!statement) return fail("Failed to write image record: " + statement.error());
        return upsert_media_record(**statement, record.key, media_type_text(record.kind), record.dims.width,
                                   record.dims.height, record.stamp.modified, record.stamp.size, stamp_);
    }

    // One multi-row upsert for the waiting records.
    Status write_many() {
        const size_t count = writes_.size();
        std::optional<storage::Statement> once;
        auto& slot = count < kWriteBatch ? once : upsert_many_;
        auto statement = prepared_from(slot, [&] { return upsert_media_records_sql(count); });
        if (!statement) return fail("Failed to write image record: " + statement.error());
        sqlite3_stmt* s = (*statement)->handle();
        int rc = SQLITE_OK;
        for (size_t i = 0; i < count && rc == SQLITE_OK; ++i) {
            const FileRecord& r = writes_[i];
            const int at = static_cast<int>(7 * i);
            rc = bind_text(s, at + 1, r.key);
            if (rc == SQLITE_OK) rc = bind_text(s, at + 2, media_type_text(r.kind));
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, at + 3, r.dims.width);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, at + 4, r.dims.height);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, at + 5, r.stamp.modified);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, at + 6, r.stamp.size);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, at + 7, stamp_);
        }
        Status ran = rc == SQLITE_OK ? run_bound(**statement) : fail(db_.error_message());
        if (!ran) return fail("Failed to write image record: " + ran.error());
        return {};
    }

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
    std::optional<storage::Statement> touch_, touch_ids_, touch_paths_, upsert_, upsert_many_;
};

// The walk and the file-system half of the per-file steps, on threads of their own: a walker,
// and a few inspectors that read each file's attributes, look its row up and probe it when it is
// new or changed. The statements stay on the scan's thread, which takes the results.
//
// The walk starts at once; the attributes are read while the scan reads the existing rows, and
// the lookups wait until `look_up_in` hands the rows over. Once the rows are there, a file that
// has no row is opened first and its attributes are taken from the open file, which saves a
// lookup of its path; a file with a row has its attributes read by path, and is opened only when
// it changed.
class FilePipeline {
public:
    explicit FilePipeline(const std::vector<std::string>& folders) : folders_(folders) {
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        const size_t inspectors = std::clamp<size_t>(hardware / 2, 1, 4);
        running_ = inspectors;
        try {
            walker_ = std::thread([this] { walk(); });
            for (size_t i = 0; i < inspectors; ++i) inspectors_.emplace_back([this] { inspect(); });
        } catch (...) {
            // A thread that could not be started: the ones that run are stopped. The last
            // inspector closes the results, so the ones that never started count as done.
            if (!walker_.joinable()) jobs_.close();
            if ((running_ -= inspectors - inspectors_.size()) == 0) results_.close();
            stop_and_join();
            throw;
        }
    }

    ~FilePipeline() { stop_and_join(); }

    FilePipeline(const FilePipeline&) = delete;
    FilePipeline& operator=(const FilePipeline&) = delete;

    // Lets the inspectors look the files up in `rows`, which must stay until `drain` returns.
    void look_up_in(const ExistingRows& rows) { open_gate(&rows); }

    // Hands each batch of results to `take` until the walk is done or `take` answers false, waits
    // for the threads, and rethrows an exception that ended one of them. Gives the walk's skip count.
    uint64_t drain(const std::function<bool(Inspected&&)>& take) {
        // Every batch is taken off the queue, also after a stop, so that no stage waits forever.
        try {
            while (auto batch = results_.pop()) {
                if (!stop_ && !take(std::move(*batch))) stop_ = true;
            }
        } catch (...) {
            stop_and_join();
            throw;
        }
        join();
        if (error_) std::rethrow_exception(error_);
        return walk_skipped_;
    }

private:
    struct Job {
        std::string path;
        MediaType kind;
    };
    // A file before its row is looked up, with its attributes when they were read already.
    struct Found {
        std::string path;
        MediaType kind;
        std::optional<FileStamp> stamp;
        std::string key;
        bool attributes_read = false;
    };
    // Files travel in batches, so that the stages meet once per batch rather than once per file.
    static constexpr size_t kBatch = 256;
    // Batches an inspector reads ahead while the existing rows are not there yet.
    static constexpr size_t kAheadBatches = 64;

    void keep_error() {
        std::lock_guard lock(error_mutex_);
        if (!error_) error_ = std::current_exception();
        stop_ = true;
    }

    void open_gate(const ExistingRows* rows) {
        std::call_once(gate_opened_, [&] {
            rows_ = rows;
            gate_.count_down();
        });
    }

    void walk() {
        try {
            std::vector<Job> batch;
            batch.reserve(kBatch);
            for (const auto& folder : folders_) {
                if (stop_) break;
                walk_media_files(
                    folder,
                    [&](const std::string& path, MediaType kind) {
                        if (stop_) return false;
                        batch.push_back(Job{path, kind});
                        if (batch.size() == kBatch) {
                            jobs_.push(std::move(batch));
                            batch = {};
                            batch.reserve(kBatch);
                        }
                        return true;
                    },
                    walk_skipped_);
            }
            if (!batch.empty()) jobs_.push(std::move(batch));
        } catch (...) {
            keep_error();
        }
        jobs_.close();
    }

    static std::vector<Found> read_attributes(std::vector<Job>&& jobs) {
        std::vector<Found> found;
        found.reserve(jobs.size());
        for (auto& job : jobs) {
            Found f{std::move(job.path), job.kind, std::nullopt, {}, true};
            if (auto stamp = read_file_stamp(f.path)) {
                f.stamp = *stamp;
                f.key = storage::to_display_path(f.path);
            }
            found.push_back(std::move(f));
        }
        return found;
    }

    // The files of a batch as they come from the walk, their attributes not read yet.
    static std::vector<Found> not_read(std::vector<Job>&& jobs) {
        std::vector<Found> found;
        found.reserve(jobs.size());
        for (auto& job : jobs) {
            std::string key = storage::to_display_path(job.path);
            found.push_back(Found{std::move(job.path), job.kind, std::nullopt, std::move(key), false});
        }
        return found;
    }

    static Inspected look_up(const ExistingRows& rows, std::vector<Found>&& found) {
        Inspected out;
        for (auto& f : found) {
            if (f.attributes_read && !f.stamp) {
                ++out.failed;
                continue;
            }
            const size_t row = rows.find(f.key);
            if (!f.attributes_read) {
                if (row == ExistingRows::npos) {
                    // A file without a row: one open gives its attributes and its header.
                    auto probed = probe_media_file(f.path, f.kind);
                    if (!probed) {
                        ++out.failed;
                        continue;
                    }
                    out.records.push_back(FileRecord{std::move(f.key), f.kind, row, probed->stamp, probed->dims});
                    continue;
                }
                auto stamp = read_file_stamp(f.path);
                if (!stamp) {
                    ++out.failed;
                    continue;
                }
                f.stamp = *stamp;
            }
            if (row != ExistingRows::npos && rows.matches(row, f.kind, *f.stamp)) {
                out.unchanged.push_back(row);
                continue;
            }
            auto dims = read_media_dimensions(f.path, f.kind);
            if (!dims) {
                ++out.failed;
                continue;
            }
            out.records.push_back(FileRecord{std::move(f.key), f.kind, row, *f.stamp, *dims});
        }
        return out;
    }

    void inspect() {
        try {
            std::vector<std::vector<Found>> ahead;
            const ExistingRows* rows = nullptr;
            bool known = false;
            auto settle = [&](std::vector<Found>&& found) {
                if (rows && !stop_) results_.push(look_up(*rows, std::move(found)));
            };
            auto wait_for_rows = [&] {
                gate_.wait();
                rows = rows_;
                known = true;
                for (auto& found : ahead) settle(std::move(found));
                ahead.clear();
            };
            while (auto jobs = jobs_.pop()) {
                if (stop_) continue;
                if (!known) {
                    if (!gate_.try_wait() && ahead.size() < kAheadBatches) {
                        ahead.push_back(read_attributes(std::move(*jobs)));
                        continue;
                    }
                    wait_for_rows();
                }
                settle(not_read(std::move(*jobs)));
            }
            if (!known) wait_for_rows();
        } catch (...) {
            keep_error();
            while (jobs_.pop()) {
            }
        }
        if (--running_ == 0) results_.close();
    }

    void join() {
        if (walker_.joinable()) walker_.join();
        for (auto& t : inspectors_)
            if (t.joinable()) t.join();
    }

    void stop_and_join() {
        stop_ = true;
        open_gate(nullptr);
        while (results_.pop()) {
        }
        // The walker's last batches, when no inspector is left to take them (none could start).
        while (jobs_.pop()) {
        }
        join();
    }

    const std::vector<std::string>& folders_;
    BoundedQueue<std::vector<Job>> jobs_{16};
    BoundedQueue<Inspected> results_{16};
    std::atomic<bool> stop_{false};
    std::atomic<size_t> running_{0};
    std::latch gate_{1};
    std::once_flag gate_opened_;
    const ExistingRows* rows_ = nullptr;
    std::mutex error_mutex_;
    std::exception_ptr error_;
    uint64_t walk_skipped_ = 0;
    std::thread walker_;
    std::vector<std::thread> inspectors_;
};

// Deletes the rows the scan neither stamped nor wrote, except the rows of `kept`, which are listed
// in a temporary table for the statement. Gives the number of rows deleted.
Result<uint64_t> remove_stale_rows(storage::Database& db, int64_t stamp, const std::vector<std::string_view>& kept) {
    auto remove_where = [&](std::string_view sql) -> Result<uint64_t> {
        auto remove = db.prepare(sql);
        if (!remove) return fail(remove.error());
        Status ran = remove->bind(1, stamp);
        if (ran) ran = remove->run();
        if (!ran) return fail(ran.error());
        return static_cast<uint64_t>(db.changes());
    };
    if (kept.empty()) return remove_where("DELETE FROM images WHERE updated_at != ?1");

    if (auto made = db.execute("CREATE TEMP TABLE IF NOT EXISTS scan_kept (path TEXT PRIMARY KEY)"); !made)
        return fail(made.error());
    Result<uint64_t> removed = fail(std::string());
    Status listed = db.execute("DELETE FROM temp.scan_kept");
    if (listed) {
        auto insert = db.prepare("INSERT OR IGNORE INTO temp.scan_kept (path) VALUES (?1)");
        if (!insert) listed = fail(insert.error());
        for (size_t i = 0; i < kept.size() && listed; ++i) {
            listed = insert->bind(1, kept[i]);
            if (listed) listed = run_bound(*insert);
        }
    }
    if (listed) {
        removed = remove_where(
            "DELETE FROM images WHERE updated_at != ?1 AND path NOT IN (SELECT path FROM temp.scan_kept)");
    } else {
        removed = fail(listed.error());
    }
    (void)db.execute("DROP TABLE IF EXISTS temp.scan_kept");
    return removed;
}

// Everything after the walk, inside the transaction: the stale rows and the orphan thumbnail
// records are deleted, the rows counted and the transaction committed. `known_stale` is
// the number of stale rows when the per-file steps know it; when it is 0 the delete would remove
// nothing, and the table is not read for it. `make_sort_index`: the per-file steps dropped the
// listing's sort index, which is made again after the deletes.
Result<ScanSummary> finish_scan(storage::Database& db, int64_t stamp, std::optional<uint64_t> known_stale,
                                const std::vector<std::string_view>& kept, bool make_sort_index,
                                ScanSummary summary) {
    if (known_stale != uint64_t{0}) {
        auto removed = remove_stale_rows(db, stamp, kept);
        if (!removed) return fail("Failed to remove stale images: " + removed.error());
        summary.removed = *removed;
    }
    if (auto ran = db.execute(storage::kDeleteOrphanThumbnailsSql); !ran)
        return fail("Failed to remove stale thumbnail records: " + ran.error());
    if (make_sort_index) {
        // The index build's sort holds runs of the page cache's size; a smaller cache then keeps
        // the build's memory down and does not make it slower.
        (void)db.execute("PRAGMA cache_size = -" + std::to_string(kScanIndexBuildCacheKiB));
        if (auto made = db.execute(storage::kCreateSortIndexSql); !made)
            return fail(std::string(storage::kSortIndexError) + made.error());
    }
    auto total = storage::count_images(db);
    if (!total) return fail(total.error());
    summary.total = *total;
    if (auto ran = db.execute("COMMIT"); !ran) return fail(commit_scan_results_error(ran.error()));
    return summary;
}

}  // namespace

std::string commit_scan_results_error(const std::string& cause) {
    return "Failed to commit scan results: " + cause;
}

Result<ScanSummary> scan_folders(storage::Database& db, const std::vector<std::string>& folders) {
    (void)db.execute("PRAGMA cache_size = -" + std::to_string(kScanCacheKiB));
    // The statement journals and sorts of the scan's one long transaction stay in memory: in a
    // file they wrote many times the database's size to disk for a first scan. (A scan that drops
    // the sort index goes back to files for the index build; see FileStep::defer_sort_index.)
    (void)db.execute("PRAGMA temp_store = MEMORY");
    // Read before the rows, so that a commit of another connection in between shows.
    const auto version = data_version(db);
    FilePipeline files(folders);
    auto existing = read_existing_rows(db);
    if (!existing) return fail(existing.error());
    const int64_t stamp = now_unix_nanos();
    if (auto ran = db.execute("BEGIN DEFERRED"); !ran)
        return fail("Failed to start scan transaction: " + ran.error());

    ScanSummary summary;
    FileStep step(db, stamp, *existing, version);
    uint64_t walk_skipped = 0;
    try {
        files.look_up_in(*existing);
        walk_skipped = files.drain([&](Inspected&& batch) { return step.take(std::move(batch)); });
        if (!step.fatal) (void)step.flush();
    } catch (...) {
        if (!db.autocommit()) (void)db.execute("ROLLBACK");
        throw;
    }
    if (step.fatal) {
        if (!db.autocommit()) (void)db.execute("ROLLBACK");
        return fail(*step.fatal);
    }
    summary.indexed = step.indexed;
    summary.skipped = walk_skipped + step.failed;

    auto finished = finish_scan(db, stamp, step.stale_rows(), step.kept_paths(), step.sort_index_dropped(), summary);
    if (!finished && !db.autocommit()) (void)db.execute("ROLLBACK");
    // Copy the scan's pages from the write-ahead log into the database now, while other
    // connections go on reading, and empty the log. Otherwise the last connection to close does
    // it with the database locked, and that may be a listing that happened to be open: it then
    // answers only after the copy, the flush and the removal of a log as large as the scan's
    // changes.
    if (finished) (void)db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    return finished;
}

Result<ScanSummary> run_library_scan(shell::App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> folders = normalize_source_paths(paths);
    auto db = storage::open_database(app);
    if (!db) return fail(db.error());
    auto summary = scan_folders(*db, folders);
    if (!summary) return summary;
    notify_library_reload(app);
    return summary;
}

void notify_library_reload(shell::App& app) {
    run_script_in_windows(app, {std::begin(kReloadedLabels), std::end(kReloadedLabels)}, std::string(kReloadScript));
}

}  // namespace zelvora::library
