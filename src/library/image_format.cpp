/*
 * Works out the image format of a file, putting its content before its name. A short head is read,
 * and read again at greater length if it begins like a BMP, then given to the shared content
 * sniffer, whose answer is mapped onto ImageFormat. The extension is consulted only when that
 * yields no image format. A failed open or read ends the search without trying the extension.
 */
#include "library/image_format.h"

#include <cstring>

#include "library/media_io.h"
#include "library/media_type.h"
#include "shared/content_sniff.h"

namespace zelvora::library {
namespace {

// The length is checked first, so a head that ends before the last compared byte gives false and
// is not read past its end.
bool starts_with(std::span<const uint8_t> head, size_t at, std::string_view bytes) {
    return head.size() >= at + bytes.size() &&
           std::memcmp(head.data() + at, bytes.data(), bytes.size()) == 0;
}

constexpr size_t kSignatureBytes = 16;
// The BMP check needs the planes field, which lies past the first 16 bytes.
constexpr size_t kBmpSignatureBytes = 28;

}  // namespace

std::string_view image_format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::WebP: return "WebP";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Ico: return "ICO";
        case ImageFormat::Avif: return "AVIF";
        case ImageFormat::Qoi: return "QOI";
        case ImageFormat::Hdr: return "HDR";
        case ImageFormat::OpenExr: return "OpenEXR";
        case ImageFormat::Farbfeld: return "Farbfeld";
        case ImageFormat::Pnm: return "PNM";
        case ImageFormat::Dds: return "DDS";
    }
    // Each enumerator returns above, so only a value outside the enumeration gets here.
    return "unknown";
}

std::optional<ImageFormat> image_format_from_signature(std::span<const uint8_t> head) {
    auto content = sniff_content(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
    if (!content) return std::nullopt;
    switch (*content) {
        case SniffedContent::Png: return ImageFormat::Png;
        case SniffedContent::Jpeg: return ImageFormat::Jpeg;
        case SniffedContent::Gif: return ImageFormat::Gif;
        case SniffedContent::WebP: return ImageFormat::WebP;
        case SniffedContent::Tiff: return ImageFormat::Tiff;
        case SniffedContent::Bmp: return ImageFormat::Bmp;
        case SniffedContent::Ico: return ImageFormat::Ico;
        case SniffedContent::Avif: return ImageFormat::Avif;
        case SniffedContent::Qoi: return ImageFormat::Qoi;
        case SniffedContent::Hdr: return ImageFormat::Hdr;
        case SniffedContent::OpenExr: return ImageFormat::OpenExr;
        case SniffedContent::Farbfeld: return ImageFormat::Farbfeld;
        case SniffedContent::Dds: return ImageFormat::Dds;
        case SniffedContent::Pnm: return ImageFormat::Pnm;
        default: return std::nullopt;  // not an image, or one the probe has no format for
    }
}

// Covers fewer formats than the signature test: a path ending in "ico" or "avif" gives nothing
// here, so such a file is known by its content alone.
std::optional<ImageFormat> image_format_for_extension(std::string_view path) {
    auto ext = lowered_extension(path);
    if (!ext) return std::nullopt;
    if (*ext == "jpg" || *ext == "jpeg") return ImageFormat::Jpeg;
    if (*ext == "png") return ImageFormat::Png;
    if (*ext == "gif") return ImageFormat::Gif;
    if (*ext == "bmp") return ImageFormat::Bmp;
    if (*ext == "tif" || *ext == "tiff") return ImageFormat::Tiff;
    if (*ext == "webp") return ImageFormat::WebP;
    return std::nullopt;
}

std::optional<ImageFormat> detect_image_format(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return std::nullopt;
    auto head = read_up_to(*file, 0, kSignatureBytes);
    if (!head) return std::nullopt;
    // These two bytes decide only how much is read; the sniffer still makes the decision. The
    // longer head starts at offset 0 again because the signature test takes one continuous span.
    if (starts_with(*head, 0, "BM")) {
        head = read_up_to(*file, 0, kBmpSignatureBytes);
        if (!head) return std::nullopt;
    }
    // Content that the sniffer recognises as something other than an image also falls through to
    // the name, so such a file called "a.png" is reported as Png.
    if (auto format = image_format_from_signature(*head)) return format;
    return image_format_for_extension(path);
}

}  // namespace zelvora::library
