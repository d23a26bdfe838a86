#include "library/duplicates.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "library/duplicate_grouping.h"
#include "library/duplicate_moves.h"
#include "library/media_walk.h"
#include "library/source_paths.h"
#include "storage/connection_tuning.h"
#include "storage/images_table.h"
#include "storage/paths.h"
#include "storage/served_folders.h"
#include "storage/thumbnails_table.h"

namespace zelvora::library {

Status RecordRemoval::remove(const std::string& path) {
    if (auto ran = images_.remove(path); !ran) return fail(std::string(images_error_) + ran.error());
    if (auto ran = thumbnails_.remove(path); !ran) return fail(std::string(thumbnails_error_) + ran.error());
    return {};
}

Status RecordRemoval::check_writable() {
    if (writable_) return {};
    if (auto writable = storage::check_writable(db_); !writable) return fail(std::string(images_error_) + writable.error());
    writable_ = true;
    return {};
}

Result<DedupeSummary> detect_duplicates(const std::vector<std::string>& paths,
                                        const std::string& destination_path,
                                        const DatabaseOpener& open, DedupeReadCounts* io, size_t threads,
                                        const std::function<void()>& before_moves) {
    const std::vector<std::string> roots = normalize_source_paths(paths);

    auto destination = storage::canonicalize_to_display(destination_path);
    if (!destination || !storage::is_existing_dir(*destination))
        return fail(std::string(kInvalidDuplicateDestination));
    for (const auto& root : roots) {
        if (storage::path_starts_with(root, *destination) || storage::path_starts_with(*destination, root))
            return fail(std::string(kDuplicateDestinationOverlap));
    }

    DedupeSummary summary;
    std::vector<std::string> files;
    for (const auto& root : roots) collect_media_files(root, files, summary.skipped);

    // Only files that share their size with another can have a duplicate.
    std::map<uint64_t, std::vector<SizedFile>> by_size;
    for (auto& file : files) {
        auto attributes = read_attributes(file);
        if (!attributes || attributes->size == 0 || attributes->size > kMaxDuplicateFileSize) {
            ++summary.skipped;
            continue;
        }
        ++summary.checked;
        by_size[attributes->size].push_back(SizedFile{std::move(file), *attributes});
    }
    files.clear();
    std::vector<std::vector<SizedFile>> groups;
    for (auto& [size, group] : by_size)
        if (group.size() >= 2) groups.push_back(std::move(group));
    by_size.clear();
    // The threads take the groups in turn: the largest first, so that no thread is left with a
    // large one at the end while the others wait.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.front().attributes.size * a.size() > b.front().attributes.size * b.size();
    });

    // Each set in path order, the kept file first; the sets in the order of their kept files,
    // so that the names the moved files receive are the same from run to run.
    Sorted sorted = sort_into_sets(groups, io, threads);
    groups.clear();
    summary.skipped += sorted.skipped;
    std::vector<ContentSet>& sets = sorted.sets;
    std::sort(sets.begin(), sets.end(),
              [](const auto& a, const auto& b) { return path_less(a.paths.front(), b.paths.front()); });

    auto db = TRY(open());
    // Each deletion stays a commit of its own, which a listing sees at once, without a flush to
    // disk per file: the write-ahead log keeps the commits whole across a crash of the program.
    (void)storage::flush_at_checkpoints(db);
    RecordRemoval removal(db, "Failed to remove moved duplicate from database: ",
                          "Failed to remove moved duplicate thumbnail: ");

    if (before_moves) before_moves();

    // The sets' files are read again on several threads, as when the sets were made.
    auto moved = TRY(move_duplicates(sets, *destination, removal, io, threads));
    summary.duplicates = moved.duplicates;
    summary.moved = moved.moved;
    summary.skipped += moved.skipped;

    summary.total = TRY(storage::count_images(db));
    summary.maxFileSize = kMaxDuplicateFileSize;
    return summary;
}

Result<DedupeSummary> run_duplicate_detection(shell::App& app, const std::vector<std::string>& paths,
                                              const std::string& destination_path) {
    return detect_duplicates(paths, destination_path, [&app] { return storage::open_database(app); });
}

}  // namespace zelvora::library
