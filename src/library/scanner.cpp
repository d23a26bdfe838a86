#include "library/scanner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <sqlite3.h>

#include "library/media.h"
#include "library/source_paths.h"
#include "shell/app.h"
#include "storage/db.h"
#include "storage/paths.h"

namespace zelvora::library {
namespace {

constexpr std::string_view kReloadScript = "window.dispatchEvent(new CustomEvent('zelvora:reload'))";
constexpr const char* kReloadedLabels[] = {"zelvora", "carousel", "desktop_background"};

constexpr std::string_view kDeleteOrphanThumbnails =
    "DELETE FROM image_thumbnails\n"
    "WHERE NOT EXISTS (\n"
    "SELECT 1 FROM images WHERE images.path = image_thumbnails.image_path\n"
    ")";

struct ExistingRow {
    std::string media_type;
    int64_t modified = 0;
    int64_t size = 0;
};

using ExistingRows = std::unordered_map<std::string, ExistingRow>;

Status check_column(sqlite3_stmt* stmt, int index, int type, const char* name) {
    int actual = sqlite3_column_type(stmt, index);
    if (actual == type) return {};
    static const char* const kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return fail(std::string("Invalid column type ") + kTypeNames[actual] + " at index: " +
                std::to_string(index) + ", name: " + name);
}

Result<ExistingRows> read_existing_rows(storage::Database& db) {
    auto query = db.prepare("SELECT path, media_type, modified, size FROM images");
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
        Status typed = check_column(s, 0, SQLITE_TEXT, "path");
        if (typed) typed = check_column(s, 1, SQLITE_TEXT, "media_type");
        if (typed) typed = check_column(s, 2, SQLITE_INTEGER, "modified");
        if (typed) typed = check_column(s, 3, SQLITE_INTEGER, "size");
        if (!typed) return fail("Failed to read existing media record: " + typed.error());
        rows.insert_or_assign(query->column_text(0),
                              ExistingRow{query->column_text(1), query->column_int64(2), query->column_int64(3)});
    }
    return rows;
}

// What the file system says of one media file, found without the database: steps 1 to 4 of the
// per-file step and the probe of step 5. Safe to run on any thread.
struct FileFacts {
    std::string path;
    MediaType kind = MediaType::Image;
    std::string key;  // the display form, the row's key
    bool failed = false;
    bool unchanged = false;
    FileStamp stamp;
    Dimensions dims;
};

FileFacts inspect_file(const ExistingRows& existing, std::string path, MediaType kind) {
    FileFacts facts;
    facts.kind = kind;
    auto stamp = read_file_stamp(path);
    if (!stamp) {
        facts.failed = true;
        facts.path = std::move(path);
        return facts;
    }
    facts.stamp = *stamp;
    facts.key = storage::to_display_path(path);
    auto it = existing.find(facts.key);
    facts.unchanged = it != existing.end() && it->second.media_type == media_type_text(kind) &&
                      it->second.modified == stamp->modified && it->second.size == stamp->size;
    if (!facts.unchanged) {
        auto dims = read_media_dimensions(path, kind);
        if (dims) {
            facts.dims = *dims;
        } else {
            facts.failed = true;
        }
    }
    facts.path = std::move(path);
    return facts;
}

// The database half of the per-file step, on the scan's connection; the statements are prepared
// on first use and kept for the scan.
class FileStep {
public:
    FileStep(storage::Database& db, int64_t stamp) : db_(db), stamp_(stamp) {}

    uint64_t indexed = 0;
    uint64_t failed = 0;
    // Set when a failed statement took the transaction with it.
    std::optional<std::string> fatal;

    // False when the scan has to stop.
    bool apply(const FileFacts& facts) {
        if (facts.failed) return skip();
        Status done = facts.unchanged ? touch(facts.key)
                                      : write(facts.path, media_type_text(facts.kind), facts.dims, facts.stamp);
        if (!done) return database_failure(done.error());
        ++indexed;
        return true;
    }

private:
    bool skip() {
        ++failed;
        return true;
    }

