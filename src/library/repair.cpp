#include "library/repair.h"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "library/media_probe.h"
#include "library/media_type.h"
#include "library/media_walk.h"
#include "library/source_paths.h"
#include "library/window_scripts.h"
#include "platform/system.h"
#include "shared/clock.h"
#include "shared/text.h"
#include "shell/app.h"
#include "shell/window_labels.h"
#include "storage/connection_tuning.h"
#include "storage/images_table.h"
#include "storage/paths.h"

namespace zelvora::library {
namespace {

constexpr std::string_view kReloadScript = "window.location.reload()";
constexpr std::string_view kRecordError = "Failed to update repaired image record: ";

// The records of the repaired files are written in transactions of up to kBatchFiles files or
// kBatchTime, whichever ends first. A commit per statement wrote the same table and index pages
// to the write-ahead log again for every file (about 23 pages of 4 KiB per repaired file), which
// made the repair of small files take ten times as long as `file --mime-type` over them; with
// 256 files a commit the commits still took a third of the job's thread, as the files of one
// batch share few index pages. A listing running meanwhile sees the new names within a quarter
// of a second. A crash loses the records of the open transaction at most; the next scan writes
// them again.
constexpr uint64_t kBatchFiles = 1024;
constexpr auto kBatchTime = std::chrono::milliseconds(250);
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

// What the look at one file found, and did: the parts of the job that need no database, run on
// the workers.
struct Outcome {
    enum class Kind : uint8_t { Kept, Skipped, Rename, Renamed } kind = Kind::Kept;
    std::string_view given;             // the extension it is to receive, when it is to be renamed
    std::string renamed;                // the new path, when renamed
    std::optional<MediaType> type;      // the new record, when the renamed file could be probed
    std::optional<ProbedMedia> probed;
};

// Finds whether a file's name matches its content, and the extension it is to receive when not.
// Changes nothing.
Outcome look_at(const std::string& path) {
    Outcome out;
    if (!is_image_extension(path)) return out;
    auto format = detect_image_format(path);
    auto given = format ? repaired_extension(*format) : std::nullopt;
    if (!given) {
        out.kind = Outcome::Kind::Skipped;
        return out;
    }
    auto extension = path_extension(path);
    if (!extension || extension_matches_format(*extension, *format)) return out;
    out.kind = Outcome::Kind::Rename;
    out.given = *given;
    return out;
}

// Gives a file to be renamed its new name in its own folder.
void give_new_name(const std::string& path, Outcome& out) {
    std::string new_name = replace_last_extension(name_of(path), out.given);
    // Never onto an existing file: the first free numbered name is taken instead.
    auto renamed = storage::move_file_to_free_name(path, parent_of(path), new_name);
    if (!renamed) {
        out.kind = Outcome::Kind::Skipped;
        return;
    }
    out.kind = Outcome::Kind::Renamed;
    out.renamed = std::move(*renamed);
}

// Reads what the record of a renamed file holds, under its new name.
void probe(Outcome& out) {
    out.type = media_type_for_path(out.renamed);
    if (out.type)
        if (auto probed = probe_media_file(out.renamed, *out.type)) out.probed = *probed;
}

// The records of what the workers renamed, written on the job's own thread.
class RecordWriter {
public:
    RecordWriter(storage::Database& db, int64_t stamp)
        : db_(db),
          stamp_(stamp),
          removal_(db, kRecordError, "Failed to update repaired thumbnail record: "),
          writer_(db) {}
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    // What was written stays, also when the job ends with an error.
    ~RecordWriter() { (void)finish(); }

    uint64_t repaired = 0;
    uint64_t skipped = 0;

    Status check_writable() { return removal_.check_writable(); }

