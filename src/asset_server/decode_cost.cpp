#include "asset_server/decode_cost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "asset_server/image_scale.h"
#include "platform/system.h"

namespace zelvora::asset_server {

namespace {

constexpr int kMaxSegments = 1024;
constexpr uint64_t kBlockBytes = 64 * 2;  // 8 x 8 coefficients of 2 bytes

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
uint64_t round_up(uint64_t a, uint64_t b) { return ceil_div(a, b) * b; }

uint32_t be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t le16(std::string_view b, size_t at) { return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8); }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16); }
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
uint32_t be32(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// The bytes of a file, from the head where it holds them, else read from the file a window at a
// time, so that a walk of many small segments costs few reads.
class FileBytes {
public:
    FileBytes(int fd, uint64_t size, std::string_view head) : fd_(fd), size_(size), head_(head) {}

    // The bytes from `at` on that are at hand (at least one), reading them first where needed;
    // empty at the end of the file or when it cannot be read.
    std::string_view from(uint64_t at) {
        if (at >= size_) return {};
        if (at < head_.size()) return head_.substr(size_t(at));
        if (at < window_at_ || at >= window_at_ + window_.size()) {
            window_.resize(size_t(std::min<uint64_t>(kWindow, size_ - at)));
            auto got = platform::read_at(fd_, window_.data(), window_.size(), at);
            if (!got || *got == 0) {
                window_.clear();
                return {};
            }
            window_.resize(*got);
            window_at_ = at;
        }
        return std::string_view(window_).substr(size_t(at - window_at_));
    }

    // Reads `n` bytes at `at`; false when the file is shorter.
    bool read(uint64_t at, size_t n, unsigned char* out) {
        if (at + n > size_) return false;
        while (n > 0) {
            const std::string_view got = from(at);
            if (got.empty()) return false;
            const size_t take = std::min(n, got.size());
            std::copy_n(got.data(), take, out);
            out += take, at += take, n -= take;
        }
        return true;
    }

    // Where the marker that ends the entropy-coded data from `at` stands: the first 0xFF followed
    // by neither a stuffed 0x00 nor a restart marker (fill bytes 0xFF before it are skipped);
    // nothing when the file ends first.
    std::optional<uint64_t> next_marker(uint64_t at) {
        while (true) {
            const std::string_view got = from(at);
            if (got.empty()) return std::nullopt;
            const void* ff = std::memchr(got.data(), 0xff, got.size());
            if (!ff) {
                at += got.size();
                continue;
            }
            const uint64_t mark = at + uint64_t(static_cast<const char*>(ff) - got.data());
            unsigned char next;
            if (!read(mark + 1, 1, &next)) return std::nullopt;
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) at = mark + 2;
            else if (next == 0xff) at = mark + 1;
            else return mark;
        }
    }

private:
    static constexpr size_t kWindow = 64 * 1024;
    int fd_;
    uint64_t size_;
    std::string_view head_;
    std::string window_;
    uint64_t window_at_ = 0;
};

bool is_frame_marker(unsigned m) {
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

// The largest chunk the PNG decoder takes (libpng's limit on one chunk's memory): the largest
// colour profile, once inflated.
constexpr uint64_t kMaxPngChunkBytes = 8'000'000;
// Deflate's largest ratio.
constexpr uint64_t kMaxInflateRatio = 1032;

}  // namespace

