// Tile images decoded at the size they are drawn.
//
// A tile asks for its image with the query "?w=NNN", NNN being the pixel width it is drawn at.
// The server then answers with the image scaled down to that width (never enlarged), upright by
// its EXIF orientation, as a JPEG, or as a PNG where it has transparent pixels. The answer is
// computed in memory and never written anywhere; a small cache keeps recent answers. What cannot
// or need not be scaled is answered with the file's own bytes: animations, formats other than
// JPEG, PNG, WebP, BMP and GIF (TIFF, AVIF, SVG, videos: the engine draws them, or not, as
// before), broken files, images already no wider than asked and headers claiming absurd sizes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shared/content_sniff.h"

namespace zelvora::asset_server {

inline constexpr int kMinScaleWidth = 16;
inline constexpr int kMaxScaleWidth = 4096;
// Pixels a scale may decode, after the reduction JPEG decoding gives for free; a header that
// asks for more is not decoded at all.
inline constexpr uint64_t kMaxDecodePixels = 50'000'000;
// Larger files are answered as they are without being read.
inline constexpr uint64_t kMaxScaleFileBytes = 64ull * 1024 * 1024;
inline constexpr size_t kScaleCacheBytes = 32ull * 1024 * 1024;

// The reduction (1, 2, 4 or 8) at which a JPEG of w x h is decoded for a tile `wanted` pixels
// wide: the largest that keeps the shorter side at least as wide as asked, since the orientation,
// and so which side becomes the width, is not known before decoding.
uint64_t jpeg_reduction(uint64_t w, uint64_t h, uint64_t wanted);

// The width a request's query asks for.
struct ScaleWidth {
    enum class Kind { None, Width, Invalid } kind = Kind::None;
    int width = 0;
    bool operator==(const ScaleWidth&) const = default;
};

// Reads "w" from a query (the text after "?", "&"-separated pairs; other names are ignored).
// No "w" gives Kind::None. A "w" that is not plain decimal digits without a leading zero, lies
// outside kMinScaleWidth..kMaxScaleWidth or is given twice gives Kind::Invalid.
ScaleWidth parse_scale_width(std::string_view query);

// Whether images of this content are ever scaled (is_scalable_image then looks at the file).
bool is_scalable_content(SniffedContent content);

// Whether an image of this content may be scaled: the still formats the page's engine draws
// (JPEG, PNG, WebP, BMP, GIF) and not an animation (an animated GIF, PNG or WebP). `bytes` is
// the whole file.
bool is_scalable_image(SniffedContent content, std::string_view bytes);

// The PNG `bytes` with only the chunks needed to draw it, up to its end chunk: the critical ones,
// transparency, gamma, chromaticities, sRGB, significant bits and its first colour profile. Text
// chunks, which the decoder inflates and keeps before the image's size is known (999 compressed
// texts of 8 MB each in a 7.8 MB file), and every other chunk are left out. Nothing when there
// is nothing to leave out.
std::optional<std::string> png_drawing_chunks(std::string_view bytes);

// Bytes of chunks before a PNG's image data that png_drawing_chunks leaves out, beyond which the
// file's plain answer (the page's full-window view) is that copy rather than the file: the page's
// engine inflates every text and keeps it (999 texts in a 7.8 MB file cost it 7.6 GB). Cameras
// and editors write a few kilobytes of text, an XMP packet some tens, so every ordinary PNG is
// still answered with its own bytes.
inline constexpr uint64_t kMaxUndrawnPngBytes = 1024 * 1024;

// Whether png_drawing_chunks keeps a chunk of this type; `had_profile` tells whether a colour
// profile was kept before, and is set when this one is.
bool png_chunk_needed(std::string_view type, bool& had_profile);

struct ScaledImage {
    std::string bytes;
    std::string mime;  // "image/jpeg" or "image/png"
};

// The image of `bytes` scaled to `width` pixels wide, upright; nothing when it is to be answered
// as it is. A PNG is decoded from png_drawing_chunks, and where it is no wider than asked and
// has chunks to leave out, that copy is the answer. Once `cancelled` (may be null) is set, the
// decode stops at its next piece of input and gives nothing: the caller must not take that for
// the file's own answer. The pieces are of 64 KB, and a JPEG's are cut before each scan too,
// since the decoder does the work of a scan as its next one begins: a piece of a few bytes can
// hold a scan of the whole image.
std::optional<ScaledImage> scale_image(std::string_view bytes, SniffedContent content, int width,
                                       const std::atomic<bool>* cancelled = nullptr);

// The file whose answer is cached: its identity and version, and the width asked for.
struct ScaleKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    int width = 0;  // 0: the PNG without the chunks its drawing leaves out, at its own size
    bool operator==(const ScaleKey&) const = default;
};

struct ScaleKeyHash {
    size_t operator()(const ScaleKey& k) const;
};

// Recent answers, least recently used dropped first, within a byte budget. An empty entry
// (nullptr) records that the file is answered as it is. Thread-safe.
class ScaleCache {
public:
    explicit ScaleCache(size_t max_bytes = kScaleCacheBytes) : max_bytes_(max_bytes) {}

    // Nothing when the key is not cached; a null pointer when the file is answered as it is.
    std::optional<std::shared_ptr<const ScaledImage>> find(const ScaleKey& key);
    void put(const ScaleKey& key, std::shared_ptr<const ScaledImage> image);
    size_t bytes() const;

private:
    struct Entry {
        ScaleKey key;
        std::shared_ptr<const ScaledImage> image;
        size_t cost = 0;
    };
    mutable std::mutex mutex_;
    size_t max_bytes_;
    size_t bytes_ = 0;
    std::list<Entry> order_;  // most recent first
    std::unordered_map<ScaleKey, std::list<Entry>::iterator, ScaleKeyHash> index_;
};

}  // namespace zelvora::asset_server
