// What the first bytes of a file show it to hold: one table of signatures for the image probe,
// the asset server's content types and the page files' content types. Each user takes the kinds
// it knows and falls back on the file's extension for the rest.
#pragma once

#include <optional>
#include <string_view>

namespace zelvora {

enum class SniffedContent {
    Png, Jpeg, Gif, WebP, Tiff, Bmp, Ico, Avif, Heif, Qoi, Hdr, OpenExr, Farbfeld, Dds, Pnm,
    Woff, Mp4, QuickTime, M4a, WebM, Matroska, Avi, Wav, Ogg, Mp3,
};

// The content the head (the first bytes of a file) shows; nothing when no signature matches.
// A BMP needs 28 bytes, a WebM its "webm" document type within the head.
std::optional<SniffedContent> sniff_content(std::string_view head);

// The MIME type a browser is given for the content; nothing for the image formats without one
// (QOI, Radiance HDR, OpenEXR, farbfeld, DDS, PNM).
std::optional<std::string_view> sniffed_mime_type(SniffedContent content);

}  // namespace zelvora
