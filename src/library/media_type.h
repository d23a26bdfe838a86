// Which files belong in the library: media files are classified by their extension alone, never
// by their content, and nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvora::library {

enum class MediaType { Image, Video };

// "image" or "video", as stored in images.media_type.
std::string_view media_type_text(MediaType type);

// The text after the last dot of the last path component; nothing when the name has no dot or
// its only dot is the first character. A name ending in a dot has an empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// The extension in ASCII lower case; nothing when there is none or it is not valid UTF-8.
std::optional<std::string> lowered_extension(std::string_view path);

bool is_image_extension(std::string_view path);
// Image extensions are tested first.
std::optional<MediaType> media_type_for_path(std::string_view path);

}  // namespace zelvora::library
