// What scaling an image for a tile costs in memory, told from its header before anything is
// decoded, so that a small file that would take gigabytes (a progressive JPEG of 22,000 x 22,000
// pixels is a 1.9 MB file whose decode keeps every coefficient of the whole image, about 1 GB,
// whatever the reduction) is refused before it is read, and the decode pool can keep the decodes
// running at once within a budget.
//
// A JPEG is decoded at a reduction of 1/2, 1/4 or 1/8 (image_scale.h); for it the estimate is:
// the file's bytes (read whole before decoding), the coefficient buffer of the whole image where
// the file has several scans (progressive, or components in scans of their own: one 8 x 8 block
// of 2-byte coefficients per block of each component, at its sampling), else one row of blocks,
// and three images at the reduced size (the decoded one, its upright copy and the scaled one,
// which is never larger). Other formats are decoded at full size: the file, 4 bytes a pixel, and
// two images at the width asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shared/content_sniff.h"

namespace zelvora::asset_server {

// A JPEG frame header, as far as the memory of its decode depends on it.
struct JpegFrame {
    uint32_t width = 0, height = 0;
    bool progressive = false;
    bool several_scans = false;  // progressive, or a first scan with fewer components than the frame
    struct Component {
        int h = 1, v = 1;  // sampling factors
        bool operator==(const Component&) const = default;
    };
    std::vector<Component> components;
    bool operator==(const JpegFrame&) const = default;
};

// What reading a JPEG's header found.
struct JpegHeader {
    enum class Kind { Frame, Broken, TooDeep } kind = Kind::Broken;
    JpegFrame frame;  // for Kind::Frame
};

// Walks the segments of the JPEG in the open file `fd` of `size` bytes, whose first bytes are
// `head`, to its frame header and first scan header. Broken: no frame before the first scan, or
// bytes that are no JPEG segments (the decoder fails on them too). TooDeep: no frame within the
// first 1,024 segments, which no real file has.
JpegHeader read_jpeg_header(int fd, uint64_t size, std::string_view head);

// The pixel size of a PNG, GIF, BMP or WebP from the first bytes of its file.
struct PixelSize {
    uint64_t width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};
std::optional<PixelSize> read_pixel_size(std::string_view head, SniffedContent content);

// Bytes that scaling a JPEG of this frame, in a file of `file_size` bytes, to `width` holds at
// its peak.
uint64_t jpeg_scale_bytes(const JpegFrame& frame, uint64_t file_size, int width);

// Bytes that scaling an image of another format to `width` holds at its peak.
uint64_t full_decode_scale_bytes(PixelSize size, uint64_t file_size, int width);

// The estimate for the image in `fd`: nothing when its header is broken (the file is answered as
// it is, as a broken file is); UINT64_MAX when it cannot be told.
std::optional<uint64_t> estimate_scale_bytes(int fd, uint64_t size, std::string_view head,
                                             SniffedContent content, int width);

}  // namespace zelvora::asset_server
