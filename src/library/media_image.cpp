// Image header readers: the width and height of an image from its first bytes, nothing decoded.

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "library/media_parsers.h"

namespace zelvora::library {
namespace {

// Reads small pieces of a source through one cached block, so that a header walk costs a few
// reads; a jump past the block reads a new block at the jump's target.
class HeaderReader {
public:
    explicit HeaderReader(ByteSource& src) : src_(src) {}

    Status read(uint64_t offset, uint8_t* out, size_t n) {
        if (offset >= block_offset_ && offset - block_offset_ <= block_.size() &&
            block_.size() - (offset - block_offset_) >= n) {
            std::memcpy(out, block_.data() + (offset - block_offset_), n);
            return {};
        }
        block_ = TRY(read_up_to(src_, offset, std::max(kBlock, n)));
        block_offset_ = offset;
        if (block_.size() < n) return fail("unexpected end of file");
        std::memcpy(out, block_.data(), n);
        return {};
    }

    Result<uint8_t> byte(uint64_t offset) {
        uint8_t b = 0;
        TRY(read(offset, &b, 1));
        return b;
    }

private:
    static constexpr size_t kBlock = kImageHeaderBlock;
    ByteSource& src_;
    std::vector<uint8_t> block_;
    uint64_t block_offset_ = 0;
};

Result<Dimensions> sized(const char* format, uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return fail(std::string(format) + ": zero image width or height");
    if (width > UINT32_MAX || height > UINT32_MAX)
        return fail(std::string(format) + ": image size out of range");
    return Dimensions{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

// Prefixes a reading failure with the format's name.
std::unexpected<std::string> io_fail(const char* format, const std::string& cause) {
    return fail(std::string(format) + ": " + cause);
}

// The byte order a TIFF header's first two bytes name: "II" little-endian, "MM" big-endian.
std::optional<bool> tiff_is_little_endian(const uint8_t* h) {
    if (h[0] == 'I' && h[1] == 'I') return true;
    if (h[0] == 'M' && h[1] == 'M') return false;
    return std::nullopt;
}

// ---- EXIF orientation --------------------------------------------------------------------------
//
// The web view draws a photo turned as its EXIF orientation says, so the size the library keeps is
// the size after turning: orientations 5 to 8 turn by a quarter and swap width and height. An
// orientation that is missing, unreadable or out of range leaves the header's size as it is.

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

// The orientation in IFD0 of the TIFF structure that lies in [start, end) of the source; only
// IFD0 is read (the directories after it describe the thumbnail), and nothing outside the range.
std::optional<uint16_t> tiff_orientation(HeaderReader& in, uint64_t start, uint64_t end) {
    uint8_t h[8];
    if (end < start || end - start < 8 || !in.read(start, h, 8)) return std::nullopt;
    const auto order = tiff_is_little_endian(h);
    if (!order) return std::nullopt;
    const bool little = *order;
    auto u16 = [&](const uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [&](const uint8_t* p) { return little ? le32(p) : be32(p); };
    if (u16(h + 2) != 42) return std::nullopt;
    const uint64_t ifd = sat_add(start, u32(h + 4));
    uint8_t count_bytes[2];
    if (ifd < sat_add(start, 8) || sat_add(ifd, 2) > end || !in.read(ifd, count_bytes, 2)) return std::nullopt;
    const uint16_t count = u16(count_bytes);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ifd + 2 + uint64_t{i} * 12;
        uint8_t e[12];
        if (at + 12 > end || !in.read(at, e, 12)) return std::nullopt;
        const uint16_t tag = u16(e);
        // The entries of a directory are in ascending order of their tags.
        if (tag > kOrientationTag) return std::nullopt;
        if (tag != kOrientationTag) continue;
        if (u16(e + 2) != kShortType || u32(e + 4) != 1) return std::nullopt;
        const uint16_t value = u16(e + 8);
        if (value < 1 || value > 8) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The orientation in the "EXIF" chunk of an extended WebP file. The chunk follows the image data,
// so the chunks before it are stepped over by their 8-byte headers, a bounded number of them.
std::optional<uint16_t> webp_orientation(HeaderReader& in) {
    constexpr int kMaxChunks = 64;
    uint64_t pos = 12;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint8_t c[8];
        if (!in.read(pos, c, 8)) return std::nullopt;
        const uint64_t length = le32(c + 4);
        const uint64_t data = pos + 8;
        if (std::memcmp(c, "EXIF", 4) == 0)
            return tiff_orientation(in, data, sat_add(data, std::min(length, kExifSearchBytes)));
        pos = sat_add(data, length + (length & 1));
    }
    return std::nullopt;
}

// The header's size as the picture is shown.
Dimensions oriented(Dimensions size, std::optional<uint16_t> orientation) {
    if (orientation && *orientation >= 5) std::swap(size.width, size.height);
    return size;
}

Result<Dimensions> oriented(Result<Dimensions> size, std::optional<uint16_t> orientation) {
    if (!size) return size;
    return oriented(*size, orientation);
}

}  // namespace

Result<Dimensions> read_png_size(ByteSource& src) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    HeaderReader in(src);
    uint8_t h[24];
    if (auto r = in.read(0, h, 8); !r) return io_fail("PNG", r.error());
    if (std::memcmp(h, kSignature, 8) != 0) return fail("PNG: invalid signature");
    if (auto r = in.read(8, h + 8, 16); !r) return io_fail("PNG", r.error());
    if (std::memcmp(h + 12, "IHDR", 4) != 0 || be32(h + 8) < 8)
        return fail("PNG: the first chunk is not IHDR");
    uint32_t w = be32(h + 16), hgt = be32(h + 20);
    if (w > 0x7FFFFFFF || hgt > 0x7FFFFFFF) return fail("PNG: image size out of range");
    auto size = sized("PNG", w, hgt);
    if (!size) return size;
    // An eXIf chunk comes before the image data; the chunks before it are stepped over by their
    // headers, within the head of the file.
    uint64_t pos = 8 + 12 + uint64_t{be32(h + 8)};
    for (;;) {
        uint8_t c[8];
        if (sat_add(pos, 8) > kExifSearchBytes || !in.read(pos, c, 8)) break;
        const uint64_t length = be32(c);
        const uint64_t data = pos + 8;
        if (std::memcmp(c + 4, "eXIf", 4) == 0)
            return oriented(*size, tiff_orientation(in, data, std::min(sat_add(data, length), kExifSearchBytes)));
        if (std::memcmp(c + 4, "IDAT", 4) == 0 || std::memcmp(c + 4, "IEND", 4) == 0) break;
        pos = sat_add(data, sat_add(length, 4));
    }
    return size;
}

Result<Dimensions> read_jpeg_size(ByteSource& src) {
    HeaderReader in(src);
    uint8_t soi[2];
    if (auto r = in.read(0, soi, 2); !r) return io_fail("JPEG", r.error());
    if (soi[0] != 0xFF || soi[1] != 0xD8) return fail("JPEG: missing start-of-image marker");
    uint64_t pos = 2;
    // The TIFF structure of the first APP1 segment that holds EXIF data.
    std::optional<std::pair<uint64_t, uint64_t>> exif;
    for (;;) {
        auto first = in.byte(pos);
        if (!first) return io_fail("JPEG", first.error());
        if (*first != 0xFF) return fail("JPEG: invalid marker");
        uint8_t marker = 0xFF;
        while (marker == 0xFF) {  // fill bytes before the marker code
            pos = sat_add(pos, 1);
            auto m = in.byte(pos);
            if (!m) return io_fail("JPEG", m.error());
            marker = *m;
        }
        pos = sat_add(pos, 1);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0x00 || marker == 0xD8) return fail("JPEG: invalid marker");
        if (marker == 0xD9) return fail("JPEG: end of image before a frame header");
        if (marker == 0xDA) return fail("JPEG: scan before a frame header");
        uint8_t len_bytes[2];
        if (auto r = in.read(pos, len_bytes, 2); !r) return io_fail("JPEG", r.error());
        uint16_t len = be16(len_bytes);
        if (len < 2) return fail("JPEG: invalid segment length");
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                     marker != 0xCC;
        if (frame) {
            if (len < 8) return fail("JPEG: frame header too short");
            uint8_t f[5];
            if (auto r = in.read(pos + 2, f, 5); !r) return io_fail("JPEG", r.error());
            auto size = sized("JPEG", be16(f + 3), be16(f + 1));
            if (!exif) return size;
            return oriented(std::move(size), tiff_orientation(in, exif->first, exif->second));
        }
        if (marker == 0xE1 && !exif && len >= 2 + 6) {
            uint8_t id[6];
            if (in.read(pos + 2, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0)
                exif = std::pair{pos + 8, pos + len};
        }
        pos = sat_add(pos, len);
    }
}

Result<Dimensions> read_gif_size(ByteSource& src) {
    HeaderReader in(src);
    uint8_t h[10];
    if (auto r = in.read(0, h, 10); !r) return io_fail("GIF", r.error());
    if (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0)
        return fail("GIF: invalid signature");
    return sized("GIF", le16(h + 6), le16(h + 8));
}

Result<Dimensions> read_webp_size(ByteSource& src) {
    HeaderReader in(src);
    uint8_t h[30];
    if (auto r = in.read(0, h, 20); !r) return io_fail("WebP", r.error());
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
        return fail("WebP: invalid signature");
    if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
        if (auto r = in.read(20, h + 20, 10); !r) return io_fail("WebP", r.error());
        const uint8_t* d = h + 20;
        if ((d[0] & 1) != 0) return fail("WebP: the first frame is not a key frame");
        if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return fail("WebP: invalid VP8 start code");
        return sized("WebP", le16(d + 6) & 0x3FFF, le16(d + 8) & 0x3FFF);
    }
    if (std::memcmp(h + 12, "VP8L", 4) == 0) {
        if (auto r = in.read(20, h + 20, 5); !r) return io_fail("WebP", r.error());
        const uint8_t* d = h + 20;
        if (d[0] != 0x2F) return fail("WebP: invalid VP8L signature");
        uint32_t bits = le32(d + 1);
        return sized("WebP", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(h + 12, "VP8X", 4) == 0) {
        if (auto r = in.read(20, h + 20, 10); !r) return io_fail("WebP", r.error());
        const uint8_t* d = h + 20;
        auto size = sized("WebP", uint64_t{le24(d + 4)} + 1, uint64_t{le24(d + 7)} + 1);
        constexpr uint8_t kExifFlag = 0x08;
        if (!size || (d[0] & kExifFlag) == 0) return size;
        return oriented(std::move(size), webp_orientation(in));
    }
    return fail("WebP: unknown first chunk");
}

Result<Dimensions> read_tiff_size(ByteSource& src) {
    HeaderReader in(src);
    uint8_t h[8];
    if (auto r = in.read(0, h, 8); !r) return io_fail("TIFF", r.error());
    const auto order = tiff_is_little_endian(h);
    if (!order) return fail("TIFF: invalid byte-order mark");
    const bool little = *order;
    auto u16 = [&](const uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [&](const uint8_t* p) { return little ? le32(p) : be32(p); };
    uint16_t magic = u16(h + 2);
    if (magic == 43) return fail("TIFF: BigTIFF is not supported");
    if (magic != 42) return fail("TIFF: invalid signature");
    uint64_t ifd = u32(h + 4);
    if (ifd < 8) return fail("TIFF: invalid directory offset");
    uint8_t count_bytes[2];
    if (auto r = in.read(ifd, count_bytes, 2); !r) return io_fail("TIFF", r.error());
    uint16_t count = u16(count_bytes);
    std::optional<uint64_t> width, height;
    for (uint32_t i = 0; i < count && !(width && height); ++i) {
        uint8_t e[12];
        if (auto r = in.read(ifd + 2 + uint64_t{i} * 12, e, 12); !r) return io_fail("TIFF", r.error());
        uint16_t tag = u16(e), type = u16(e + 2);
        uint32_t n = u32(e + 4);
        if ((tag != 256 && tag != 257) || n == 0) continue;
        uint64_t value;
        if (type == 3) {
            value = u16(e + 8);
        } else if (type == 4) {
            value = u32(e + 8);
        } else {
            return fail("TIFF: invalid type of the image width or length tag");
        }
        (tag == 256 ? width : height) = value;
    }
    if (!width || !height) return fail("TIFF: missing image width or length tag");
    // The file's own IFD0 holds the orientation, among the entries the size was read from.
    return oriented(sized("TIFF", *width, *height),
                    tiff_orientation(in, 0, sat_add(ifd, 2 + uint64_t{count} * 12)));
}

Result<Dimensions> read_bmp_size(ByteSource& src) {
    HeaderReader in(src);
    uint8_t h[26];
    if (auto r = in.read(0, h, 18); !r) return io_fail("BMP", r.error());
    if (h[0] != 'B' || h[1] != 'M') return fail("BMP: invalid signature");
    uint32_t header = le32(h + 14);
    if (header == 12) {
        if (auto r = in.read(18, h + 18, 4); !r) return io_fail("BMP", r.error());
        return sized("BMP", le16(h + 18), le16(h + 20));
    }
    if (header < 16 || header > 124) return fail("BMP: unsupported header size");
    if (auto r = in.read(18, h + 18, 8); !r) return io_fail("BMP", r.error());
    auto width = static_cast<int32_t>(le32(h + 18));
    auto height = static_cast<int32_t>(le32(h + 22));
    if (width <= 0) return fail("BMP: invalid image width");
    if (height == INT32_MIN) return fail("BMP: invalid image height");
    // A negative height marks rows stored from the top.
    return sized("BMP", static_cast<uint64_t>(width),
                 static_cast<uint64_t>(height < 0 ? -int64_t{height} : int64_t{height}));
}

Result<Dimensions> read_image_size(ImageFormat format, ByteSource& src) {
    switch (format) {
        case ImageFormat::Png: return read_png_size(src);
        case ImageFormat::Jpeg: return read_jpeg_size(src);
        case ImageFormat::Gif: return read_gif_size(src);
        case ImageFormat::WebP: return read_webp_size(src);
        case ImageFormat::Tiff: return read_tiff_size(src);
        case ImageFormat::Bmp: return read_bmp_size(src);
        default: return fail(std::string(image_format_name(format)) + ": no reader for this format");
    }
}

}  // namespace zelvora::library
