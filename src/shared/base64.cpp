/*
 * Converts between bytes and base64 text. Both encoders go through one template, which turns three
 * bytes into four characters. The two decoders share kTable and the same bit accumulator, but
 * treat blanks, padding and leftover bits differently: the lenient one skips or drops what the
 * strict one refuses.
 */
#include "shared/base64.h"

#include <array>
#include <cstring>

namespace zelvora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both marks are negative, so the strict decoder refuses blanks and foreign characters with the
// single test v < 0.
constexpr int8_t kSkip = -2;
constexpr int8_t kInvalid = -1;

// Built at compile time. The casts to uint8_t matter because a plain char may be negative and
// would index outside the table.
constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    for (char c : {'\t', '\n', '\f', '\r', ' '}) table[static_cast<uint8_t>(c)] = kSkip;
    return table;
}
constexpr auto kTable = make_table();

// Packs three bytes into 24 bits and cuts them into four groups of six. "Man" is 0x4D616E, giving
// 19, 22, 5, 46 and so "TWFu". The cast to uint8_t stops a negative char from spreading its sign
// over the other bytes.
template <class Byte>
std::string encode(const Byte* data, size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) |
                     uint32_t(uint8_t(data[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = size - i;
    // The missing bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (rest == 1) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes.data(), bytes.size()); }

std::string base64_encode(std::span<const uint8_t> bytes) {
    return encode(bytes.data(), bytes.size());
}

Result<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    // `acc` holds the bits not yet written and `bits` their number. For "TWE=", T and W make 12
    // bits: the upper 8 give "M" and 4 stay. E brings them to 10, which gives "a" and leaves 2
    // that are dropped.
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        int8_t v = kTable[static_cast<uint8_t>(c)];
        if (v == kSkip) continue;
        if (v == kInvalid) return fail("Invalid base64 data");
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
        acc &= (1u << bits) - 1;  // keep only the pending bits
    }
    return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    // Padding is limited but not required: "TQ", "TQ=" and "TQ==" all decode to "M". An "=" before
    // `end` fails in the table lookup.
    if (text.size() - end > 2) return fail("Invalid base64 data");
    std::string out;
    out.reserve(end * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < end; ++i) {
        int8_t v = kTable[static_cast<uint8_t>(text[i])];
        if (v < 0) return fail("Invalid base64 data");
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
        acc &= (1u << bits) - 1;
    }
    // Whole groups leave 0 bits, two extra characters leave 4 and three leave 2; only one extra
    // leaves 6.
    if (bits >= 6) return fail("Invalid base64 data");  // a lone character cannot encode a byte
    return out;
}

}  // namespace zelvora
