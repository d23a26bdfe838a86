// The native pickers: folders for the library, single folders, and reference images.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/records.h"
#include "shell/app.h"

namespace zelvora::window {

using PickedEntries = std::optional<std::vector<std::string>>;  // nothing: cancelled

// Dialog jobs: run on a blocking-pool thread; the dialog shows on the main thread. They throw
// when the answer never comes (the dialog's main-thread work was dropped).
PickedEntries show_source_folder_picker(shell::App& app, shell::WindowPtr owner);
std::optional<std::string> show_duplicate_folder_picker(shell::App& app, shell::WindowPtr owner);
std::optional<std::string> show_thumbnail_folder_picker(shell::App& app, shell::WindowPtr owner);
std::optional<std::string> show_generated_content_folder_picker(shell::App& app, shell::WindowPtr owner);
PickedEntries show_reference_image_picker(shell::App& app, shell::WindowPtr owner);

// A picked entry as a path: a path stays as it is; a file URL names a local path (no host or
// "localhost") or a network path. Error: "URL is not a valid path".
Result<std::string> picked_entry_path(const std::string& entry);

// Existing folders only, display form, in byte order, without repeats.
std::vector<std::string> collect_picked_folders(const std::vector<std::string>& entries);

// Of the first three entries, the regular files with an image extension, each read as a data URI;
// the first read failure fails the whole collection.
Result<std::vector<ReferenceImage>> collect_reference_images(const std::vector<std::string>& entries);

// The reply of a one-folder picker: null when cancelled, else the display path, or
// `resolve_error` + the conversion error.
Result<std::optional<std::string>> one_folder_reply(const std::optional<std::string>& entry, const std::string& resolve_error);

}  // namespace zelvora::window
