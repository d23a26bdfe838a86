#include "shared/text.h"

#include <cstdint>

namespace zelvora {
namespace {

// Decodes one UTF-8 sequence at bytes[i]; returns its length, or 0 when it is ill-formed.
size_t decode_one(std::string_view bytes, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    uint8_t c = b(i);
    size_t n = bytes.size() - i;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    auto cont = [&](size_t k) { return k < bytes.size() && (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        if (n < 2 || !cont(i + 1)) return 0;
        cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

// At bytes[i], where no well-formed sequence begins: the length of the longest start of one that
// stands there (its maximal subpart), at least 1.
size_t maximal_subpart_length(std::string_view bytes, size_t i) {
    auto c = static_cast<uint8_t>(bytes[i]);
    size_t continuations = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        continuations = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        continuations = 2;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        continuations = 3;
        if (c == 0xF0) low = 0x90;   // no overlong forms
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    size_t length = 1;
    while (length <= continuations && i + length < bytes.size()) {
        auto next = static_cast<uint8_t>(bytes[i + length]);
        if (next < low || next > high) break;
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    // A whole sequence would have been well-formed; only a start of one can stand here.
    return length <= continuations ? length : 1;
}

// Copies the bytes with U+FFFD for each ill-formed maximal subpart, or for each of its bytes.
std::string replace_ill_formed(std::string_view bytes, bool whole_subparts) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        size_t len = decode_one(bytes, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i += whole_subparts ? maximal_subpart_length(bytes, i) : 1;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_view(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        char32_t cp;
        size_t len = decode_one(text, start, cp);
        if (len == 0 || !is_white_space(cp)) break;
        start += len;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last sequence.
        size_t k = end - 1;
        while (k > start && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
        char32_t cp;
        size_t len = decode_one(text, k, cp);
        if (len != end - k || !is_white_space(cp)) break;
        end = k;
    }
    return text.substr(start, end - start);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        size_t len = decode_one(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) { return replace_ill_formed(bytes, true); }

std::string sanitize_utf8(std::string_view bytes) { return replace_ill_formed(bytes, false); }

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view affix) {
    return text.size() >= affix.size() && equal_ascii_nocase(text.substr(0, affix.size()), affix);
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view affix) {
    return text.size() >= affix.size() && equal_ascii_nocase(text.substr(text.size() - affix.size()), affix);
}

}  // namespace zelvora
