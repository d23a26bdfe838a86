// Extension repair: image files whose extension does not match their content are renamed, in
// their own folder, to the extension of the format they hold, and their records follow. The
// content of a file is never changed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/duplicates.h"
#include "library/image_format.h"
#include "shared/records.h"
#include "shared/result.h"

namespace zelvora::shell {
class App;
}

namespace zelvora::library {

// The body of `repair_image_extensions`: the repair, then a page reload in the open grid and
// carousel windows.
Result<RepairSummary> run_extension_repair(shell::App& app, const std::vector<std::string>& paths);

// How the repair shares its work, for tests and benchmarks: `workers` threads look at the files
// and rename them (0: as many as suit the machine), each taking `chunk` consecutive files of the
// walk at a time (0: the job's own), and `before_rename`, when given, is called on a worker with
// a file's place in the walk right before that file is renamed. The outcome is the same whatever
// these are.
struct RepairWorkers {
    size_t workers = 0;
    size_t chunk = 0;
    std::function<void(size_t index)> before_rename;
};

// The repair alone, with the database opened by `open` after the walk. Nothing is reloaded.
Result<RepairSummary> repair_extensions(const std::vector<std::string>& paths, const DatabaseOpener& open,
                                        const RepairWorkers& workers = {});

// The extension a repaired file of `format` receives; nothing for a format the job leaves alone.
std::optional<std::string_view> repaired_extension(ImageFormat format);

// Whether `extension` (A to Z compared as a to z) already names `format`.
bool extension_matches_format(std::string_view extension, ImageFormat format);

// The file name with its last extension replaced: photo.tar.JPG and "png" give photo.tar.png.
std::string replace_last_extension(std::string_view file_name, std::string_view extension);

}  // namespace zelvora::library
