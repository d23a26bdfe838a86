/*
 * Classifies a path by looking up its extension in two fixed lists. path_extension cuts the
 * extension out, lowered_extension normalises it, and the lookups compare the result exactly, so a
 * path in neither list has no media type.
 */
#include "library/media_type.h"

#include <algorithm>
#include <array>

#include "shared/text.h"

namespace zelvora::library {
namespace {

// Entries must be lower case and without the dot, or the exact comparison never matches them.
constexpr std::array<std::string_view, 8> kImageExtensions = {"jpg", "jpeg", "png", "gif",
                                                              "bmp", "tif", "tiff", "webp"};
constexpr std::array<std::string_view, 7> kVideoExtensions = {"mp4", "m4v", "mov", "webm",
                                                              "mkv", "avi", "ogv"};

}  // namespace

std::string_view media_type_text(MediaType type) {
    return type == MediaType::Image ? "image" : "video";
}

std::optional<std::string_view> path_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Only the last component counts: "/a.mp4/clip" has no extension, while "/a/clip.MP4/" loses
    // its final slash and gives "MP4".
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // ".jpg" gives nothing because its last dot is at 0; "..jpg" has it at 1 and gives "jpg".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::string> lowered_extension(std::string_view path) {
    auto ext = path_extension(path);
    if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
    return ascii_lower(*ext);
}

bool is_image_extension(std::string_view path) {
    auto ext = lowered_extension(path);
    return ext && std::find(kImageExtensions.begin(), kImageExtensions.end(), *ext) !=
                      kImageExtensions.end();
}

std::optional<MediaType> media_type_for_path(std::string_view path) {
    auto ext = lowered_extension(path);
    // An empty extension, as in "clip.", passes this test but matches no list entry.
    if (!ext) return std::nullopt;
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), *ext) != kImageExtensions.end())
        return MediaType::Image;
    if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), *ext) != kVideoExtensions.end())
        return MediaType::Video;
    return std::nullopt;
}

}  // namespace zelvora::library
