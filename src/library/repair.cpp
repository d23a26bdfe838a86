#include "library/repair.h"

#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "library/source_paths.h"
#include "library/window_scripts.h"
#include "shared/clock.h"
#include "shared/text.h"
#include "shell/app.h"
#include "shell/window_labels.h"
#include "storage/connection_tuning.h"
#include "storage/paths.h"

namespace zelvora::library {
namespace {

constexpr std::string_view kReloadScript = "window.location.reload()";
constexpr std::string_view kRecordError = "Failed to update repaired image record: ";

// The records of the repaired files are written in transactions of up to kBatchFiles files or
// kBatchTime, whichever ends first. A commit per statement wrote the same table and index pages
// to the write-ahead log again for every file (about 23 pages of 4 KiB per repaired file), which
// made the repair of small files take ten times as long as `file --mime-type` over them; a
// listing running meanwhile still sees the new names within a fraction of a second. A crash
// loses the records of the open transaction at most; the next scan writes them again.
constexpr uint64_t kBatchFiles = 256;
constexpr auto kBatchTime = std::chrono::milliseconds(100);
constexpr std::string_view kReloadedLabels[] = {shell::kZelvoraLabel, shell::kCarouselLabel};

// The folder part of a path from the walk (which always joins a folder and a name).
std::string_view parent_of(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Hands the reload to the grid and carousel windows that are open; looked up and run on the main
// thread, not waited for, failures ignored.
void reload_list_windows(shell::App& app) {
    run_script_in_windows(app, {std::begin(kReloadedLabels), std::end(kReloadedLabels)}, std::string(kReloadScript));
}

// The per-file step for a file whose name no longer matches its content, with the statements it
// needs prepared on first use: files that keep their name cost no database work.
class Repairer {
public:
    Repairer(storage::Database& db, int64_t stamp)
        : db_(db),
          stamp_(stamp),
          removal_(db, kRecordError, "Failed to update repaired thumbnail record: ") {}
    Repairer(const Repairer&) = delete;
    Repairer& operator=(const Repairer&) = delete;
    // What was written stays, also when the job ends with an error.
    ~Repairer() { (void)finish(); }

    uint64_t repaired = 0;
    uint64_t skipped = 0;

    // Fails only when a record deletion or the commit of the records fails, which ends the job.
    Status handle(const std::string& path) {
        if (!is_image_extension(path)) return {};
        auto format = detect_image_format(path);
        auto given = format ? repaired_extension(*format) : std::nullopt;
        if (!given) {
            ++skipped;
            return {};
        }
        auto extension = path_extension(path);
        if (!extension || extension_matches_format(*extension, *format)) return {};

        if (auto writable = removal_.check_writable(); !writable) return writable;
        std::string new_name = replace_last_extension(name_of(path), *given);
        // Never onto an existing file: the first free numbered name is taken instead.
        auto renamed = storage::move_file_to_free_name(path, parent_of(path), new_name);
        if (!renamed) {
            ++skipped;
            return {};
        }
        begin_batch();
        if (auto removed = removal_.remove(path); !removed) return removed;
        probe_and_write(*renamed);
        return after_file();
    }

    // Commits the open transaction, if any.
    Status finish() {
        if (!batch_) return {};
        // A failed statement may have undone the transaction: its records are gone.
        if (db_.autocommit()) {
            batch_.reset();
            return fail(std::string(kRecordError) + db_.error_message());
        }
        auto committed = batch_->commit();
        batch_.reset();
        if (!committed) return fail(std::string(kRecordError) + committed.error());
        return {};
    }

private:
    // Opens a transaction for the next records. Without one (the write lock was not had), the
    // statements commit on their own and report what stands in their way.
    void begin_batch() {
        if (batch_ || !db_.autocommit()) return;
        auto begun = storage::Transaction::begin(db_);
        if (!begun) return;
        batch_.emplace(std::move(*begun));
        batch_files_ = 0;
        batch_start_ = std::chrono::steady_clock::now();
    }

    Status after_file() {
        if (!batch_) return {};
        if (++batch_files_ < kBatchFiles && std::chrono::steady_clock::now() - batch_start_ < kBatchTime &&
            !db_.autocommit())
            return {};
        return finish();
    }

    // The new record of a renamed file; a file that cannot be probed or written is skipped.
    void probe_and_write(const std::string& renamed) {
        auto kind = media_type_for_path(renamed);
        if (!kind) {
            ++skipped;
            return;
        }
        auto dims = read_media_dimensions(renamed, *kind);
        if (!dims) {
            ++skipped;
            return;
        }
        auto stamp = read_file_stamp(renamed);
        if (!stamp) {
            ++skipped;
            return;
        }
        if (!write(renamed, media_type_text(*kind), *dims, *stamp)) {
            ++skipped;
            return;
        }
        ++repaired;
    }

    Status write(const std::string& path, std::string_view kind, Dimensions dims, FileStamp stamp) {
        if (!upsert_) {
            auto prepared = db_.prepare(kUpsertMediaRecordSql);
            if (!prepared) return fail(prepared.error());
            upsert_.emplace(std::move(*prepared));
        }
        return upsert_media_record(*upsert_, path, kind, dims.width, dims.height, stamp.modified, stamp.size,
                                   stamp_);
    }

    storage::Database& db_;
    int64_t stamp_;
    RecordRemoval removal_;
    std::optional<storage::Statement> upsert_;
    std::optional<storage::Transaction> batch_;
    uint64_t batch_files_ = 0;
    std::chrono::steady_clock::time_point batch_start_;
};

}  // namespace

std::optional<std::string_view> repaired_extension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "png";
        case ImageFormat::Jpeg: return "jpeg";
        case ImageFormat::Gif: return "gif";
        case ImageFormat::WebP: return "webp";
        case ImageFormat::Tiff: return "tiff";
        case ImageFormat::Bmp: return "bmp";
        default: return std::nullopt;
    }
}

