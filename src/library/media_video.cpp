// Video sizes: ISO base media boxes, Matroska/WebM elements, the AVI main header and the Theora
// identification header. Only the head of the file, box headers and one movie box are read.

#include <cstring>
#include <utility>

#include "library/media_parsers.h"

namespace zelvora::library {
namespace {

bool type_is(std::span<const uint8_t> buf, size_t at, const char* four) {
    return at <= buf.size() && buf.size() - at >= 4 && std::memcmp(buf.data() + at, four, 4) == 0;
}

// Saturating addition on buffer offsets.
size_t add(size_t a, size_t b) { return static_cast<size_t>(sat_add(a, b)); }

std::optional<Dimensions> nonzero(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return Dimensions{width, height};
}

// The handler type of an mdia box: its first hdlr box with at least 12 bytes of payload.
std::optional<BoxType> handler_type(std::span<const uint8_t> buf, const BoxRange& mdia) {
    for (const auto& hdlr : parse_child_boxes(buf, mdia.start, mdia.end, box_type("hdlr"))) {
        if (hdlr.end - hdlr.start < 12) continue;
        size_t at = hdlr.start + 8;
        if (add(at, 4) > buf.size()) return std::nullopt;
        return BoxType{static_cast<char>(buf[at]), static_cast<char>(buf[at + 1]),
                       static_cast<char>(buf[at + 2]), static_cast<char>(buf[at + 3])};
    }
    return std::nullopt;
}

bool is_video_track(std::span<const uint8_t> buf, const BoxRange& trak) {
    for (const auto& mdia : parse_child_boxes(buf, trak.start, trak.end, box_type("mdia"))) {
        if (handler_type(buf, mdia) == box_type("vide")) return true;
    }
    return false;
}

// The first sample entry of a track's video description: the coded width and height it states
// and the pixel aspect of its pasp box (hSpacing:vSpacing), where it has them.
struct SampleEntry {
    uint32_t width = 0, height = 0;
    uint32_t h_spacing = 0, v_spacing = 0;
};

std::optional<BoxRange> first_box(std::span<const uint8_t> buf, const std::vector<BoxRange>& boxes) {
    if (boxes.empty() || boxes.front().start >= buf.size()) return std::nullopt;
    return boxes.front();
}

std::optional<SampleEntry> video_sample_entry(std::span<const uint8_t> buf, const BoxRange& trak) {
    for (const auto& mdia : parse_child_boxes(buf, trak.start, trak.end, box_type("mdia"))) {
        if (handler_type(buf, mdia) != box_type("vide")) continue;
        auto minf = first_box(buf, parse_child_boxes(buf, mdia.start, mdia.end, box_type("minf")));
        if (!minf) return std::nullopt;
        auto stbl = first_box(buf, parse_child_boxes(buf, minf->start, minf->end, box_type("stbl")));
        if (!stbl) return std::nullopt;
        auto stsd = first_box(buf, parse_child_boxes(buf, stbl->start, stbl->end, box_type("stsd")));
        if (!stsd) return std::nullopt;
        // Version, flags and the entry count, then the entries as boxes of their codec's type.
        size_t entry = add(stsd->start, 8);
        size_t limit = std::min(stsd->end, buf.size());
        if (add(entry, 8) > limit) return std::nullopt;
        size_t entry_end = std::min(add(entry, be32(buf.data() + entry)), limit);
        size_t payload = entry + 8;
        // Reserved and reference index (8), predefined and reserved (16), width and height.
        if (add(payload, 28) > entry_end) return std::nullopt;
        SampleEntry out;
        out.width = be16(buf.data() + payload + 24);
        out.height = be16(buf.data() + payload + 26);
        // The fixed part of a visual sample entry is 78 bytes; its boxes follow.
        for (const auto& pasp : parse_child_boxes(buf, add(payload, 78), entry_end, box_type("pasp"))) {
            if (pasp.end - pasp.start < 8) continue;
            out.h_spacing = be32(buf.data() + pasp.start);
            out.v_spacing = be32(buf.data() + pasp.start + 4);
            break;
        }
        return out;
    }
    return std::nullopt;
}

// The size the track header gives, widened or narrowed by the pixel aspect where the header
// states the coded size: MP4 writers put the displayed size in tkhd, while QuickTime writers
// (ffmpeg's mov, for one) keep the coded size there and give the aspect in pasp alone.
Dimensions displayed_track_size(std::span<const uint8_t> buf, const BoxRange& trak, Dimensions header) {
    auto entry = video_sample_entry(buf, trak);
    if (!entry || entry->h_spacing == 0 || entry->v_spacing == 0 || entry->h_spacing == entry->v_spacing)
        return header;
    if (header.width != entry->width || header.height != entry->height) return header;
    uint64_t width = (uint64_t{header.width} * entry->h_spacing + entry->v_spacing / 2) / entry->v_spacing;
    if (width == 0 || width > UINT32_MAX) return header;
    return {static_cast<uint32_t>(width), header.height};
}

std::optional<Dimensions> track_size(std::span<const uint8_t> buf, const BoxRange& trak) {
    for (const auto& tkhd : parse_child_boxes(buf, trak.start, trak.end, box_type("tkhd"))) {
        if (tkhd.start >= buf.size()) return std::nullopt;
        size_t offset = buf[tkhd.start] == 1 ? 88 : 76;
        if (tkhd.end - tkhd.start < add(offset, 8)) continue;
        size_t at = tkhd.start + offset;
        if (add(at, 8) > buf.size()) return std::nullopt;
        // 16.16 fixed point: the integer part is the upper half, the fraction is dropped.
        uint32_t width = be32(buf.data() + at) >> 16;
        uint32_t height = be32(buf.data() + at + 4) >> 16;
        auto size = nonzero(width, height);
        if (!size) continue;
        *size = displayed_track_size(buf, trak, *size);
        // The transformation matrix {a b u, c d v, x y w} comes right before the size. The player
        // shows the picture turned by it: a quarter turn (a = d = 0) swaps width and height.
        const uint8_t* matrix = buf.data() + at - 36;
        const bool quarter_turn = be32(matrix) == 0 && be32(matrix + 16) == 0 && be32(matrix + 4) != 0 &&
                                  be32(matrix + 12) != 0;
        if (quarter_turn) std::swap(size->width, size->height);
        return size;
    }
    return std::nullopt;
}

// ---- EBML ---------------------------------------------------------------------------------------

constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kDisplayWidth = 0x54B0;
constexpr uint32_t kDisplayHeight = 0x54BA;
constexpr uint32_t kDisplayUnit = 0x54B2;

// The display size of a Matroska video track. Without one of the two, the pixel value stands
// for it. In pixels (unit 0) it is the size the picture is shown at; in centimetres, inches or
// as a bare aspect ratio (units 1 to 3) only its ratio counts, and the picture keeps its coded
// height at that ratio, as players show it. An unknown unit, or a zero, keeps the coded size.
struct DisplaySize {
    std::optional<uint64_t> width, height;
    uint64_t unit = 0;

