// Widening the asset protocol's scope with the folders the program serves files from, and the
// path order and containment test that folder lists use.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.h"
#include "storage/db.h"
#include "storage/paths.h"

namespace zelvora::shell {
class App;
class AssetScopeHandle;
}  // namespace zelvora::shell

namespace zelvora::storage {

// The stored library folders, ordered by path without regard to ASCII letter case.
// Errors: "Failed to read source paths: ...", "Failed to collect source paths: ...".
Result<std::vector<std::string>> read_source_paths(Database& db);

// The path order: component by component (prefix, root, names); drive letters without regard to
// case, names as byte strings; a path sorts directly before everything inside it.
std::strong_ordering compare_paths(std::string_view a, std::string_view b,
                                   PathSyntax syntax = kNativePathSyntax);

// Whether `path` lies inside `base` (or is it), tested on whole components.
bool path_starts_with(std::string_view path, std::string_view base,
                      PathSyntax syntax = kNativePathSyntax);

// Whether the path has a prefix and a root where the syntax needs them (POSIX: a leading "/").
bool is_absolute_path(std::string_view path, PathSyntax syntax = kNativePathSyntax);

// The list (in path order) without every path that lies inside a path kept before it.
std::vector<std::string> drop_nested_paths(const std::vector<std::string>& paths,
                                           PathSyntax syntax = kNativePathSyntax);

// Allows one folder with everything below it: a path whose metadata cannot be read is used as
// given, an existing one in its canonical form; a path that is not a folder, or not absolute, is
// passed over. Errors: "Failed to canonicalize asset directory <folder>: ...",
// "Failed to allow asset directory <path>: ...".
Status allow_asset_dir(shell::AssetScopeHandle& scope, std::string_view folder);

// Allows the library folders, the application-data folder, the generated-content folder and the
// thumbnail folder (absolute ones only, in path order, without repeats and nested folders). The
// first error ends it. The two folder settings are written back as their readers do.
Status refresh_asset_scope(shell::App& app, Database& db);

}  // namespace zelvora::storage
