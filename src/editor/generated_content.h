// Generated images, data URIs and the status of the image service's key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shared/records.h"
#include "shell/app.h"

namespace zelvora::editor {

// The MIME type and the payload of a data URI, as views into the text.
Result<std::pair<std::string_view, std::string_view>> split_data_uri(std::string_view uri);

// "jpg", "webp", "tiff", "gif", "bmp" or "png" (for anything else).
std::string_view extension_for_image_mime(std::string_view mime);

// The last component of a path with its extension ("image" when there is none).
std::string source_label(std::string_view path);

// The stem of the last component of a path ("image" when there is none).
std::string source_stem(std::string_view path);

Status save_xai_settings(shell::App& app, const std::string& xai_key,
                         const std::string& generated_content_dir);
Result<XaiKeyStatus> get_xai_key_status(shell::App& app);
// The largest file read_image_data_uri reads (32 MiB): far above any reference image the image
// service takes, and small enough that the read and its base64 text do not hold up the main thread.
// A larger file fails with "Failed to read image: " and the cause before anything is read.
inline constexpr uint64_t kMaxImageDataUriBytes = 32ull << 20;

Result<std::string> read_image_data_uri(const std::string& path);
Result<SavedImagePath> save_generated_image(shell::App& app, const std::string& data_uri,
                                            const std::string& source_path);

// Writes decoded image bytes into the generated-content folder the way save_generated_image does
// (same folder handling, name and exclusive creation). Gives the display path written.
Result<std::string> store_generated_image_bytes(shell::App& app, std::string_view bytes,
                                                std::string_view extension, std::string_view source_path);

}  // namespace zelvora::editor