    // A statement of the scan's transaction failed. SQLite ends the whole transaction by itself
    // on some failures (a full disk, an I/O error, no memory); statements after that would commit
    // one by one, and the stale-row delete would remove every row whose stamp was lost. So the
    // scan stops there with the failure.
    bool database_failure(std::string error) {
        ++failed;
        if (db_.autocommit()) {
            fatal = std::move(error);
            return false;
        }
        return true;
    }

    Status touch(const std::string& key) {
        if (!touch_) {
            auto prepared = db_.prepare("UPDATE images SET updated_at = ?1 WHERE path = ?2");
            if (!prepared) return fail("Failed to touch image record: " + prepared.error());
            touch_.emplace(std::move(*prepared));
        }
        Status ran = touch_->bind(1, stamp_);
        if (ran) ran = touch_->bind(2, key);
        if (ran) ran = touch_->run();
        (void)touch_->reset();
        if (!ran) return fail("Failed to touch image record: " + ran.error());
        return {};
    }

    Status write(const std::string& path, std::string_view kind, Dimensions dims, FileStamp stamp) {
        if (!upsert_) {
            auto prepared = db_.prepare(kUpsertMediaRecordSql);
            if (!prepared) return fail("Failed to write image record: " + prepared.error());
            upsert_.emplace(std::move(*prepared));
        }
        return upsert_media_record(*upsert_, path, kind, dims.width, dims.height, stamp.modified,
                                   stamp.size, stamp_);
    }

    storage::Database& db_;
    int64_t stamp_;
    std::optional<storage::Statement> touch_;
    std::optional<storage::Statement> upsert_;
};

// A bounded queue between the stages of the walk.
template <class T>
class Channel {
public:
    explicit Channel(size_t capacity) : capacity_(capacity) {}

    void push(T value) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return items_.size() < capacity_; });
        items_.push_back(std::move(value));
        not_empty_.notify_one();
    }
    // Nothing once the channel is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return value;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_empty_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable not_full_, not_empty_;
    std::deque<T> items_;
    size_t capacity_;
    bool closed_ = false;
};

// The walk and the per-file steps. The walk and the file-system half of each step (attributes,
// probe) run on threads of their own, so that they overlap the statements, which all run here on
// the scan's connection. Gives the walk's skip count.
uint64_t walk_and_apply(const std::vector<std::string>& folders, const ExistingRows& existing,
                        FileStep& step) {
    struct Job {
        std::string path;
        MediaType kind;
    };
    // Files travel in batches, so that the stages meet once per batch rather than once per file.
    constexpr size_t kBatch = 256;
    using Jobs = std::vector<Job>;
    using Results = std::vector<FileFacts>;
    Channel<Jobs> jobs(16);
    Channel<Results> results(16);
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    auto keep_error = [&] {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        stop = true;
    };

    uint64_t walk_skipped = 0;
    std::thread walker([&] {
        try {
            Jobs batch;
            batch.reserve(kBatch);
            for (const auto& folder : folders) {
                if (stop) break;
                walk_media_files(
                    folder,
                    [&](const std::string& path, MediaType kind) {
                        if (stop) return false;
                        batch.push_back(Job{path, kind});
                        if (batch.size() == kBatch) {
                            jobs.push(std::move(batch));
                            batch = Jobs();
                            batch.reserve(kBatch);
                        }
                        return true;
                    },
                    walk_skipped);
            }
            if (!batch.empty()) jobs.push(std::move(batch));
        } catch (...) {
            keep_error();
        }
        jobs.close();
    });

    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const size_t probes = std::clamp<size_t>(hardware / 2, 1, 4);
    std::atomic<size_t> running{probes};
    std::vector<std::thread> inspectors;
    for (size_t i = 0; i < probes; ++i) {
        inspectors.emplace_back([&] {
            try {
                while (auto batch = jobs.pop()) {
                    if (stop) continue;
                    Results facts;
                    facts.reserve(batch->size());
                    for (auto& job : *batch) facts.push_back(inspect_file(existing, std::move(job.path), job.kind));
                    results.push(std::move(facts));
                }
            } catch (...) {
                keep_error();
                while (jobs.pop()) {
                }
            }
            if (--running == 0) results.close();
        });
    }

    // Every batch is taken off the channel, also after a stop, so that no stage waits forever.
    while (auto batch = results.pop()) {
        for (const auto& facts : *batch) {
            if (stop) break;
            if (!step.apply(facts)) stop = true;
        }
    }
    walker.join();
    for (auto& t : inspectors) t.join();
    if (error) std::rethrow_exception(error);
    return walk_skipped;
}

