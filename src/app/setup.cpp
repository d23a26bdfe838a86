#include "app/setup.h"

#include <array>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.h"
#include "app/updates.h"
#include "shell/context.h"
#include "library/source_paths.h"
#include "app/icons.h"
#include "storage/asset_scope.h"
#include "storage/db.h"
#include "storage/windows_startup.h"
#include "window/tray_actions.h"

namespace zelvora {
namespace {

constexpr const char* kTrayId = "zelvora";
constexpr const char* kTrayTooltip = "Zelvora";

// ---- the tray image: a small PNG reader (8-bit RGBA, not interlaced) ---------------------------

uint32_t read_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Inflates a raw deflate stream (RFC 1951) into `out`, which must not grow beyond `limit`.
class Inflater {
public:
    Inflater(std::span<const uint8_t> in, size_t limit) : in_(in), limit_(limit) {}

    bool run(std::vector<uint8_t>& out) {
        bool last = false;
        while (!last) {
            uint32_t header = 0;
            if (!bits(3, header)) return false;
            last = (header & 1) != 0;
            uint32_t type = header >> 1;
            bool ok = type == 0 ? stored(out)
                    : type == 1 ? fixed(out)
                    : type == 2 ? dynamic(out)
                                : false;
            if (!ok) return false;
        }
        return true;
    }

    // The byte offset after the stream (the last partial byte counts as read).
    size_t consumed() const { return pos_; }

private:
    struct Huffman {
        std::array<uint16_t, 16> count{};
        std::array<uint16_t, 320> symbol{};
    };

    bool bits(int need, uint32_t& value) {
        while (bit_count_ < need) {
            if (pos_ >= in_.size()) return false;
            bit_buffer_ |= uint32_t(in_[pos_++]) << bit_count_;
            bit_count_ += 8;
        }
        value = bit_buffer_ & ((1u << need) - 1);
        bit_buffer_ >>= need;
        bit_count_ -= need;
        return true;
    }

    bool put(std::vector<uint8_t>& out, uint8_t byte) {
        if (out.size() >= limit_) return false;
        out.push_back(byte);
        return true;
    }

    bool stored(std::vector<uint8_t>& out) {
        bit_buffer_ = 0;
        bit_count_ = 0;
        if (pos_ + 4 > in_.size()) return false;
        uint32_t len = in_[pos_] | (uint32_t(in_[pos_ + 1]) << 8);
        uint32_t nlen = in_[pos_ + 2] | (uint32_t(in_[pos_ + 3]) << 8);
        pos_ += 4;
        if (len != (~nlen & 0xFFFF) || pos_ + len > in_.size()) return false;
        for (uint32_t i = 0; i < len; ++i) {
            if (!put(out, in_[pos_++])) return false;
        }
        return true;
    }

    // Builds a canonical code; fails on an over-subscribed set of lengths.
    static bool build(Huffman& h, const uint8_t* lengths, int n) {
        h.count.fill(0);
        for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
        if (h.count[0] == n) return true;
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left <<= 1;
            left -= h.count[len];
            if (left < 0) return false;
        }
        std::array<uint16_t, 16> offs{};
        for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + h.count[len];
        for (int i = 0; i < n; ++i) {
            if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = uint16_t(i);
        }
        return true;
    }

    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            uint32_t bit = 0;
            if (!bits(1, bit)) return -1;
            code |= int(bit);
            int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -1;
    }

