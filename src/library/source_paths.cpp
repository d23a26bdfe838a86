/*
 * Turns folder texts into one canonical list, stores it, and deletes index rows that the stored
 * list no longer covers. Saving uses the same normalisation as a scan, so both work on the same
 * folders for the same input. The clean-up is given no list: it reads the stored one, so a changed
 * list counts for it only once the save has committed.
 */
#include "library/source_paths.h"

#include <algorithm>

#include "shared/clock.h"
#include "shell/app.h"
#include "storage/db.h"
#include "storage/images_table.h"
#include "storage/path_order.h"
#include "storage/paths.h"
#include "storage/served_folders.h"
#include "storage/source_paths_table.h"
#include "storage/thumbnails_table.h"

namespace zelvora::library {

std::vector<std::string> normalize_source_paths(const std::vector<std::string>& texts) {
    std::vector<std::string> folders;
    for (const auto& text : texts) {
        auto canonical = storage::canonicalize_to_display(text);
        if (canonical && storage::is_existing_dir(*canonical)) folders.push_back(std::move(*canonical));
    }
    // std::unique drops only neighbours that are equal, so the list is first sorted by the same
    // comparison. The sort is stable: of paths that compare equal, the one given first is kept.
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return storage::compare_paths(a, b) < 0;
    });
    folders.erase(std::unique(folders.begin(), folders.end(),
                              [](const std::string& a, const std::string& b) {
                                  return storage::compare_paths(a, b) == 0;
                              }),
                  folders.end());
    return storage::drop_nested_paths(folders);
}

Result<SavedSourcePaths> save_source_paths(shell::App& app, const std::vector<std::string>& paths) {
    std::vector<std::string> folders = normalize_source_paths(paths);
    auto db = TRY(storage::open_database(app));
    auto stored = TRY(storage::read_source_paths(db));

    std::vector<std::string> wanted;
    wanted.reserve(folders.size());
    for (const auto& f : folders) wanted.push_back(storage::to_display_path(f));
    bool same = stored.size() == wanted.size();
    // Compared by position in display form. Lists of different length never enter the loop, so
    // `stored[i]` stays in range.
    for (size_t i = 0; same && i < wanted.size(); ++i) same = storage::to_display_path(stored[i]) == wanted[i];
    if (same) return SavedSourcePaths{std::move(stored), false};

    int64_t created_at = now_unix_seconds();
    auto transaction = storage::Transaction::begin_deferred(db);
    if (!transaction) return fail("Failed to start source paths transaction: " + transaction.error());
    Status written = storage::replace_source_paths(db, folders, created_at);
    if (written) {
        if (auto committed = transaction->commit(); !committed)
            written = fail("Failed to commit source paths: " + committed.error());
    }
    // Whatever happened, no transaction stays open: a failed save leaves the old list.
    transaction->rollback();
    if (!written) return fail(written.error());

    // The new list is already committed here: an error from the refresh is reported, but does not
    // bring the old list back.
    if (auto refreshed = storage::refresh_asset_scope(app, db); !refreshed) return fail(refreshed.error());
    return SavedSourcePaths{std::move(wanted), true};
}

Status clean_unconfigured_resources(shell::App& app) {
    storage::Database db = TRY(storage::open_database(app));
    const std::vector<std::string> folders = TRY(storage::read_source_paths(db));
    const std::vector<std::string> indexed = TRY(storage::read_image_paths(
        db, {"Failed to prepare resource cleanup query: ", "Failed to collect resource cleanup paths: ",
             "Failed to collect resource cleanup paths: "}));

    storage::ImageDeletion removal(db);
    for (const auto& path : indexed) {
        // With no folder stored this is false for every path, and the whole index is removed.
        bool inside = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            return storage::path_starts_with(path, folder);
        });
        if (inside) continue;
        if (auto ran = removal.remove(path); !ran) return fail("Failed to remove unconfigured resource: " + ran.error());
    }

    // Runs after the loop, because the deletions there are what leave thumbnail records without an
    // image.
    if (auto ran = storage::delete_orphan_thumbnails(db); !ran)
        return fail("Failed to remove unconfigured thumbnail records: " + ran.error());
    return {};
}

}  // namespace zelvora::library