// Steps 8 to 11 of a scan: everything after the walk, inside the transaction.
Result<ScanSummary> finish_scan(storage::Database& db, int64_t stamp, ScanSummary summary) {
    {
        auto remove = db.prepare("DELETE FROM images WHERE updated_at != ?1");
        if (!remove) return fail("Failed to remove stale images: " + remove.error());
        Status ran = remove->bind(1, stamp);
        if (ran) ran = remove->run();
        if (!ran) return fail("Failed to remove stale images: " + ran.error());
        summary.removed = static_cast<uint64_t>(db.changes());
    }
    if (auto ran = db.execute(kDeleteOrphanThumbnails); !ran)
        return fail("Failed to remove stale thumbnail records: " + ran.error());
    {
        auto count = db.prepare("SELECT COUNT(*) FROM images");
        if (!count) return fail(count_images_error(count.error()));
        auto row = count->step();
        if (!row) return fail(count_images_error(row.error()));
        if (!*row) return fail(count_images_error("Query returned no rows"));
        summary.total = count->column_int64(0);
    }
    if (auto ran = db.execute("COMMIT"); !ran) return fail(commit_scan_results_error(ran.error()));
    return summary;
}

}  // namespace

std::string count_images_error(const std::string& cause) { return "Failed to count images: " + cause; }

std::string commit_scan_results_error(const std::string& cause) {
    return "Failed to commit scan results: " + cause;
}

int64_t now_unix_nanos() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec);
    if (seconds > (kMax - ts.tv_nsec) / 1000000000) return kMax;
    return seconds * 1000000000 + ts.tv_nsec;
}

Result<ScanSummary> scan_folders(storage::Database& db, const std::vector<std::string>& folders) {
    auto existing = read_existing_rows(db);
    if (!existing) return fail(existing.error());
    const int64_t stamp = now_unix_nanos();
    if (auto ran = db.execute("BEGIN DEFERRED"); !ran)
        return fail("Failed to start scan transaction: " + ran.error());

    ScanSummary summary;
    FileStep step(db, stamp);
    uint64_t walk_skipped = 0;
    try {
        walk_skipped = walk_and_apply(folders, *existing, step);
    } catch (...) {
        if (!db.autocommit()) (void)db.execute("ROLLBACK");
        throw;
    }
    if (step.fatal) return fail(*step.fatal);
    summary.indexed = step.indexed;
    summary.skipped = walk_skipped + step.failed;

    auto finished = finish_scan(db, stamp, summary);
    if (!finished && !db.autocommit()) (void)db.execute("ROLLBACK");
    // Copy the scan's pages from the write-ahead log into the database now, while other
    // connections go on reading. Otherwise the last connection to close copies them all with the
    // database locked, and a listing that opens meanwhile waits for it.
    if (finished) (void)db.execute("PRAGMA wal_checkpoint(PASSIVE)");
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

void run_script_in_windows(shell::App& app, std::vector<std::string> labels, std::string script) {
    auto job = [&app, labels = std::move(labels), script = std::move(script)] {
        for (const auto& label : labels) {
            if (auto window = app.get_window(label)) (void)window->eval(script);
        }
    };
    if (app.on_main_thread()) {
        job();
    } else {
        (void)app.post_to_main(std::move(job));
    }
}

void notify_library_reload(shell::App& app) {
    run_script_in_windows(app, {std::begin(kReloadedLabels), std::end(kReloadedLabels)}, std::string(kReloadScript));
}

}  // namespace zelvora::library
