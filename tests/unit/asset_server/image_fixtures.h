// Small images for the scaling tests, made with GdkPixbuf, and a look at the images answered.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::testing {

struct Rgba {
    uint8_t r, g, b, a;
};

// A w x h image whose left half is `left` and right half `right`.
inline GdkPixbuf* halves(int w, int h, Rgba left, Rgba right, bool alpha) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
    const int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    guchar* px = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba& c = x < w / 2 ? left : right;
            guchar* q = px + y * stride + x * n;
            q[0] = c.r, q[1] = c.g, q[2] = c.b;
            if (alpha) q[3] = c.a;
        }
    return p;
}

// The image encoded as `type` ("jpeg", "png", "webp"); empty when GdkPixbuf cannot write it.
inline std::string encode(GdkPixbuf* p, const char* type) {
    gchar* buf = nullptr;
    gsize len = 0;
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save_to_buffer(p, &buf, &len, type, &error, nullptr);
    g_clear_error(&error);
    std::string out = ok ? std::string(buf, len) : std::string();
    g_free(buf);
    g_object_unref(p);
    return out;
}

// A JPEG with an EXIF block giving `orientation`, right after its start marker.
inline std::string with_orientation(std::string jpeg, int orientation) {
    std::string exif("\xff\xe1\x00\x22" "Exif\0\0" "MM\x00\x2a\x00\x00\x00\x08"
                     "\x00\x01" "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00"
                     "\x00\x00\x00\x00", 36);
    exif[29] = static_cast<char>(orientation);
    return jpeg.insert(2, exif);
}

// A JPEG whose frame header claims w x h.
inline std::string with_claimed_size(std::string jpeg, uint16_t w, uint16_t h) {
    size_t sof = jpeg.find("\xff\xc0");
    if (sof == std::string::npos) return {};
    jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h & 0xff);
    jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w & 0xff);
    return jpeg;
}

// A JPEG of one grey level, w x h, written by hand so that it can be of any size at once: one
// component, every block of DC difference 0 and no AC coefficient. Baseline, it is one scan
// (6 bits a block, so 65,500 x 65,500 is 50 MB); progressive, a DC scan (2 bits a block: 1.9 MB
// at 22,000 x 22,000) and one AC scan of runs of empty blocks, that one `ac_scans` times over
// (legal, and each costs the decoder a pass over every block). Without `scans`, the file stops
// after the header of its first scan.
inline std::string uniform_jpeg(int w, int h, bool progressive, bool scans = true, int ac_scans = 1) {
    std::string out("\xff\xd8", 2);
    auto segment = [&](unsigned char marker, const std::string& body) {
        out += char(0xff), out += char(marker);
        out += char((body.size() + 2) >> 8), out += char((body.size() + 2) & 0xff);
        out += body;
    };
    segment(0xdb, std::string(1, '\0') + std::string(64, '\1'));  // quantisation: all 1
    std::string frame{char(8), char(h >> 8), char(h & 0xff), char(w >> 8), char(w & 0xff), char(1),
                      char(1), char(0x11), char(0)};
    segment(progressive ? 0xc2 : 0xc0, frame);
    // DC: the standard luminance table (category 0 is "00"). AC: the end-of-band runs EOB0..EOB14
    // (symbols 0x00, 0x10, ... 0xe0), 4 bits each.
    std::string dc("\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                   "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 29);
    std::string ac("\x10\x00\x00\x00\x0f", 5);
    ac += std::string(12, '\0');
    for (int r = 0; r <= 14; ++r) ac += char(r << 4);
    segment(0xc4, dc);
    segment(0xc4, ac);
    auto scan = [&](unsigned ss, unsigned se) {
        segment(0xda, std::string{char(1), char(1), char(0x00), char(ss), char(se), char(0)});
    };
    if (!scans) {
        scan(0, progressive ? 0 : 63);
        return out;
    }
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        bits = (bits << n) | (value & ((1u << n) - 1));
        count += n;
        while (count >= 8) {
            const char byte = char((bits >> (count - 8)) & 0xff);
            data += byte;
            if (byte == char(0xff)) data += '\0';
            count -= 8;
        }
    };
    auto finish = [&] {
        if (count > 0) put(0xff, 8 - count);
        out += data;
        data.clear();
    };
    const uint64_t blocks = uint64_t((w + 7) / 8) * uint64_t((h + 7) / 8);
    if (!progressive) {
        scan(0, 63);
        for (uint64_t b = 0; b < blocks; ++b) put(0, 6);  // DC "00", EOB "0000"
        finish();
    } else {
        scan(0, 0);
        for (uint64_t b = 0; b < blocks; ++b) put(0, 2);
        finish();
        const size_t ac_at = out.size();
        scan(1, 63);
        for (uint64_t left = blocks; left > 0;) {
            int r = 14;
            while ((uint64_t(1) << r) > left) --r;
            const uint64_t run = std::min<uint64_t>(left, (uint64_t(2) << r) - 1);
            put(uint32_t(r), 4);
            put(uint32_t(run - (uint64_t(1) << r)), r);
            left -= run;
        }
        finish();
        const std::string ac_scan = out.substr(ac_at);
        for (int i = 1; i < ac_scans; ++i) out += ac_scan;
    }
    return out + "\xff\xd9";
}

