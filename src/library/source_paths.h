// The library folders: the normalised folder list, its saving, and the start-up clean-up of
// index rows that lie outside every stored folder.
#pragma once

#include <string>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"

namespace zelvora::shell {
class App;
}

namespace zelvora::library {

// Each text trimmed, made canonical and put in display form; existing folders only, in path
// order, without repeats and without folders inside another. Never fails: what cannot be used is
// dropped.
std::vector<std::string> normalize_source_paths(const std::vector<std::string>& texts);

// The body of `save_source_paths`: stores the normalised list in one transaction unless it equals
// the stored one, then widens the asset scope.
Result<SavedSourcePaths> save_source_paths(shell::App& app, const std::vector<std::string>& paths);

// Removes the rows of `images` that lie inside no stored folder, then the thumbnail records left
// without an image. Every deletion commits by itself. Start-up runs it on the blocking pool.
Status clean_unconfigured_resources(shell::App& app);

}  // namespace zelvora::library
