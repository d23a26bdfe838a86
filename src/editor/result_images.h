// The result images of an edit: found in the service's answer, decoded or downloaded, and saved
// into the generated-content folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::editor {

// The image sources of an answer, in order: from the elements of a top-level "data" array, else
// the one source of the answer itself. Possibly empty.
std::vector<std::string> extract_generated_images(const nlohmann::json& answer);

// Whether a source is a data URI (at least five bytes beginning "data:") rather than an address.
bool is_data_uri_source(std::string_view source);

// The file extension for an image downloaded from `address`: the extension of the last path
// component before any "?" when it is an image extension (kept as spelled), else "png".
std::string extension_for_image_address(std::string_view address);

// How result images are downloaded: HTTPS only (redirects included), with the same time-outs
// and size cap as the edit request, optionally trusting one more certificate authority.
struct ImageDownloadOptions {
    std::string extra_ca_file;
};

// Decodes or downloads each source and saves it, one after the other; the display paths saved,
// or the first error text (the files saved before it stay).
Result<std::vector<std::string>> save_generated_images(shell::App& app, const std::vector<std::string>& sources,
                                                      std::string_view source_path,
                                                      const ImageDownloadOptions& options);

}  // namespace zelvora::editor
