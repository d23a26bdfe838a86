/*
 * Gathers the folders named by the source-path table and the settings, reduces them to absolute,
 * distinct, outermost paths and widens the asset scope with each. refresh_asset_scope does the
 * gathering and hands one folder at a time to allow_asset_dir, which resolves it on disk first.
 * All reads come before the first widening, so a failed read leaves the scope as it was. A failure
 * while widening does not take back the folders already allowed.
 */
#include "storage/served_folders.h"

#include <algorithm>

#include "platform/file_info.h"
#include "shell/app.h"
#include "storage/path_order.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "storage/source_paths_table.h"

namespace zelvora::storage {

Status allow_asset_dir(shell::AssetScopeHandle& scope, std::string_view folder) {
    std::string given(folder);
    std::string path = given;
    if (platform::file_info(given)) {
        auto canonical = canonicalize_path(given);
        if (!canonical) {
            // canonicalize_path names the path; this message names the folder as passed in.
            std::string cause = canonical.error();
            std::string lead = "Failed to canonicalize path " + given + ": ";
            if (cause.starts_with(lead)) cause.erase(0, lead.size());
            return fail("Failed to canonicalize asset directory " + given + ": " + cause);
        }
        path = std::move(*canonical);
        // Only a path that exists gets this test. A missing folder goes on to the scope as given,
        // which matters for the thumbnail folder, since its reader does not create it.
        if (!is_existing_dir(path)) return {};
    }
    if (!is_absolute_path(path)) return {};
    if (auto allowed = scope.allow_directory(path, true); !allowed)
        return fail("Failed to allow asset directory " + path + ": " + allowed.error());
    return {};
}

Status refresh_asset_scope(shell::App& app, Database& db) {
    std::vector<std::string> folders = TRY(read_source_paths(db));
    folders.push_back(TRY(resolve_app_data_dir(app)));
    folders.push_back(TRY(read_generated_content_dir(app, db)));
    folders.push_back(TRY(read_thumbnail_dir(app, db)));

    shell::AssetScopeHandle& scope = app.asset_scope();

    std::erase_if(folders, [](const std::string& p) { return !is_absolute_path(p); });
    // Sorting must come first because std::unique only drops neighbours. Both steps use
    // compare_paths, so "/a" and "/a/" count as one folder, and the stable sort keeps the spelling
    // gathered first.
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return compare_paths(a, b) < 0;
    });
    auto repeats = std::unique(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return compare_paths(a, b) == 0;
    });
    folders.erase(repeats, folders.end());

    // Each folder is allowed with its subfolders, so "/a" already covers "/a/b".
    for (const auto& folder : drop_nested_paths(folders)) {
        if (auto allowed = allow_asset_dir(scope, folder); !allowed) return allowed;
    }
    return {};
}

}  // namespace zelvora::storage
