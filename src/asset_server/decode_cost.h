// What scaling an image for a tile costs in memory and in work, told from its header before
// anything is decoded, so that a small file that would take gigabytes (a progressive JPEG of
// 22,000 x 22,000 pixels is a 1.9 MB file whose decode keeps every coefficient of the whole image,
// about 1 GB, whatever the reduction) or minutes of CPU (a progressive JPEG of 20,000 identical
// scans is a 745 KB file that cost 132 s) is refused before it is read, and the decode pool can
// keep the decodes running at once within a budget.
//
// A JPEG is decoded at a reduction of 1/2, 1/4 or 1/8 (image_scale.h); for it the estimate is:
// the file's bytes (read whole before decoding), the coefficient buffer of the whole image where
// the file has several scans (progressive, or components in scans of their own: one 8 x 8 block
// of 2-byte coefficients per block of each component, at its sampling), else one row of blocks,
// and three images at the reduced size (the decoded one, its upright copy and the scaled one,
// which is never larger). Other formats are decoded at full size: the file, 4 bytes a pixel, and
// two images at the width asked for; a PNG adds the copy of its file that keeps only the chunks
// needed to draw it (image_scale.h), and its colour profile where it has one.
//
// The work of a JPEG is counted in blocks decoded once per scan: a scan of a few bytes can cover
// every block of the image, and the decoder passes over all of them for it. Other formats count
// a unit for every 4 pixels, about what their decoders take beside a block-scan of a JPEG.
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
    // The scans of a file with several, counted to the end of the file or to one beyond
    // kMaxJpegScans; 1 for a file whose first scan holds every component.
    int scans = 1;
    bool operator==(const JpegFrame&) const = default;
};

// Scans beyond which a JPEG is not decoded: encoders write about ten (libjpeg's progressive
// script has ten for colour, six for grey), a hundredth of this.
inline constexpr int kMaxJpegScans = 1000;

// What reading a JPEG's header found.
struct JpegHeader {
    enum class Kind { Frame, Broken, TooDeep } kind = Kind::Broken;
    JpegFrame frame;  // for Kind::Frame
};

// Walks the segments of the JPEG in the open file `fd` of `size` bytes, whose first bytes are
// `head`, to its frame header and first scan header and, where the file has several scans, on
// through every scan to count them (the walk stops at the end of the file, its end marker, bytes
// that are no segment, or the scan after kMaxJpegScans). Broken: no frame before the first scan,
// or bytes that are no JPEG segments before it (the decoder fails on them too). TooDeep: no
// frame within the first 1,024 segments, or more than 4 segments a scan after it, which no real
// file has.
JpegHeader read_jpeg_header(int fd, uint64_t size, std::string_view head);

// What the chunks of a PNG before its image data hold, as far as its decode's memory depends on
// them: the compressed size of its colour profile (0 without one), and the bytes of the chunks
// there that png_drawing_chunks (image_scale.h) leaves out (texts, private chunks, a second
// profile), counted whole.
struct PngChunks {
    uint64_t profile_bytes = 0;
    uint64_t undrawn_bytes = 0;
    bool operator==(const PngChunks&) const = default;
};

// Walks the chunks of the PNG in `fd` to its first image data; nothing when the chunks cannot be
// walked there within 1,024 of them (the decode is then priced as if a profile of the largest
// size the decoder takes were there).
std::optional<PngChunks> read_png_chunks(int fd, uint64_t size, std::string_view head);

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

// The work of decoding a JPEG of this frame: its blocks (as jpeg_scale_bytes counts them) times
// its scans; UINT64_MAX beyond kMaxJpegScans.
uint64_t jpeg_decode_work(const JpegFrame& frame);

// Work beyond which a tile's decode is refused: a hundred scans of a camera's 24-megapixel photo,
// where encoders write ten.
inline constexpr uint64_t kMaxDecodeWork = 64'000'000;
// Work beyond which a decode is slow: the decode pool runs only so many of them at once.
inline constexpr uint64_t kSlowDecodeWork = 8'000'000;

struct DecodeCost {
    uint64_t bytes = 0;  // held at the peak
    uint64_t work = 0;
    bool operator==(const DecodeCost&) const = default;
};

// The estimate for the image in `fd`: nothing when its header is broken (the file is answered as
// it is, as a broken file is); UINT64_MAX bytes when it cannot be told.
std::optional<DecodeCost> estimate_scale_cost(int fd, uint64_t size, std::string_view head,
                                              SniffedContent content, int width);

}  // namespace zelvora::asset_server
