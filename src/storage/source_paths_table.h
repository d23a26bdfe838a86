// The statements on the `source_paths` table: the library folders the user chose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::storage {

// The stored library folders, ordered by path without regard to ASCII letter case.
// Errors: "Failed to read source paths: ...", "Failed to collect source paths: ...". A caller may
// name a failure of the first step, which starts the query, apart (`start_failure`; the settings
// snapshot says "Failed to query source paths: ").
Result<std::vector<std::string>> read_source_paths(
    Database& db, std::string_view start_failure = "Failed to collect source paths: ");

// Replaces the stored library folders with `folders`, each in its display form and with
// `created_at` (Unix seconds), inside the caller's transaction; the caller rolls back on failure.
// Errors: "Failed to clear source paths: ...", "Failed to save source path: ...".
Status replace_source_paths(Database& db, const std::vector<std::string>& folders, int64_t created_at);

}  // namespace zelvora::storage
