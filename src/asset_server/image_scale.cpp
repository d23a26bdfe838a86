#include "asset_server/image_scale.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace zelvora::asset_server {

namespace {

constexpr size_t kFeedChunk = 64 * 1024;
constexpr const char* kJpegQuality = "90";

uint32_t read_be32(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// Skips a run of GIF data sub-blocks starting at `pos`; npos when it runs past the end.
size_t skip_gif_sub_blocks(std::string_view b, size_t pos) {
    while (pos < b.size()) {
        size_t len = uint8_t(b[pos]);
        ++pos;
        if (len == 0) return pos;
        pos += len;
    }
    return std::string_view::npos;
}

bool gif_has_two_frames(std::string_view b) {
    if (b.size() < 13) return false;
    size_t pos = 13;
    const uint8_t flags = uint8_t(b[10]);
    if (flags & 0x80) pos += 3u * (2u << (flags & 7));
    int frames = 0;
    while (pos < b.size()) {
        const uint8_t kind = uint8_t(b[pos]);
        if (kind == 0x21) {  // extension: label, then sub-blocks
            pos = skip_gif_sub_blocks(b, pos + 2);
        } else if (kind == 0x2c) {  // image: descriptor, colour table, code size, sub-blocks
            if (++frames > 1) return true;
            if (pos + 10 > b.size()) return false;
            const uint8_t image_flags = uint8_t(b[pos + 9]);
            pos += 10;
            if (image_flags & 0x80) pos += 3u * (2u << (image_flags & 7));
            pos = skip_gif_sub_blocks(b, pos + 1);
        } else {
            return false;  // the trailer, or bytes the decoder will judge
        }
        if (pos == std::string_view::npos) return false;
    }
    return false;
}

// An APNG names its animation in an "acTL" chunk before the first image data.
bool png_is_animated(std::string_view b) {
    size_t pos = 8;
    while (pos + 8 <= b.size()) {
        const uint64_t len = read_be32(b, pos);
        std::string_view type = b.substr(pos + 4, 4);
        if (type == "acTL") return true;
        if (type == "IDAT") return false;
        pos += 12 + len;
    }
    return false;
}

bool webp_is_animated(std::string_view b) {
    return b.size() > 20 && b.substr(12, 4) == "VP8X" && (uint8_t(b[20]) & 0x02) != 0;
}

const char* loader_type(SniffedContent content) {
    switch (content) {
        case SniffedContent::Jpeg: return "jpeg";
        case SniffedContent::Png: return "png";
        case SniffedContent::WebP: return "webp";
        case SniffedContent::Bmp: return "bmp";
        case SniffedContent::Gif: return "gif";
        default: return nullptr;
    }
}

template <typename T>
struct GObjectRef {
    T* p = nullptr;
    explicit GObjectRef(T* v = nullptr) : p(v) {}
    ~GObjectRef() {
        if (p) g_object_unref(p);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    void reset(T* v) {
        if (p) g_object_unref(p);
        p = v;
    }
};

struct Decode {
    SniffedContent content;
    int width;  // asked for
    bool refused = false;
    bool small = false;  // refused as no wider than asked, whichever way it turns
    int stored_width = 0, stored_height = 0;  // the file's own size, before any turn
};

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Chooses the size to decode at once the header's size is known. The orientation is not known
// yet, so either side may become the width: the reduction keeps the shorter side at least as
// wide as asked.
void on_size_prepared(GdkPixbufLoader* loader, int w, int h, gpointer data) {
    auto* d = static_cast<Decode*>(data);
    const uint64_t sw = uint64_t(std::max(w, 0)), sh = uint64_t(std::max(h, 0));
    const uint64_t wanted = uint64_t(d->width);
    d->stored_width = w;
    d->stored_height = h;
    auto refuse = [&] {
        d->refused = true;
        // The WebP loader does not stop at a zero size; at one pixel it decodes almost nothing.
        const int stop = d->content == SniffedContent::WebP ? 1 : 0;
        gdk_pixbuf_loader_set_size(loader, stop, stop);
    };
    // Already no wider than asked, whichever way it turns: the file itself is the answer.
    if (sw == 0 || sh == 0 || std::max(sw, sh) <= wanted) {
        d->small = sw > 0 && sh > 0;
        return refuse();
    }
    if (d->content == SniffedContent::Jpeg) {
        const uint64_t denom = jpeg_reduction(sw, sh, wanted);
        const uint64_t dw = ceil_div(sw, denom), dh = ceil_div(sh, denom);
        if (dw * dh > kMaxDecodePixels) return refuse();
        // The exact size of that reduction, so the loader adds no scaling pass of its own.
        if (denom > 1) gdk_pixbuf_loader_set_size(loader, int(dw), int(dh));
        return;
    }
    if (sw * sh > kMaxDecodePixels) return refuse();
    // Other loaders scale after decoding (WebP while decoding) and set no orientation, so the
    // final size can be asked for at once.
    if (sw > wanted) {
        const uint64_t dh = std::max<uint64_t>(1, (sh * wanted + sw / 2) / sw);
        gdk_pixbuf_loader_set_size(loader, int(wanted), int(dh));
    }
}

bool has_transparency(const GdkPixbuf* pixbuf) {
    if (!gdk_pixbuf_get_has_alpha(pixbuf)) return false;
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < h; ++y) {
        const guchar* row = pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x)
            if (row[x * channels + 3] != 255) return true;
    }
    return false;
}

}  // namespace