    bool codes(std::vector<uint8_t>& out, const Huffman& lit, const Huffman& dist) {
        static constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                  15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                                   17,   25,   33,   49,   65,   97,    129,   193,
                                                   257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                   4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int symbol = decode(lit);
            if (symbol < 0) return false;
            if (symbol < 256) {
                if (!put(out, uint8_t(symbol))) return false;
                continue;
            }
            if (symbol == 256) return true;
            symbol -= 257;
            if (symbol >= 29) return false;
            uint32_t extra = 0;
            if (!bits(kLenExtra[symbol], extra)) return false;
            size_t length = kLenBase[symbol] + extra;
            int d = decode(dist);
            if (d < 0 || d >= 30) return false;
            if (!bits(kDistExtra[d], extra)) return false;
            size_t distance = kDistBase[d] + extra;
            if (distance > out.size()) return false;
            for (size_t i = 0; i < length; ++i) {
                if (!put(out, out[out.size() - distance])) return false;
            }
        }
    }

    bool fixed(std::vector<uint8_t>& out) {
        uint8_t lengths[288 + 30];
        int i = 0;
        for (; i < 144; ++i) lengths[i] = 8;
        for (; i < 256; ++i) lengths[i] = 9;
        for (; i < 280; ++i) lengths[i] = 7;
        for (; i < 288; ++i) lengths[i] = 8;
        for (; i < 288 + 30; ++i) lengths[i] = 5;
        Huffman lit, dist;
        build(lit, lengths, 288);
        build(dist, lengths + 288, 30);
        return codes(out, lit, dist);
    }

    bool dynamic(std::vector<uint8_t>& out) {
        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
        uint32_t nlen = 0, ndist = 0, ncode = 0;
        if (!bits(5, nlen) || !bits(5, ndist) || !bits(4, ncode)) return false;
        nlen += 257;
        ndist += 1;
        ncode += 4;
        if (nlen > 286 || ndist > 30) return false;
        uint8_t lengths[320] = {};
        for (uint32_t i = 0; i < ncode; ++i) {
            uint32_t len = 0;
            if (!bits(3, len)) return false;
            lengths[kOrder[i]] = uint8_t(len);
        }
        Huffman code_lengths;
        if (!build(code_lengths, lengths, 19)) return false;
        uint32_t index = 0;
        while (index < nlen + ndist) {
            int symbol = decode(code_lengths);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t repeat_value = 0;
            uint32_t repeat = 0;
            if (symbol == 16) {
                if (index == 0) return false;
                repeat_value = lengths[index - 1];
                if (!bits(2, repeat)) return false;
                repeat += 3;
            } else if (symbol == 17) {
                if (!bits(3, repeat)) return false;
                repeat += 3;
            } else {
                if (!bits(7, repeat)) return false;
                repeat += 11;
            }
            if (index + repeat > nlen + ndist) return false;
            while (repeat-- > 0) lengths[index++] = repeat_value;
        }
        if (lengths[256] == 0) return false;
        Huffman lit, dist;
        if (!build(lit, lengths, int(nlen)) || !build(dist, lengths + nlen, int(ndist))) return false;
        return codes(out, lit, dist);
    }

    std::span<const uint8_t> in_;
    size_t limit_;
    size_t pos_ = 0;
    uint32_t bit_buffer_ = 0;
    int bit_count_ = 0;
};

uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}


void print_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void refresh_scope_at_startup(shell::App& app) {
    auto db = storage::open_database(app);
    Status refreshed = db ? storage::refresh_asset_scope(app, *db) : Status(fail(db.error()));
    if (!refreshed) print_line("Failed to refresh asset scope: " + refreshed.error());
}

struct TrayMenu {
    std::vector<shell::MenuEntry> entries;
    shell::MenuItemPtr toggle;
};

Result<TrayMenu> build_tray_menu(shell::App& app) {
    struct ItemText {
        std::string_view id;
        const char* text;
    };
    const ItemText texts[] = {
        {window::kOpenSettingsId, "设置"},
        {window::kOpenZelvoraId, "瀑布流"},
        {window::kOpenCarouselId, "走马灯"},
        {window::kToggleDesktopBackgroundId, window::kShowDesktopBackgroundText},
        {window::kQuitId, "退出"},
    };
    std::vector<shell::MenuItemPtr> items;
    for (const auto& entry : texts) {
        auto item = app.create_menu_item(std::string(entry.id), entry.text);
        if (!item) return fail(item.error());
        items.push_back(*item);
    }
    TrayMenu menu;
    menu.toggle = items[3];
    menu.entries = {{items[0]}, {items[1]}, {items[2]}, {nullptr}, {items[3]}, {nullptr}, {items[4]}};
    return menu;
}

}  // namespace