    // Fails only when a record deletion or the commit of the records fails, which ends the job.
    Status record(const std::string& path, const Outcome& outcome) {
        if (outcome.kind == Outcome::Kind::Skipped) ++skipped;
        if (outcome.kind != Outcome::Kind::Renamed) return {};
        begin_batch();
        if (auto removed = removal_.remove(path); !removed) return removed;
        // A renamed file that cannot be probed or written has no record.
        if (outcome.type && outcome.probed &&
            write(outcome.renamed, media_type_text(*outcome.type), outcome.probed->dims, outcome.probed->stamp))
            ++repaired;
        else
            ++skipped;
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

    Status write(const std::string& path, std::string_view kind, Dimensions dims, FileStamp stamp) {
        return writer_.upsert({path, kind, dims.width, dims.height, stamp.modified, stamp.size}, stamp_);
    }

    storage::Database& db_;
    int64_t stamp_;
    RecordRemoval removal_;
    storage::ImageWriter writer_;
    std::optional<storage::Transaction> batch_;
    uint64_t batch_files_ = 0;
    std::chrono::steady_clock::time_point batch_start_;
};

// The files are looked at, renamed and probed by a few workers, a chunk of consecutive files
// each, while the job's thread writes the records of the chunks in their order. On one thread the
// renames, header reads and records took turns, which made the repair of small files twice as
// long as `file --mime-type` over them. The workers stay at most kChunksAhead chunks ahead of the
// records, so that a job ended by a failed record leaves few files renamed whose records still
// name the old path (the next scan corrects those).
//
// The renames of one folder are made in the order of the walk, whichever worker makes them: a
// file's new name depends on the names its folder holds at its rename, which the files before it
// change (x.gif holding a PNG becomes x-1.png while x.png is there, and x.png once x.png has been
// renamed away), and the records, written in the walk's order and removed by the old path, must
// meet the names those renames give. So a file is renamed only once every file before it in its
// folder is settled: looked at and left alone, or renamed. Files of other folders never wait for
// each other, and the looks at the content, which need no turn, run ahead of the renames.
class Pipeline {
public:
    static constexpr size_t kChunk = 64;
    static constexpr size_t kChunksAhead = 8;
    // The records are the longest part of the work left on one thread (about 15 us a file, three
    // statements under four indexes), so three workers keep up with them; more only contend for
    // the folder's lock in the renames and for the cores the records need.
    static constexpr unsigned kMaxWorkers = 3;

    Pipeline(const std::vector<std::string>& files, RecordWriter& writer, const RepairWorkers& tuning)
        : files_(files),
          writer_(writer),
          chunk_(tuning.chunk > 0 ? tuning.chunk : kChunk),
          before_rename_(tuning.before_rename),
          outcomes_(files.size()),
          done_(chunks(), false),
          settled_(files.size(), false) {
        const unsigned cores = std::max(2u, platform::usable_cpu_count());
        workers_ = tuning.workers > 0 ? tuning.workers : std::min(cores - 1, kMaxWorkers);
        link_folders();
    }

    Status run() {
        const auto workers = std::min(chunks(), workers_);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
        Status status = write_all();
        stop();
        for (auto& t : threads) t.join();
        return status;
    }

private:
    enum class Check : uint8_t { Unasked, Asked, Passed, Failed };
    static constexpr size_t kNone = SIZE_MAX;

    size_t chunks() const { return (files_.size() + chunk_ - 1) / chunk_; }

    // Links each file to the next file of its folder in the walk, and each folder to its first.
    void link_folders() {
        next_in_folder_.assign(files_.size(), kNone);
        folder_of_.resize(files_.size());
        std::unordered_map<std::string_view, size_t> folders;  // to their last file so far
        std::string_view previous;
        for (size_t i = 0; i < files_.size(); ++i) {
            std::string_view folder = parent_of(files_[i]);
            // The walk lists a folder's files one after another: most files need no search.
            size_t id;
            if (i > 0 && folder == previous) {
                id = folder_of_[i - 1];
            } else {
                auto [at, fresh] = folders.try_emplace(folder, first_unsettled_.size());
                id = at->second;
                if (fresh) {
                    first_unsettled_.push_back(i);
                    last_in_folder_.push_back(kNone);
                }
            }
            if (last_in_folder_[id] != kNone) next_in_folder_[last_in_folder_[id]] = i;
            last_in_folder_[id] = i;
            folder_of_[i] = id;
            previous = folder;
        }
        last_in_folder_.clear();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        turn_.notify_all();
    }

    void work() {
        while (true) {
            size_t chunk;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || next_ >= chunks() || next_ < written_ + kChunksAhead;
                });
                if (stopping_ || next_ >= chunks()) return;
                chunk = next_++;
            }
            const size_t begin = chunk * chunk_, end = std::min(files_.size(), (chunk + 1) * chunk_);
            for (size_t i = begin; i < end; ++i) outcomes_[i] = look_at(files_[i]);
            {
                // The files left alone change no folder.
                std::lock_guard lock(mutex_);
                for (size_t i = begin; i < end; ++i)
                    if (outcomes_[i].kind != Outcome::Kind::Rename) settle(i);
            }
            for (size_t i = begin; i < end; ++i) {
                Outcome& out = outcomes_[i];
                if (out.kind != Outcome::Kind::Rename) continue;
                if (wait_for_turn(i) && writable()) {
                    if (before_rename_) before_rename_(i);
                    give_new_name(files_[i], out);
                } else {
                    out.kind = Outcome::Kind::Kept;
                }
                std::lock_guard lock(mutex_);
                settle(i);
            }
            for (size_t i = begin; i < end; ++i)
                if (outcomes_[i].kind == Outcome::Kind::Renamed) probe(outcomes_[i]);
            {
                std::lock_guard lock(mutex_);
                done_[chunk] = true;
            }
            changed_.notify_all();
        }
    }

