// The statements on the `source_paths` table: the library folders the user chose.
#pragma once

#include <string>
#include <vector>

#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::storage {

// The stored library folders, ordered by path without regard to ASCII letter case.
// Errors: "Failed to read source paths: ...", "Failed to collect source paths: ...".
Result<std::vector<std::string>> read_source_paths(Database& db);

}  // namespace zelvora::storage