JpegHeader read_jpeg_header(int fd, uint64_t size, std::string_view head) {
    JpegHeader out;
    FileBytes in(fd, size, head);
    unsigned char b[4];
    if (!in.read(0, 2, b) || b[0] != 0xff || b[1] != 0xd8) return out;
    uint64_t pos = 2;
    bool have_frame = false;
    // After the frame, the segments of a file whose scans are counted: its scans, their tables
    // and restart intervals, and what else it holds.
    int after_frame = 0;
    const int max_after_frame = kMaxSegments + 4 * kMaxJpegScans;
    int scans = 0;
    // Whether the walk ends with what it found where the file stops being segments: past the
    // frame of a file with several scans, the decoder draws what a file cut short holds.
    auto found = [&] { return have_frame && (scans > 0 || out.frame.progressive); };
    for (int segment = 0; have_frame || segment < kMaxSegments; ++segment) {
        if (have_frame && ++after_frame > max_after_frame) {
            out.kind = JpegHeader::Kind::TooDeep;
            out.frame = {};
            return out;
        }
        if (!in.read(pos, 2, b) || b[0] != 0xff) {
            if (found()) break;
            return out;
        }
        const unsigned marker = b[1];
        if (marker == 0xff) {  // a fill byte before the marker
            ++pos;
            continue;
        }
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {  // no length follows
            pos += 2;
            continue;
        }
        if (marker == 0xd8 || marker == 0xd9 || marker == 0x00) {
            if (found()) break;
            return out;
        }
        if (!in.read(pos + 2, 2, b)) {
            if (found()) break;
            return out;
        }
        const uint32_t length = be16(b);
        if (length < 2) {
            if (found()) break;
            return out;
        }
        if (is_frame_marker(marker)) {
            if (have_frame) {
                if (scans == 0) return out;  // two frames before a scan
                break;
            }
            if (length < 8) return out;
            unsigned char frame[2 + 6 + 255 * 3];
            const size_t body = std::min<size_t>(length - 2, sizeof frame);
            if (!in.read(pos + 4, body, frame)) return out;
            const unsigned count = frame[5];
            if (count == 0 || body < 6 + 3 * size_t(count)) return out;
            JpegFrame& f = out.frame;
            f.height = be16(frame + 1);
            f.width = be16(frame + 3);
            if (f.width == 0 || f.height == 0) return out;  // a height given later (DNL): refused
            // Progressive: SOF2, SOF6, SOF10, SOF14.
            f.progressive = (marker & 0x03) == 0x02;
            f.several_scans = f.progressive;
            for (unsigned i = 0; i < count; ++i) {
                const unsigned sampling = frame[6 + 3 * i + 1];
                const int h = int(sampling >> 4), v = int(sampling & 0x0f);
                if (h < 1 || h > 4 || v < 1 || v > 4) return out;
                f.components.push_back({h, v});
            }
            have_frame = true;
        } else if (marker == 0xda) {
            if (!have_frame) return out;
            if (scans == 0) {
                if (!in.read(pos + 4, 1, b)) return out;
                out.frame.several_scans = out.frame.several_scans || b[0] < out.frame.components.size();
                // One scan of every component: the decoder reads no other.
                if (!out.frame.several_scans) {
                    scans = 1;
                    break;
                }
            }
            if (++scans > kMaxJpegScans) break;
            const auto end = in.next_marker(pos + 2 + length);
            if (!end) break;
            pos = *end;
            continue;
        }
        pos += 2 + length;
    }
    if (!have_frame) {
        out.kind = JpegHeader::Kind::TooDeep;
        out.frame = {};
        return out;
    }
    // A frame whose first scan never came: as much as one scan (the decoder fails on it, or
    // draws nothing).
    out.frame.scans = std::max(scans, 1);
    out.kind = JpegHeader::Kind::Frame;
    return out;
}

std::optional<PngChunks> read_png_chunks(int fd, uint64_t size, std::string_view head) {
    FileBytes in(fd, size, head);
    PngChunks out;
    bool had_profile = false;
    uint64_t pos = 8;
    for (int chunk = 0; chunk < kMaxSegments; ++chunk) {
        unsigned char b[8];
        if (!in.read(pos, 8, b)) return std::nullopt;
        const uint64_t length = (uint64_t(b[0]) << 24) | (uint64_t(b[1]) << 16) | (uint64_t(b[2]) << 8) | b[3];
        const std::string_view type(reinterpret_cast<const char*>(b + 4), 4);
        if (type == "IDAT") return out;
        // The decoder keeps the first profile and ignores others.
        if (type == "iCCP" && out.profile_bytes == 0) out.profile_bytes = std::max<uint64_t>(length, 1);
        if (!png_chunk_needed(type, had_profile)) out.undrawn_bytes += 12 + length;
        pos += 12 + length;
    }
    return std::nullopt;
}