// A PNG chunk of `type` holding `data`, with its CRC.
inline std::string png_chunk(std::string_view type, std::string_view data) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
    };
    std::string body = std::string(type) + std::string(data);
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : body) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return be32(uint32_t(data.size())) + body + be32(~crc);
}

// The chunks of a PNG as (type, data) pairs, after its signature; empty when they cannot be read.
inline std::vector<std::pair<std::string, std::string>> png_chunks(std::string_view png) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t len = (uint32_t(uint8_t(png[pos])) << 24) | (uint32_t(uint8_t(png[pos + 1])) << 16) |
                             (uint32_t(uint8_t(png[pos + 2])) << 8) | uint8_t(png[pos + 3]);
        if (pos + 12 + len > png.size()) return {};
        out.emplace_back(std::string(png.substr(pos + 4, 4)), std::string(png.substr(pos + 8, len)));
        pos += 12 + len;
    }
    return out;
}

// `png` with `chunks` (whole, as png_chunk makes them) put right after its header chunk.
inline std::string with_chunks_after_header(std::string png, const std::string& chunks) {
    return png.insert(8 + 12 + 13, chunks);
}

// A zlib stream that inflates to `bytes` letters "a" (at least 259, rounded down to one more
// than a multiple of 258): one literal, then copies of 258 bytes at distance 1, in fixed Huffman
// codes of 13 bits each (a text chunk of 8 MB in 50 KB).
inline std::string deflated_letters(size_t bytes) {
    std::string out("\x78\x01", 2);
    uint32_t acc = 0;
    int count = 0;
    auto bits = [&](uint32_t value, int n) {  // least significant bit first
        for (int i = 0; i < n; ++i) {
            acc |= ((value >> i) & 1u) << count;
            if (++count == 8) out += char(acc), acc = 0, count = 0;
        }
    };
    auto code = [&](uint32_t value, int n) {  // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i) bits((value >> i) & 1u, 1);
    };
    const size_t copies = (bytes - 1) / 258;
    bits(1, 1), bits(1, 2);  // the last block, fixed codes
    code(0x30 + 'a', 8);
    for (size_t i = 0; i < copies; ++i) code(0xc5, 8), code(0, 5);  // length 258, distance 1
    code(0, 7);  // end of block
    if (count > 0) out += char(acc);
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < 1 + copies * 258; ++i) a = (a + 'a') % 65521, b = (b + a) % 65521;
    const uint32_t adler = (b << 16) | a;
    for (int shift : {24, 16, 8, 0}) out += char((adler >> shift) & 0xff);
    return out;
}

struct Decoded {
    int width = 0, height = 0;
    bool alpha = false;
    Rgba at(int x, int y) const {
        const guchar* q = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return {q[0], q[1], q[2], alpha ? q[3] : uint8_t(255)};
    }
    GdkPixbuf* pixbuf = nullptr;
    Decoded() = default;
    Decoded(const Decoded&) = delete;
    Decoded(Decoded&& o) noexcept : width(o.width), height(o.height), alpha(o.alpha), pixbuf(o.pixbuf) {
        o.pixbuf = nullptr;
    }
    ~Decoded() {
        if (pixbuf) g_object_unref(pixbuf);
    }
};

inline std::optional<Decoded> decode(std::string_view bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error);
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    g_clear_error(&error);
    std::optional<Decoded> out;
    if (GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        out.emplace();
        out->pixbuf = GDK_PIXBUF(g_object_ref(p));
        out->width = gdk_pixbuf_get_width(p);
        out->height = gdk_pixbuf_get_height(p);
        out->alpha = gdk_pixbuf_get_has_alpha(p);
    }
    g_object_unref(loader);
    return out;
}

// Roughly the colour: each channel within 40 of it (JPEG shifts colours a little).
inline bool near(Rgba a, Rgba b) {
    auto close = [](int x, int y) { return x - y < 40 && y - x < 40; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

inline constexpr Rgba kRed{220, 20, 20, 255};
inline constexpr Rgba kBlue{20, 20, 220, 255};

}  // namespace zelvora::testing
