// The byte builders the media probe tests share: ISO base media boxes of video tracks (a handler,
// a track header with its matrix, a track), and the joining of byte strings.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "support/media_bytes.h"

namespace zelvora::testing {

inline void put_be64(Bytes& b, uint64_t v) {
    put_be32(b, static_cast<uint32_t>(v >> 32));
    put_be32(b, static_cast<uint32_t>(v));
}
inline void put_text(Bytes& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes hdlr(std::string_view handler) {
    Bytes p(8, 0);  // version, flags, pre-defined
    put_text(p, handler);
    p.resize(p.size() + 13, 0);
    return box("hdlr", p);
}

// Transformation matrices of a track header, {a b u, c d v, x y w}.
using Matrix = std::array<uint32_t, 9>;
inline constexpr Matrix kIdentity = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
inline constexpr Matrix kTurn90 = {0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
inline constexpr Matrix kTurn270 = {0, 0xFFFF0000, 0, 0x10000, 0, 0, 0, 0, 0x40000000};
inline constexpr Matrix kTurn180 = {0xFFFF0000, 0, 0, 0, 0xFFFF0000, 0, 0, 0, 0x40000000};

// A track header with the given 16.16 width and height; version 1 has the 96-byte layout.
inline Bytes tkhd(uint32_t width_fixed, uint32_t height_fixed, uint8_t version = 0, const Matrix& matrix = kIdentity) {
    size_t offset = version == 1 ? 88 : 76;
    Bytes p(offset - 36, 0);
    p[0] = version;
    for (uint32_t v : matrix) put_be32(p, v);
    put_be32(p, width_fixed);
    put_be32(p, height_fixed);
    return box("tkhd", p);
}

inline Bytes trak(const Bytes& header, std::string_view handler) {
    return box("trak", cat({header, box("mdia", hdlr(handler))}));
}

}  // namespace zelvora::testing