    // Marks a file as one that changes its folder no more, and wakes the worker whose file is
    // next in the folder once every file before that one is settled. Under mutex_.
    void settle(size_t i) {
        settled_[i] = true;
        size_t& first = first_unsettled_[folder_of_[i]];
        if (first != i) return;
        while (first != kNone && settled_[first]) first = next_in_folder_[first];
        if (first != kNone && std::find(waiting_.begin(), waiting_.end(), first) != waiting_.end())
            turn_.notify_all();
    }

    // Waits until every file before file `i` in its folder is settled; false when the job stops.
    bool wait_for_turn(size_t i) {
        std::unique_lock lock(mutex_);
        const size_t folder = folder_of_[i];
        if (first_unsettled_[folder] == i) return !stopping_;
        waiting_.push_back(i);
        turn_.wait(lock, [&] { return stopping_ || first_unsettled_[folder] == i; });
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), i));
        return !stopping_;
    }

    // Asks the job's thread, which alone uses the database, whether the records can be written.
    bool writable() {
        std::unique_lock lock(mutex_);
        if (check_ == Check::Unasked) {
            check_ = Check::Asked;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return stopping_ || check_ == Check::Passed || check_ == Check::Failed; });
        return check_ == Check::Passed && !stopping_;
    }

    Status write_all() {
        for (size_t chunk = 0; chunk < chunks(); ++chunk) {
            {
                std::unique_lock lock(mutex_);
                while (!done_[chunk]) {
                    if (check_ == Check::Asked) {
                        lock.unlock();
                        Status checked = writer_.check_writable();
                        lock.lock();
                        check_ = checked ? Check::Passed : Check::Failed;
                        if (!checked) stopping_ = true;
                        changed_.notify_all();
                        if (!checked) {
                            turn_.notify_all();
                            return checked;
                        }
                        continue;
                    }
                    changed_.wait(lock);
                }
            }
            const size_t end = std::min(files_.size(), (chunk + 1) * chunk_);
            for (size_t i = chunk * chunk_; i < end; ++i) {
                Status recorded = writer_.record(files_[i], outcomes_[i]);
                outcomes_[i] = {};
                if (!recorded) return recorded;
            }
            {
                std::lock_guard lock(mutex_);
                ++written_;
            }
            changed_.notify_all();
        }
        return writer_.finish();
    }

    const std::vector<std::string>& files_;
    RecordWriter& writer_;
    const size_t chunk_;
    const std::function<void(size_t)>& before_rename_;
    size_t workers_ = 1;
    std::vector<Outcome> outcomes_;
    // The files of each folder in the walk's order: the next file of a file's folder, and the
    // folder of each file. Fixed before the workers start.
    std::vector<size_t> next_in_folder_;
    std::vector<size_t> folder_of_;
    std::vector<size_t> last_in_folder_;  // used while linking
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable turn_;  // a file's turn to be renamed
    std::vector<bool> done_;  // under mutex_, as are the fields below
    std::vector<bool> settled_;
    std::vector<size_t> first_unsettled_;  // of each folder; kNone once all are settled
    std::vector<size_t> waiting_;          // the files whose workers wait for their turn
    size_t next_ = 0;
    size_t written_ = 0;
    Check check_ = Check::Unasked;
    bool stopping_ = false;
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

Result<RepairSummary> repair_extensions(const std::vector<std::string>& paths, const DatabaseOpener& open,
                                        const RepairWorkers& workers) {
    const std::vector<std::string> roots = normalize_source_paths(paths);
    RepairSummary summary;
    std::vector<std::string> files;
    for (const auto& root : roots) collect_media_files(root, files, summary.skipped);

    auto db = TRY(open());
    // The commits of the records go without a flush to disk: with the flush, the repair of small
    // files spent most of its time waiting for the disk (one fdatasync per commit). The
    // write-ahead log keeps the commits whole across a crash of the program; a crash of the
    // machine may lose the last records, which the next scan writes again.
    (void)storage::flush_at_checkpoints(db);
    RecordWriter writer(db, now_unix_nanos());
    if (auto ran = Pipeline(files, writer, workers).run(); !ran) return fail(ran.error());
    summary.repaired = writer.repaired;
    summary.skipped += writer.skipped;

    summary.total = TRY(storage::count_images(db));
    return summary;
}

Result<RepairSummary> run_extension_repair(shell::App& app, const std::vector<std::string>& paths) {
    auto summary = repair_extensions(paths, [&app] { return storage::open_database(app); });
    if (!summary) return summary;
    reload_list_windows(app);
    return summary;
}

}  // namespace zelvora::library
