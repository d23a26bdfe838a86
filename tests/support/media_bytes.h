// Small media files made from bytes (no tools), for the tests and the benchmarks: a valid header
// of each format followed by a little padding, enough for the probes, which read headers only.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::testing {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes& b, uint32_t v) {
    // Shifts of 24, 16, 8 and 0 put the highest byte first: 13 becomes 00 00 00 0D.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_be16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put_le32(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_le16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put(Bytes& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }
inline void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes box(std::string_view type, const Bytes& payload) {
    Bytes b;
    // The size counts the box's own 8 bytes of size and type, so an empty box says 8; this holds
    // only for a type of four characters.
    put_be32(b, static_cast<uint32_t>(8 + payload.size()));
    put(b, type);
    put(b, payload);
    return b;
}

inline Bytes png_bytes(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_be32(b, 13);
    put(b, "IHDR");
    put_be32(b, w);
    put_be32(b, h);
    // The first five bytes complete the 13 of IHDR, after 4 each for width and height; the other
    // four fill the CRC field.
    put(b, Bytes{8, 6, 0, 0, 0, 0, 0, 0, 0});
    put_be32(b, 0);
    put(b, "IEND");
    put_be32(b, 0);
    return b;
}

inline Bytes jpeg_bytes(uint16_t w, uint16_t h) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    put(b, Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    Bytes app1 = {0xFF, 0xE1, 0x01, 0x02};  // an EXIF-sized segment to step over
    // The length 0x0102 is 258 and counts itself but not the two marker bytes, so the segment
    // takes 260 bytes and the frame header follows directly.
    app1.resize(4 + 0x100, 0);
    put(b, app1);
    // Height comes before width here, unlike in the parameters.
    put(b, Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                 static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    put(b, Bytes{0xFF, 0xD9});
    return b;
}

inline Bytes gif_bytes(uint16_t w, uint16_t h) {
    Bytes b;
    put(b, "GIF89a");
    put_le16(b, w);
    put_le16(b, h);
    put(b, Bytes{0, 0, 0, 0x3B});
    return b;
}

inline Bytes bmp_bytes(int32_t w, int32_t h) {
    Bytes b = {'B', 'M'};
    // 14 bytes of file header, 40 of info header and 4 of pixel data, which therefore starts at
    // 54.
    put_le32(b, 58);
    put_le32(b, 0);
    put_le32(b, 54);
    put_le32(b, 40);
    put_le32(b, static_cast<uint32_t>(w));
    put_le32(b, static_cast<uint32_t>(h));
    put_le16(b, 1);
    put_le16(b, 24);
    b.resize(58, 0);
    return b;
}

inline Bytes webp_bytes(uint32_t w, uint32_t h) {
    Bytes b;
    put(b, "RIFF");
    put_le32(b, 4 + 8 + 5);
    put(b, "WEBP");
    put(b, "VP8L");
    put_le32(b, 5);
    b.push_back(0x2F);
    // Each side is stored less one in 14 bits, width lowest: 3 x 2 gives 2 | (1 << 14) = 0x4002.
    // Both sides must be from 1 to 16384, or they spill into other bits.
    put_le32(b, (w - 1) | ((h - 1) << 14));
    b.push_back(0);
    return b;
}

inline Bytes tiff_bytes(uint16_t w = 1, uint16_t h = 1) {
    Bytes b = {'I', 'I', 42, 0};
    put_le32(b, 8);
    put_le16(b, 2);
    for (auto [tag, v] : {std::pair<uint16_t, uint16_t>{256, w}, {257, h}}) {
        put_le16(b, tag);
        put_le16(b, 3);
        put_le32(b, 1);
        // A 16-bit value takes the first half of the entry's four-byte value field, so two zero
        // bytes follow.
        put_le16(b, v);
        put_le16(b, 0);
    }
    put_le32(b, 0);
    return b;
}

// An MP4 whose movie box follows its (tiny) media data, as ffmpeg writes them by default.
inline Bytes mp4_bytes(uint32_t w, uint32_t h) {
    Bytes ftyp;
    put(ftyp, "isom");
    put_be32(ftyp, 0x200);
    put(ftyp, "isomiso2avc1mp41");
    // A version 0 track header holds 76 bytes before its width, so the two sizes appended next
    // land in their fields.
    Bytes tkhd(76, 0);
    // Sizes are 16.16 fixed point: 640 becomes 0x02800000, and 65536 or more would lose its high
    // bits.
    put_be32(tkhd, w << 16);
    put_be32(tkhd, h << 16);
    Bytes hdlr(8, 0);
    put(hdlr, "vide");
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes trak = box("trak", [&] {
        Bytes t = box("tkhd", tkhd);
        put(t, box("mdia", box("hdlr", hdlr)));
        return t;
    }());
    Bytes b = box("ftyp", ftyp);
    put(b, box("free", {}));
    put(b, box("mdat", Bytes(512, 0)));
    // Starts at offset 560, after 32 bytes of ftyp, 8 of free and 520 of mdat, which a probe has
    // to step over.
    put(b, box("moov", trak));
    return b;
}

inline Bytes mkv_bytes(uint8_t w, uint8_t h) {
    Bytes video = {0xE0, 0x86, 0xB0, 0x81, w, 0xBA, 0x81, h};
    // A one-byte size carries the marker bit 0x80: the 8 bytes of video give 0x88, and the 10
    // bytes of entry give 0x8A below.
    Bytes entry = {0xAE, static_cast<uint8_t>(0x80 | video.size())};
    put(entry, video);
    Bytes tracks = {0x16, 0x54, 0xAE, 0x6B, static_cast<uint8_t>(0x80 | entry.size())};
    put(tracks, entry);
    Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 0x01};
    // A size with all its value bits set means unknown, so the segment need not state how much
    // follows.
    put(b, Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    put(b, tracks);
    b.resize(b.size() + 256, 0);
    return b;
}

inline Bytes avi_bytes(uint32_t w, uint32_t h) {
    Bytes avih(32, 0);
    // With 32 bytes already there, width lands at offset 32 and height at 36; the resize then
    // fills the header up to 56.
    put_le32(avih, w);
    put_le32(avih, h);
    avih.resize(56, 0);
    Bytes hdrl;
    put(hdrl, "hdrl");
    put(hdrl, "avih");
    put_le32(hdrl, static_cast<uint32_t>(avih.size()));
    put(hdrl, avih);
    Bytes b;
    put(b, "RIFF");
    // hdrl is 68 bytes, so this is 80: 4 for the form name, 8 for the LIST header, then the list
    // itself.
    put_le32(b, static_cast<uint32_t>(4 + 8 + hdrl.size()));
    put(b, "AVI ");
    put(b, "LIST");
    put_le32(b, static_cast<uint32_t>(hdrl.size()));
    put(b, hdrl);
    return b;
}

// An icon directory of one 16 x 16 entry: a format that no probe reads.
inline Bytes ico_bytes() { return {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0}; }

}  // namespace zelvora::testing
