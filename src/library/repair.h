// Extension repair: image files whose extension does not match their content are renamed, in
// their own folder, to the extension of the format they hold, and their records follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/media.h"
#include "shared/records.h"
#include "shared/result.h"

namespace zelvora::shell {
class App;
}

namespace zelvora::library {

// The body of `repair_image_extensions`.
Result<RepairSummary> run_extension_repair(shell::App& app, const std::vector<std::string>& paths);

// The extension a file of `format` is given; nothing for a format the job does not repair.
std::optional<std::string_view> repaired_extension(ImageFormat format);
// Whether `extension` (any ASCII case) already names `format`.
bool extension_matches_format(std::string_view extension, ImageFormat format);
// The file name of `path` with its last extension replaced by `extension`.
std::string replace_last_extension(std::string_view file_name, std::string_view extension);

}  // namespace zelvora::library
