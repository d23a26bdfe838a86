// Image formats: the format a file's first bytes show, or the one its extension names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvora::library {

enum class ImageFormat {
    Png,
    Jpeg,
    Gif,
    WebP,
    Tiff,
    Bmp,
    Ico,
    Avif,
    Qoi,
    Hdr,
    OpenExr,
    Farbfeld,
    Pnm,
    Dds,
};

std::string_view image_format_name(ImageFormat format);

// The format the first bytes of the file show, else the format its extension names; nothing
// when neither names one or the file cannot be opened or read.
std::optional<ImageFormat> detect_image_format(const std::string& path);
// The signature test alone, on the first bytes of a file.
std::optional<ImageFormat> image_format_from_signature(std::span<const uint8_t> head);
// The format an image extension names (jpg, jpeg, png, gif, bmp, tif, tiff, webp).
std::optional<ImageFormat> image_format_for_extension(std::string_view path);

}  // namespace zelvora::library
