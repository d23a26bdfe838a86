// Widening the asset protocol's scope with the folders the program serves files from.
#pragma once

#include <string_view>

#include "shared/result.h"
#include "storage/db.h"
#include "storage/path_order.h"

namespace zelvora::shell {
class App;
class AssetScopeHandle;
}  // namespace zelvora::shell

namespace zelvora::storage {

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