std::optional<PixelSize> read_pixel_size(std::string_view b, SniffedContent content) {
    switch (content) {
        case SniffedContent::Png:
            if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
            return PixelSize{be32(b, 16), be32(b, 20)};
        case SniffedContent::Gif:
            if (b.size() < 10) return std::nullopt;
            return PixelSize{le16(b, 6), le16(b, 8)};
        case SniffedContent::Bmp: {
            if (b.size() < 26) return std::nullopt;
            if (le32(b, 14) == 12) return PixelSize{le16(b, 18), le16(b, 20)};
            auto magnitude = [](uint32_t v) { return uint64_t(std::abs(int64_t(int32_t(v)))); };
            return PixelSize{magnitude(le32(b, 18)), magnitude(le32(b, 22))};  // negative: top down
        }
        case SniffedContent::WebP: {
            if (b.size() < 30) return std::nullopt;
            const std::string_view chunk = b.substr(12, 4);
            if (chunk == "VP8 ") {
                if (uint8_t(b[23]) != 0x9d || uint8_t(b[24]) != 0x01 || uint8_t(b[25]) != 0x2a)
                    return std::nullopt;
                return PixelSize{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
            }
            if (chunk == "VP8L") {
                if (uint8_t(b[20]) != 0x2f) return std::nullopt;
                const uint32_t bits = le32(b, 21);
                return PixelSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
            }
            if (chunk == "VP8X") return PixelSize{uint64_t(le24(b, 24)) + 1, uint64_t(le24(b, 27)) + 1};
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

uint64_t jpeg_scale_bytes(const JpegFrame& f, uint64_t file_size, int width) {
    int max_h = 1, max_v = 1;
    for (const auto& c : f.components) max_h = std::max(max_h, c.h), max_v = std::max(max_v, c.v);
    uint64_t blocks = 0, row_blocks = 0;
    for (const auto& c : f.components) {
        // As the decoder counts them: each component's blocks at its sampling, rounded up to
        // whole units of its sampling factors.
        const uint64_t across = ceil_div(uint64_t(f.width) * c.h, uint64_t(max_h) * 8);
        const uint64_t down = ceil_div(uint64_t(f.height) * c.v, uint64_t(max_v) * 8);
        blocks += round_up(across, c.h) * round_up(down, c.v);
        row_blocks += round_up(across, c.h) * c.v;
    }
    const uint64_t coefficients = (f.several_scans ? blocks : row_blocks) * kBlockBytes;
    const uint64_t denom = jpeg_reduction(f.width, f.height, width);
    const uint64_t channels = f.components.size() == 4 ? 4 : 3;
    const uint64_t image = round_up(ceil_div(f.width, denom) * channels, 4) * ceil_div(f.height, denom);
    return file_size + coefficients + 3 * image;
}

uint64_t jpeg_decode_work(const JpegFrame& f) {
    if (f.scans > kMaxJpegScans) return std::numeric_limits<uint64_t>::max();
    int max_h = 1, max_v = 1;
    for (const auto& c : f.components) max_h = std::max(max_h, c.h), max_v = std::max(max_v, c.v);
    uint64_t blocks = 0;
    for (const auto& c : f.components) {
        const uint64_t across = ceil_div(uint64_t(f.width) * c.h, uint64_t(max_h) * 8);
        const uint64_t down = ceil_div(uint64_t(f.height) * c.v, uint64_t(max_v) * 8);
        blocks += round_up(across, c.h) * round_up(down, c.v);
    }
    return blocks * uint64_t(std::max(f.scans, 1));
}

uint64_t full_decode_scale_bytes(PixelSize size, uint64_t file_size, int width) {
    // Beyond 2^24 a side the figure only has to be large, and must not wrap.
    size.width = std::min<uint64_t>(size.width, 1u << 24);
    size.height = std::min<uint64_t>(size.height, 1u << 24);
    const uint64_t w = std::max<uint64_t>(size.width, 1);
    const uint64_t out_w = std::min<uint64_t>(w, uint64_t(width));
    const uint64_t out_h = ceil_div(size.height * out_w, w);
    return file_size + 4 * size.width * size.height + 2 * 4 * out_w * out_h;
}

std::optional<DecodeCost> estimate_scale_cost(int fd, uint64_t size, std::string_view head,
                                              SniffedContent content, int width) {
    constexpr uint64_t kUntold = std::numeric_limits<uint64_t>::max();
    if (content == SniffedContent::Jpeg) {
        const JpegHeader header = read_jpeg_header(fd, size, head);
        switch (header.kind) {
            case JpegHeader::Kind::Frame:
                return DecodeCost{jpeg_scale_bytes(header.frame, size, width), jpeg_decode_work(header.frame)};
            case JpegHeader::Kind::TooDeep: return DecodeCost{kUntold, kUntold};
            case JpegHeader::Kind::Broken: return std::nullopt;
        }
    }
    // The decoder decodes no more pixels than kMaxDecodePixels: where the header cannot be read
    // here, at most that.
    const PixelSize pixels = read_pixel_size(head, content).value_or(PixelSize{kMaxDecodePixels, 1});
    DecodeCost cost{full_decode_scale_bytes(pixels, size, width),
                    std::min(pixels.width, kMaxDecodePixels) * std::min(pixels.height, kMaxDecodePixels) / 4};
    if (content == SniffedContent::Png) {
        // The copy that keeps the chunks needed to draw it, and the profile: inflated by the
        // decoder, kept as text in the decoded image's options (4/3 of it) and read back from
        // there when the tile is written.
        const auto chunks = read_png_chunks(fd, size, head);
        const uint64_t profile =
            chunks ? std::min(kMaxPngChunkBytes, chunks->profile_bytes * kMaxInflateRatio) : kMaxPngChunkBytes;
        cost.bytes += size + 4 * profile;
    }
    return cost;
}

}  // namespace zelvora::asset_server