bool extension_matches_format(std::string_view extension, ImageFormat format) {
    std::string lowered = ascii_lower(extension);
    switch (format) {
        case ImageFormat::Png: return lowered == "png";
        case ImageFormat::Jpeg: return lowered == "jpg" || lowered == "jpeg";
        case ImageFormat::Gif: return lowered == "gif";
        case ImageFormat::WebP: return lowered == "webp";
        case ImageFormat::Tiff: return lowered == "tif" || lowered == "tiff";
        case ImageFormat::Bmp: return lowered == "bmp";
        default: return false;
    }
}

std::string replace_last_extension(std::string_view file_name, std::string_view extension) {
    size_t dot = file_name.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    std::string out(stem);
    out += '.';
    out += extension;
    return out;
}

Result<RepairSummary> repair_extensions(const std::vector<std::string>& paths, const DatabaseOpener& open) {
    const std::vector<std::string> roots = normalize_source_paths(paths);
    RepairSummary summary;
    std::vector<std::string> files;
    for (const auto& root : roots) collect_media_files(root, files, summary.skipped);

    auto db = open();
    if (!db) return fail(db.error());
    // The commits of the records go without a flush to disk: with the flush, the repair of small
    // files spent most of its time waiting for the disk (one fdatasync per commit). The
    // write-ahead log keeps the commits whole across a crash of the program; a crash of the
    // machine may lose the last records, which the next scan writes again.
    (void)storage::flush_at_checkpoints(*db);
    Repairer repairer(*db, now_unix_nanos());
    for (const auto& file : files) {
        if (auto handled = repairer.handle(file); !handled) return fail(handled.error());
    }
    if (auto finished = repairer.finish(); !finished) return fail(finished.error());
    summary.repaired = repairer.repaired;
    summary.skipped += repairer.skipped;

    auto total = storage::count_images(*db);
    if (!total) return fail(total.error());
    summary.total = *total;
    return summary;
}

Result<RepairSummary> run_extension_repair(shell::App& app, const std::vector<std::string>& paths) {
    auto summary = repair_extensions(paths, [&app] { return storage::open_database(app); });
    if (!summary) return summary;
    reload_list_windows(app);
    return summary;
}

}  // namespace zelvora::library