std::optional<shell::TrayIcon> load_tray_icon_image(std::span<const uint8_t> png) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr uint32_t kMaxSide = 1024;
    if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return std::nullopt;
    uint32_t width = 0, height = 0;
    bool have_header = false, have_end = false;
    std::vector<uint8_t> compressed;
    size_t pos = 8;
    while (!have_end) {
        if (png.size() - pos < 12) return std::nullopt;
        uint32_t length = read_be32(&png[pos]);
        if (length > png.size() - pos - 12) return std::nullopt;
        std::span<const uint8_t> typed = png.subspan(pos + 4, 4 + length);
        if (crc32_of(typed) != read_be32(&png[pos + 8 + length])) return std::nullopt;
        std::string_view type(reinterpret_cast<const char*>(typed.data()), 4);
        std::span<const uint8_t> data = typed.subspan(4);
        if (type == "IHDR") {
            if (have_header || length != 13) return std::nullopt;
            width = read_be32(&data[0]);
            height = read_be32(&data[4]);
            // 8-bit samples, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
            if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                return std::nullopt;
            }
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
            have_header = true;
        } else if (!have_header) {
            return std::nullopt;
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data.begin(), data.end());
        } else if (type == "IEND") {
            have_end = true;
        } else if ((typed[0] & 0x20) == 0) {
            return std::nullopt;  // an unknown critical chunk
        }
        pos += 12 + length;
    }

    // The zlib wrapper: a two-byte header, the deflate stream, the Adler-32 of the result.
    if (compressed.size() < 6) return std::nullopt;
    const uint8_t cmf = compressed[0], flg = compressed[1];
    if ((cmf & 0x0F) != 8 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) return std::nullopt;
    const size_t stride = size_t(width) * 4;
    const size_t expected = (stride + 1) * height;
    std::vector<uint8_t> raw;
    raw.reserve(expected);
    Inflater inflater(std::span<const uint8_t>(compressed).subspan(2), expected);
    if (!inflater.run(raw) || raw.size() != expected) return std::nullopt;
    size_t trailer = 2 + inflater.consumed();
    if (compressed.size() - trailer < 4) return std::nullopt;
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    if (((b << 16) | a) != read_be32(&compressed[trailer])) return std::nullopt;

    shell::TrayIcon icon;
    icon.width = width;
    icon.height = height;
    icon.rgba.resize(stride * height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* src = &raw[y * (stride + 1) + 1];
        uint8_t* row = &icon.rgba[y * stride];
        const uint8_t* up = y > 0 ? &icon.rgba[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; ++x) {
            int left = x >= 4 ? row[x - 4] : 0;
            int above = up ? up[x] : 0;
            int corner = (up && x >= 4) ? up[x - 4] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = left; break;
                case 2: predicted = above; break;
                case 3: predicted = (left + above) / 2; break;
                case 4: predicted = paeth(left, above, corner); break;
                default: return std::nullopt;
            }
            row[x] = uint8_t(src[x] + predicted);
        }
    }
    return icon;
}

void spawn_unconfigured_resource_cleanup(shell::App& app) {
    shell::App* handle = &app;
    app::Runtime::global().spawn_blocking([handle] {
        Status cleaned;
        try {
            cleaned = library::clean_unconfigured_resources(*handle);
        } catch (...) {
            cleaned = fail(app::describe_exception(std::current_exception()));
        }
        if (!cleaned) {
            std::string line = "Failed to clean unconfigured resources: " + cleaned.error() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    });
}

Status setup_app(shell::App& app) {
    refresh_scope_at_startup(app);
    spawn_unconfigured_resource_cleanup(app);
    storage::sync_windows_startup_registration(app);

    auto menu = build_tray_menu(app);
    if (!menu) return fail(menu.error());

    shell::TrayConfig tray;
    tray.id = kTrayId;
    tray.tooltip = kTrayTooltip;
    tray.menu = menu->entries;
    tray.icon = load_tray_icon_image(tray_icon_png());
    if (!tray.icon && !app.context().default_window_icon.rgba.empty()) {
        tray.icon = app.context().default_window_icon;
    }
    tray.on_menu_event = [toggle = menu->toggle](shell::App& app, const std::string& item_id) {
        if (app.on_main_thread()) {
            window::handle_tray_menu_event(toggle, app, item_id);
            return;
        }
        shell::App* app_ptr = &app;
        (void)app.post_to_main([toggle, app_ptr, item_id] {
            window::handle_tray_menu_event(toggle, *app_ptr, item_id);
        });
    };
    if (auto created = app.create_tray(std::move(tray)); !created) return created;

    auto updater_state = std::make_shared<UpdaterInitState>();
    updater_state->error = register_updater_plugin(app);
    app.state().manage(std::move(updater_state));

    if (storage::has_desktop_background_startup_arg(app.args())) {
        (void)menu->toggle->set_text(window::kHideDesktopBackgroundText);
        window::start_desktop_background(app);
    }
    return {};
}

}  // namespace zelvora