    Dimensions applied_to(Dimensions coded) const {
        const uint64_t w = width.value_or(coded.width), h = height.value_or(coded.height);
        if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return coded;
        if (unit == 0) return {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        if (unit > 3) return coded;
        const uint64_t scaled = (uint64_t{coded.height} * w + h / 2) / h;
        if (scaled == 0 || scaled > UINT32_MAX) return coded;
        return {static_cast<uint32_t>(scaled), coded.height};
    }
};

int vint_length(uint8_t first) {
    int n = 1;
    for (uint8_t mask = 0x80; mask != 0 && (first & mask) == 0; mask >>= 1) ++n;
    return n;
}

struct EbmlHeader {
    uint64_t id = 0;
    size_t data = 0;    // data start
    uint64_t size = 0;  // declared data size
};

// The identifier and size of the element at p, when both lie inside the buffer.
std::optional<EbmlHeader> ebml_header(std::span<const uint8_t> buf, size_t p) {
    if (p >= buf.size() || buf[p] == 0) return std::nullopt;
    int id_len = vint_length(buf[p]);
    if (buf.size() - p < static_cast<size_t>(id_len)) return std::nullopt;
    EbmlHeader h;
    for (int i = 0; i < id_len; ++i) h.id = (h.id << 8) | buf[p + i];
    size_t q = p + id_len;
    if (q >= buf.size() || buf[q] == 0) return std::nullopt;
    int size_len = vint_length(buf[q]);
    if (buf.size() - q < static_cast<size_t>(size_len)) return std::nullopt;
    // The first byte keeps only the bits after its length marker (none for an 8-byte size).
    h.size = size_len >= 8 ? 0 : buf[q] & (0xFF >> size_len);
    for (int i = 1; i < size_len; ++i) h.size = (h.size << 8) | buf[q + i];
    h.data = q + size_len;
    return h;
}

bool is_entered_master(uint64_t id) {
    return id == kSegment || id == kTracks || id == kTrackEntry || id == kVideo;
}

// ---- AVI ------------------------------------------------------------------------------------------

std::optional<Dimensions> walk_avi_chunks(std::span<const uint8_t> head, size_t pos, size_t end,
                                          bool top) {
    while (end >= 8 && pos <= end - 8) {
        uint32_t size = le32(head.data() + pos + 4);
        size_t data = pos + 8;
        size_t chunk_end = std::min(add(data, size), end);
        if (type_is(head, pos, "avih") && chunk_end - pos >= 48) {
            if (auto dims = nonzero(le32(head.data() + pos + 40), le32(head.data() + pos + 44)))
                return dims;
        }
        if (top && type_is(head, pos, "LIST") && chunk_end - data >= 4 &&
            type_is(head, data, "hdrl")) {
            if (auto dims = walk_avi_chunks(head, data + 4, chunk_end, false)) return dims;
        }
        pos = add(chunk_end, size % 2);
    }
    return std::nullopt;
}

}  // namespace

std::vector<BoxRange> parse_child_boxes(std::span<const uint8_t> buf, size_t start, size_t end,
                                        BoxType wanted) {
    std::vector<BoxRange> found;
    size_t limit = std::min(end, buf.size());
    size_t pos = start;
    while (add(pos, 8) <= limit) {
        uint64_t size = be32(buf.data() + pos);
        size_t header = 8;
        if (size == 0) {
            size = end - pos;
        } else if (size == 1) {
            if (add(pos, 16) > buf.size()) break;
            size = be64(buf.data() + pos + 8);
            header = 16;
        }
        if (size < header) break;
        size_t box_end = static_cast<size_t>(std::min<uint64_t>(sat_add(pos, size), SIZE_MAX));
        box_end = std::min({box_end, end, buf.size()});
        size_t payload = pos + header;
        if (box_end <= payload) break;
        if (std::memcmp(buf.data() + pos + 4, wanted.data(), 4) == 0) found.push_back({payload, box_end});
        pos = box_end;
    }
    return found;
}

std::optional<Dimensions> find_video_track_size(std::span<const uint8_t> buf) {
    for (const auto& moov : parse_child_boxes(buf, 0, buf.size(), box_type("moov"))) {
        for (const auto& trak : parse_child_boxes(buf, moov.start, moov.end, box_type("trak"))) {
            if (!is_video_track(buf, trak)) continue;
            if (auto size = track_size(buf, trak)) return size;
        }
    }
    return std::nullopt;
}

std::optional<Dimensions> find_moov_by_stepping(ByteSource& src, uint64_t length) {
    uint64_t pos = 0;
    while (length >= 8 && pos <= length - 8) {
        uint8_t h[16];
        if (!read_file_range(src, pos, std::span<uint8_t>(h, 8))) return std::nullopt;
        uint64_t size = be32(h);
        uint64_t header = 8;
        if (size == 0) {
            size = length - pos;
        } else if (size == 1) {
            if (!read_file_range(src, pos + 8, std::span<uint8_t>(h + 8, 8))) return std::nullopt;
            size = be64(h + 8);
            header = 16;
        }
        if (size < header) return std::nullopt;
        if (std::memcmp(h + 4, "moov", 4) == 0) {
            uint64_t payload = size - header;
            if (payload > kMaxMoovPayload) return std::nullopt;
            // A payload that runs past the end cannot be read whole; say so before allocating.
            if (payload > sat_sub(length, sat_add(pos, header))) return std::nullopt;
            std::vector<uint8_t> box(8 + payload);
            uint32_t total = static_cast<uint32_t>(8 + payload);
            box[0] = static_cast<uint8_t>(total >> 24);
            box[1] = static_cast<uint8_t>(total >> 16);
            box[2] = static_cast<uint8_t>(total >> 8);
            box[3] = static_cast<uint8_t>(total);
            std::memcpy(box.data() + 4, "moov", 4);
            if (!read_file_range(src, pos + header, std::span<uint8_t>(box).subspan(8)))
                return std::nullopt;
            return find_video_track_size(box);
        }
        uint64_t next = sat_add(pos, size);
        if (next == UINT64_MAX) return std::nullopt;
        pos = next;
    }
    return std::nullopt;
}

std::optional<Dimensions> scan_ebml_dimensions(std::span<const uint8_t> head) {
    std::optional<uint64_t> width, height;
    DisplaySize display;
    // Where the Video element last entered ends: the display size and its unit follow the pixel
    // size inside it, so the scan reads on to its end once the pixel size is known. A Video
    // element that does not lie whole in the head gives the pixel size alone: the bytes after
    // its pixel size may be anything.
    size_t video_end = 0;
    bool pixels_found = false;
    size_t p = 0;
    while (p < head.size()) {
        if (pixels_found && p >= video_end) break;
        auto h = ebml_header(head, p);
        if (h && is_entered_master(h->id)) {
            // A master on the way to the video settings: go on with its first child, whatever
            // its declared size (also an undetermined one, or one that ends beyond the head).
            if (h->id == kVideo) {
                video_end = h->size > head.size() - h->data ? h->data : h->data + static_cast<size_t>(h->size);
                display = {};
            }
            p = h->data;
            continue;
        }
        if (!h || h->size > head.size() - h->data) {
            p += 1;
            continue;
        }
        size_t end = h->data + static_cast<size_t>(h->size);
        auto value = [&] {
            uint64_t v = 0;
            for (size_t i = h->data; i < end; ++i) v = (v << 8) | head[i];
            return v;
        };
        if (h->size <= 4 && !pixels_found) {
            if (h->id == kPixelWidth) width = value();
            if (h->id == kPixelHeight) height = value();
            pixels_found = width && height && *width != 0 && *height != 0;
        }
        if (h->size <= 4) {
            if (h->id == kDisplayWidth) display.width = value();
            if (h->id == kDisplayHeight) display.height = value();
            if (h->id == kDisplayUnit) display.unit = value();
        }
        p = end;
    }
    if (!pixels_found) return std::nullopt;
    Dimensions coded{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
    // Pixels found outside a Video element have no display size of theirs.
    if (p > video_end) return coded;
    return display.applied_to(coded);
}

std::optional<Dimensions> scan_avi_dimensions(std::span<const uint8_t> head) {
    if (head.size() < 20 || !type_is(head, 0, "RIFF") || !type_is(head, 8, "AVI ")) return std::nullopt;
    return walk_avi_chunks(head, 12, head.size(), true);
}

std::optional<Dimensions> scan_ogg_theora_dimensions(std::span<const uint8_t> head) {
    // Every logical stream opens with a page of its own before any other page, so the Theora
    // header is in one of the opening pages, each marked as the beginning of its stream.
    size_t pos = 0;
    while (head.size() >= 27 && pos <= head.size() - 27 && type_is(head, pos, "OggS")) {
        const uint8_t* page = head.data() + pos;
        if (page[4] != 0 || (page[5] & 0x02) == 0) break;
        size_t segments = page[26];
        size_t body = pos + 27 + segments;
        if (body > head.size()) break;
        size_t first_packet = 0, body_len = 0;
        bool first_done = false;
        for (size_t i = 0; i < segments; ++i) {
            uint8_t lace = page[27 + i];
            body_len += lace;
            if (!first_done) {
                first_packet += lace;
                first_done = lace < 255;
            }
        }
        first_packet = std::min(first_packet, head.size() - body);
        const uint8_t* p = head.data() + body;
        if (first_packet >= 20 && p[0] == 0x80 && std::memcmp(p + 1, "theora", 6) == 0) {
            return nonzero(be24(p + 14), be24(p + 17));
        }
        pos = body + body_len;
    }
    return std::nullopt;
}

std::optional<Dimensions> probe_video_head(std::span<const uint8_t> head) {
    if (auto dims = find_video_track_size(head)) return dims;
    if (head.empty()) return std::nullopt;
    if (auto dims = scan_ebml_dimensions(head)) return dims;
    if (auto dims = scan_avi_dimensions(head)) return dims;
    return scan_ogg_theora_dimensions(head);
}

Result<std::optional<Dimensions>> probe_video_source(ByteSource& src) {
    auto head = TRY(read_up_to(src, 0, kVideoHeadBytes));
    if (auto length = src.length()) {
        if (auto dims = find_moov_by_stepping(src, *length)) return dims;
    }
    return probe_video_head(head);
}

}  // namespace zelvora::library
