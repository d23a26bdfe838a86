#include "library/scanner.h"

#include <exception>
#include <optional>

#include "library/existing_rows.h"
#include "library/scan_batch_writer.h"
#include "library/scan_pipeline.h"
#include "library/source_paths.h"
#include "library/window_scripts.h"
#include "shared/clock.h"
#include "shell/app.h"
#include "shell/window_labels.h"
#include "storage/connection_tuning.h"
#include "storage/db.h"
#include "storage/images_table.h"
#include "storage/paths.h"
#include "storage/thumbnails_table.h"

namespace zelvora::library {
namespace {

// The page cache while a scan makes the listing's sort index again, shared among the sort's
// threads.
constexpr int kScanIndexBuildCacheKiB = 16384;

constexpr std::string_view kReloadScript = "window.dispatchEvent(new CustomEvent('zelvora:reload'))";
constexpr std::string_view kReloadedLabels[] = {shell::kZelvoraLabel, shell::kCarouselLabel,
                                                shell::kDesktopBackgroundLabel};

// Everything after the walk, inside the transaction: the stale rows and the orphan thumbnail
// records are deleted, the rows counted and the transaction committed. `known_stale` is
// the number of stale rows when the per-file steps know it; when it is 0 the delete would remove
// nothing, and the table is not read for it. `make_sort_index`: the per-file steps dropped the
// listing's sort index, which is made again after the deletes.
Result<ScanSummary> finish_scan(storage::Database& db, storage::Transaction& transaction, int64_t stamp,
                                std::optional<uint64_t> known_stale,
                                const std::vector<std::string_view>& kept, bool make_sort_index,
                                ScanSummary summary) {
    if (known_stale != uint64_t{0}) {
        auto removed = storage::delete_unstamped_images(db, stamp, kept);
        if (!removed) return fail("Failed to remove stale images: " + removed.error());
        summary.removed = *removed;
    }
    if (auto ran = storage::delete_orphan_thumbnails(db); !ran)
        return fail("Failed to remove stale thumbnail records: " + ran.error());
    if (make_sort_index) {
        // The walk's threads are done by now, so the build's sort may take the other CPUs.
        TRY(make_sort_index_again(db));
    }
    summary.total = TRY(storage::count_images(db));
    if (auto ran = transaction.commit(); !ran) return fail(commit_scan_results_error(ran.error()));
    return summary;
}

}  // namespace

Status make_sort_index_again(storage::Database& db) {
    // Each of the sort's threads holds runs of the page cache's size; a smaller cache, shared out
    // among them, keeps the build's memory down and does not make it slower.
    const unsigned helpers = scan_index_build_threads(usable_cpu_count());
    (void)storage::set_page_cache_kib(db, kScanIndexBuildCacheKiB / int(helpers + 1));
    (void)storage::set_sort_threads(db, helpers);
    Status made = storage::create_sort_index(db);
    (void)storage::set_sort_threads(db, 0);
    return made;
}

std::string commit_scan_results_error(const std::string& cause) {
    return "Failed to commit scan results: " + cause;
}

Result<ScanSummary> scan_folders(storage::Database& db, const std::vector<std::string>& folders) {
    (void)storage::set_page_cache_kib(db, kScanCacheKiB);
    // The statement journals and sorts of the scan's one long transaction stay in memory: in a
    // file they wrote many times the database's size to disk for a first scan. (A scan that drops
    // the sort index goes back to files for the index build; see
    // ScanBatchWriter::defer_sort_index.)
    (void)storage::keep_temporary_data_in_memory(db);
    // Read before the rows, so that a commit of another connection in between shows.
    const auto version = storage::data_version(db);
    ScanPipeline files(folders);
    auto existing = TRY(read_existing_rows(db));
    const int64_t stamp = now_unix_nanos();
    auto transaction = storage::Transaction::begin_deferred(db);
    if (!transaction) return fail("Failed to start scan transaction: " + transaction.error());

    ScanSummary summary;
    ScanBatchWriter step(db, stamp, existing, version);
    uint64_t walk_skipped = 0;
    try {
        files.look_up_in(existing);
        walk_skipped = files.drain([&](Inspected&& batch) { return step.take(std::move(batch)); });
        if (!step.fatal) (void)step.flush();
    } catch (...) {
        transaction->rollback();
        throw;
    }
    if (step.fatal) {
        transaction->rollback();
        return fail(*step.fatal);
    }
    summary.indexed = step.indexed;
    summary.skipped = walk_skipped + step.failed;

    auto finished = finish_scan(db, *transaction, stamp, step.stale_rows(), step.kept_paths(),
                                step.sort_index_dropped(), summary);
    if (!finished) transaction->rollback();
    // Copy the scan's pages from the write-ahead log into the database now, while other
    // connections go on reading, and empty the log. Otherwise the last connection to close does
    // it with the database locked, and that may be a listing that happened to be open: it then
    // answers only after the copy, the flush and the removal of a log as large as the scan's
    // changes.
    if (finished) (void)storage::checkpoint_and_truncate_log(db);
    return finished;
}

Result<ScanSummary> run_library_scan(shell::App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> folders = normalize_source_paths(paths);
    storage::Database db = TRY(storage::open_database(app));
    auto summary = scan_folders(db, folders);
    if (!summary) return summary;
    notify_library_reload(app);
    return summary;
}

void notify_library_reload(shell::App& app) {
    run_script_in_windows(app, {std::begin(kReloadedLabels), std::end(kReloadedLabels)}, std::string(kReloadScript));
}

}  // namespace zelvora::library
