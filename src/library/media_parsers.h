// The byte-level readers behind the media probes, open to tests and fuzz targets.
//
// Each reader takes bytes it does not trust: every size and offset is checked against the data
// with saturating arithmetic, and no reader reads outside its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "library/image_format.h"
#include "library/media_probe.h"
#include "library/media_io.h"

namespace zelvora::library {

// ---- image headers -----------------------------------------------------------------------------

// The readers of JPEG, PNG, TIFF and WebP give the size as the picture is shown: a quarter turn of
// the EXIF orientation (5 to 8) swaps width and height. The orientation is looked for only within
// the first kExifSearchBytes of an EXIF block (of a PNG file: of the file), in IFD0.
inline constexpr uint64_t kExifSearchBytes = 65536;

Result<Dimensions> read_png_size(ByteSource& src);
Result<Dimensions> read_jpeg_size(ByteSource& src);
Result<Dimensions> read_gif_size(ByteSource& src);
Result<Dimensions> read_webp_size(ByteSource& src);
Result<Dimensions> read_tiff_size(ByteSource& src);
Result<Dimensions> read_bmp_size(ByteSource& src);
// The reader of one of the six formats the decoders read; an error for any other.
Result<Dimensions> read_image_size(ImageFormat format, ByteSource& src);

// ---- ISO base media boxes (MP4, MOV, M4V) ------------------------------------------------------

struct BoxRange {
    size_t start = 0;  // payload start
    size_t end = 0;    // payload end
    bool operator==(const BoxRange&) const = default;
};

using BoxType = std::array<char, 4>;

constexpr BoxType box_type(const char (&s)[5]) { return {s[0], s[1], s[2], s[3]}; }

// The payload ranges of the boxes of type `wanted` directly inside [start, end), in file order.
std::vector<BoxRange> parse_child_boxes(std::span<const uint8_t> buf, size_t start, size_t end,
                                        BoxType wanted);

// Width and height of the first video track of the buffer's moov boxes with a non-zero size, as
// the track is shown: a track header that states the coded size is widened by the pixel aspect
// of the track's pasp box, and a track matrix that turns it by 90 or 270 degrees swaps them.
std::optional<Dimensions> find_video_track_size(std::span<const uint8_t> buf);

// The largest moov payload the stepping search reads.
inline constexpr uint64_t kMaxMoovPayload = 134217728;
// The head of a video file that the probes read in one piece.
inline constexpr size_t kVideoHeadBytes = 4194304;
// The block an image header read takes from the file, first at its start.
inline constexpr size_t kImageHeaderBlock = 4096;

// The stepping search through the top-level boxes of a source of the given length for the movie
// box; reads only box headers and at most one moov payload.
std::optional<Dimensions> find_moov_by_stepping(ByteSource& src, uint64_t length);

// ---- other containers, read from the head of the file ------------------------------------------

// PixelWidth and PixelHeight of a Matroska or WebM head (Segment, Tracks, TrackEntry and Video
// are entered; every other element is stepped over), turned into the displayed size by the
// DisplayWidth, DisplayHeight and DisplayUnit of the same Video element.
std::optional<Dimensions> scan_ebml_dimensions(std::span<const uint8_t> head);
// The main AVI header, at the top of the RIFF form or inside its LIST "hdrl".
std::optional<Dimensions> scan_avi_dimensions(std::span<const uint8_t> head);
// The picture size of a Theora identification header in the opening pages of an Ogg stream.
std::optional<Dimensions> scan_ogg_theora_dimensions(std::span<const uint8_t> head);

// The methods after the stepping search, on the head, in order: boxes, EBML, AVI, Ogg.
std::optional<Dimensions> probe_video_head(std::span<const uint8_t> head);

// The whole video probe on an open source: head, stepping search, then the head's methods.
// An error only when the head cannot be read (the bare cause text); nothing when no method
// gives a size.
Result<std::optional<Dimensions>> probe_video_source(ByteSource& src);

}  // namespace zelvora::library