uint64_t jpeg_reduction(uint64_t w, uint64_t h, uint64_t wanted) {
    uint64_t denom = 8;
    while (denom > 1 && ceil_div(std::min(w, h), denom) < wanted) denom /= 2;
    return denom;
}

ScaleWidth parse_scale_width(std::string_view query) {
    ScaleWidth out;
    while (true) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == "w") {
            if (out.kind != ScaleWidth::Kind::None) return {ScaleWidth::Kind::Invalid, 0};
            std::string_view digits = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            int value = 0;
            if (digits.empty() || digits.size() > 5 || digits.front() == '0') return {ScaleWidth::Kind::Invalid, 0};
            bool ok = true;
            for (char c : digits) {
                if (c < '0' || c > '9') {
                    ok = false;
                    break;
                }
                value = value * 10 + (c - '0');
            }
            if (!ok || value < kMinScaleWidth || value > kMaxScaleWidth)
                return {ScaleWidth::Kind::Invalid, 0};
            out = {ScaleWidth::Kind::Width, value};
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

bool png_chunk_needed(std::string_view type, bool& had_profile) {
    // Critical chunks (an upper-case first letter) are all kept: the decoder fails on one it
    // does not know, as it did before.
    if (type[0] >= 'A' && type[0] <= 'Z') return true;
    if (type == "iCCP") return !std::exchange(had_profile, true);
    return type == "tRNS" || type == "gAMA" || type == "cHRM" || type == "sRGB" || type == "sBIT";
}

std::optional<std::string> png_drawing_chunks(std::string_view b) {
    std::string out;
    bool had_profile = false, dropped = false;
    size_t pos = 8, kept_from = 0;  // the bytes from kept_from to pos are still to be copied
    while (pos + 8 <= b.size()) {
        const uint64_t length = read_be32(b, pos);
        const std::string_view type = b.substr(pos + 4, 4);
        const uint64_t end = pos + 12 + length;
        // A chunk cut short or of a length the format forbids: the rest goes to the decoder as
        // it is, which judges it.
        if (length > 0x7fffffff || end > b.size()) break;
        if (!png_chunk_needed(type, had_profile)) {
            if (!dropped) out.reserve(b.size());
            out.append(b.substr(kept_from, pos - kept_from));
            kept_from = size_t(end);
            dropped = true;
        }
        pos = size_t(end);
        if (type == "IEND") {
            if (!dropped) return std::nullopt;
            out.append(b.substr(kept_from, pos - kept_from));
            return out;
        }
    }
    if (!dropped) return std::nullopt;
    out.append(b.substr(kept_from));
    return out;
}

bool is_scalable_content(SniffedContent content) { return loader_type(content) != nullptr; }

bool is_scalable_image(SniffedContent content, std::string_view bytes) {
    switch (content) {
        case SniffedContent::Jpeg:
        case SniffedContent::Bmp: return true;
        case SniffedContent::Png: return !png_is_animated(bytes);
        case SniffedContent::WebP: return !webp_is_animated(bytes);
        case SniffedContent::Gif: return !gif_has_two_frames(bytes);
        default: return false;
    }
}

std::optional<ScaledImage> scale_image(std::string_view bytes, SniffedContent content, int width,
                                       const std::atomic<bool>* cancelled) {
    auto stopped = [cancelled] { return cancelled && cancelled->load(std::memory_order_acquire); };
    const char* type = loader_type(content);
    if (!type || width < 1 || !is_scalable_image(content, bytes)) return std::nullopt;
    GError* error = nullptr;
    GObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, &error));
    if (!loader.p) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Decode decode{content, width};
    g_signal_connect(loader.p, "size-prepared", G_CALLBACK(on_size_prepared), &decode);
    std::optional<std::string> drawn;
    if (content == SniffedContent::Png) drawn = png_drawing_chunks(bytes);
    const std::string_view input = drawn ? std::string_view(*drawn) : bytes;
    // Fed in pieces, so that a refusal at the header, or a cancel, stops the work: the loaders
    // decode what they are given as it comes.
    bool fed = true;
    for (size_t at = 0, next; at < input.size() && !decode.refused; at = next) {
        if (stopped()) {
            fed = false;
            break;
        }
        next = std::min(input.size(), at + kFeedChunk);
        if (content == SniffedContent::Jpeg) {
            // A start of scan ends the piece (in coded data a 0xFF is followed only by a stuffed
            // 0x00, a restart or a marker; a split elsewhere costs nothing).
            const size_t scan = input.substr(at + 1, next - at - 1).find("\xff\xda");
            if (scan != std::string_view::npos) next = at + 1 + scan;
        }
        std::string_view piece = input.substr(at, next - at);
        if (!gdk_pixbuf_loader_write(loader.p, reinterpret_cast<const guchar*>(piece.data()),
                                     piece.size(), &error)) {
            fed = false;
            break;
        }
    }
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader.p, &error);
    g_clear_error(&error);
    // A PNG small enough to be answered as it is goes without the chunks left out: the page's
    // engine, too, inflates and keeps its texts (999 of them took it 48 s and 7.6 GB).
    auto as_it_is = [&]() -> std::optional<ScaledImage> {
        if (!drawn || stopped()) return std::nullopt;
        return ScaledImage{std::move(*drawn), "image/png"};
    };
    if (decode.small) return as_it_is();
    if (!fed || !closed || decode.refused || stopped()) return std::nullopt;
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.p);
    if (!decoded) return std::nullopt;

    GObjectRef<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(decoded));
    if (!upright.p) return std::nullopt;
    const int ow = gdk_pixbuf_get_width(upright.p), oh = gdk_pixbuf_get_height(upright.p);
    // Never enlarged: an image no wider upright than asked is answered as it is.
    const bool turned = ow != gdk_pixbuf_get_width(decoded);
    if ((turned ? decode.stored_height : decode.stored_width) <= width || ow < width)
        return as_it_is();
    if (ow > width) {
        const int th = std::max(1, int(std::lround(double(oh) * width / ow)));
        upright.reset(gdk_pixbuf_scale_simple(upright.p, width, th, GDK_INTERP_BILINEAR));
        if (!upright.p) return std::nullopt;
    }

    ScaledImage out;
    const bool png = has_transparency(upright.p);
    out.mime = png ? "image/png" : "image/jpeg";
    // The colour profile stays with the pixels.
    const char* icc = gdk_pixbuf_get_option(decoded, "icc-profile");
    gchar* buffer = nullptr;
    gsize length = 0;
    gboolean saved;
    if (png) {
        saved = icc ? gdk_pixbuf_save_to_buffer(upright.p, &buffer, &length, "png", &error,
                                                "compression", "6", "icc-profile", icc, nullptr)
                    : gdk_pixbuf_save_to_buffer(upright.p, &buffer, &length, "png", &error,
                                                "compression", "6", nullptr);
    } else {
        saved = icc ? gdk_pixbuf_save_to_buffer(upright.p, &buffer, &length, "jpeg", &error,
                                                "quality", kJpegQuality, "icc-profile", icc, nullptr)
                    : gdk_pixbuf_save_to_buffer(upright.p, &buffer, &length, "jpeg", &error,
                                                "quality", kJpegQuality, nullptr);
    }
    g_clear_error(&error);
    if (!saved || !buffer) {
        g_free(buffer);
        return std::nullopt;
    }
    out.bytes.assign(buffer, length);
    g_free(buffer);
    return out;
}

size_t ScaleKeyHash::operator()(const ScaleKey& k) const {
    size_t h = std::hash<uint64_t>{}(k.inode);
    auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(k.device);
    mix(k.size);
    mix(uint64_t(k.modified_ns));
    mix(uint64_t(k.changed_ns));
    mix(uint64_t(k.width));
    return h;
}

std::optional<std::shared_ptr<const ScaledImage>> ScaleCache::find(const ScaleKey& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->image;
}

void ScaleCache::put(const ScaleKey& key, std::shared_ptr<const ScaledImage> image) {
    // An entry's bookkeeping is counted too, so that "answer as it is" entries are bounded.
    const size_t cost = 256 + (image ? image->bytes.size() : 0);
    if (cost > max_bytes_) return;
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->cost;
        order_.erase(it->second);
        index_.erase(it);
    }
    order_.push_front({key, std::move(image), cost});
    index_.emplace(key, order_.begin());
    bytes_ += cost;
    while (bytes_ > max_bytes_ && !order_.empty()) {
        bytes_ -= order_.back().cost;
        index_.erase(order_.back().key);
        order_.pop_back();
    }
}

size_t ScaleCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace zelvora::asset_server
