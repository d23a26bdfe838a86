// Small images for the scaling tests, made with GdkPixbuf, and a look at the images answered.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
