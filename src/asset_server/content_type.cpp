/*
 * Chooses an asset's MIME type from its leading bytes where they are recognised, then from the
 * path's extension, then falls back to a generic binary type.
 */
#include "asset_server/content_type.h"

#include <utility>

#include "shared/content_sniff.h"
#include "shared/text.h"

namespace zelvora::asset_server {

std::string asset_mime_type(std::string_view path, std::string_view head) {
    // An icon's four bytes are too common to trust without the name.
    auto content = sniff_content(head);
    // An icon match under another name, or content with no MIME type, falls through to the table:
    // icon bytes in "clip.mp4" give video/mp4.
    if (content && (*content != SniffedContent::Ico || ends_with_ascii_nocase(path, ".ico")))
        if (auto mime = sniffed_mime_type(*content)) return std::string(*mime);
    static const std::pair<std::string_view, std::string_view> by_extension[] = {
        {".svg", "image/svg+xml"}, {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".png", "image/png"},     {".gif", "image/gif"},      {".webp", "image/webp"},
        {".bmp", "image/bmp"},     {".tif", "image/tiff"},     {".tiff", "image/tiff"},
        {".ico", "image/x-icon"},  {".avif", "image/avif"},    {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},     {".mov", "video/quicktime"}, {".webm", "video/webm"},
        {".mkv", "video/x-matroska"}, {".avi", "video/x-msvideo"}, {".ogv", "video/ogg"},
        {".json", "application/json"}, {".txt", "text/plain"},
    };
    // Each key includes its dot, so "photo.JPG" matches ".jpg" but "photojpg" does not.
    for (const auto& [ext, mime] : by_extension)
        if (ends_with_ascii_nocase(path, ext)) return std::string(mime);
    return "application/octet-stream";
}

}  // namespace zelvora::asset_server
