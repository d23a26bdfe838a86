/*
 * Recognises a file format from its leading bytes and gives the MIME type for it. sniff_content
 * walks a constant table from top to bottom and returns the kind of the first matching row, so the
 * order of the rows is part of the logic. A row is either up to two byte strings at fixed offsets
 * or a test function for formats whose magic is too short to trust. No state is kept between
 * calls.
 */
#include "shared/content_sniff.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zelvora {
namespace {

using C = SniffedContent;

// Reads a little-endian number, highest byte first: 28 00 00 00 gives 40. The caller checks that
// at + width lies within the view, and width is at most 4 to fit the result.
uint32_t le(std::string_view bytes, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// "BM" alone is two letters that plain text may begin with; a BMP also needs a header whose
// fields agree: a known info-header size, a plausible file size field and at least one plane.
bool plausible_bmp(std::string_view head) {
    if (head.size() < 18 || !head.starts_with("BM")) return false;
    uint32_t file_size = le(head, 2, 4);
    uint32_t header = le(head, 14, 4);
    static constexpr uint32_t kHeaders[] = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kHeaders), std::end(kHeaders), header) == std::end(kHeaders)) return false;
    // A size of 0 is let through; any other must cover the 14-byte file header and the info
    // header, so 54 at least for a 40-byte one.
    if (file_size != 0 && file_size < 14 + header) return false;
    // The 12-byte header has 16-bit width and height, so planes sit at 14 + 4 + 4 = 22; the larger
    // headers have 32-bit ones, giving 14 + 4 + 8 = 26.
    size_t planes_at = header == 12 ? 22 : 26;
    if (head.size() < planes_at + 2) return false;
    return le(head, planes_at, 2) != 0;
}

// "P1" to "P7" followed by white space.
bool pnm(std::string_view head) {
    return head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
           (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r');
}

struct Part {
    size_t at = 0;
    std::string_view bytes;
};

// A row matches when both parts are found at their places, or when its test says so. The rows
// are tried in order: the first match wins.
struct Signature {
    C content;
    Part first;
    Part second = {};
    // When set, this decides alone and both parts are ignored.
    bool (*test)(std::string_view) = nullptr;
};

// The explicit size keeps zero bytes, at which a conversion from a plain literal would stop.
constexpr std::string_view bytes(const char* text, size_t size) { return {text, size}; }

constexpr Part kFtyp{4, "ftyp"};

// The bare ftyp row for Mp4 matches any brand, so it has to stay below the rows that also check
// the brand at offset 8.
constexpr Signature kSignatures[] = {
    {C::Png, {0, "\x89PNG\r\n\x1a\n"}},
    {C::Jpeg, {0, "\xFF\xD8\xFF"}},
    {C::Gif, {0, "GIF87a"}},
    {C::Gif, {0, "GIF89a"}},
    {C::WebP, {0, "RIFF"}, {8, "WEBP"}},
    {C::Avi, {0, "RIFF"}, {8, "AVI "}},
    {C::Wav, {0, "RIFF"}, {8, "WAVE"}},
    {C::Tiff, {0, bytes("II*\0", 4)}},
    {C::Tiff, {0, bytes("MM\0*", 4)}},
    {C::Bmp, {}, {}, plausible_bmp},
    {C::Ico, {0, bytes("\0\0\1\0", 4)}},
    {C::Woff, {0, "wOFF"}},
    {C::Woff, {0, "wOF2"}},
    {C::QuickTime, kFtyp, {8, "qt  "}},
    {C::Avif, kFtyp, {8, "avif"}},
    {C::Avif, kFtyp, {8, "avis"}},
    {C::Heif, kFtyp, {8, "heic"}},
    {C::Heif, kFtyp, {8, "heix"}},
    {C::Heif, kFtyp, {8, "mif1"}},
    {C::M4a, kFtyp, {8, "M4A "}},
    {C::Mp4, kFtyp},
    {C::Matroska, {0, "\x1a\x45\xdf\xa3"}},  // WebM when the head names its document type
    {C::Ogg, {0, "OggS"}},
    {C::Mp3, {0, "ID3"}},
    {C::Mp3, {0, "\xff\xfb"}},
    {C::Qoi, {0, "qoif"}},
    {C::Hdr, {0, "#?RADIANCE"}},
    {C::OpenExr, {0, "\x76\x2f\x31\x01"}},
    {C::Farbfeld, {0, "farbfeld"}},
    {C::Dds, {0, "DDS "}},
    {C::Pnm, {}, {}, pnm},
};

// An empty part is found in any head, which is how a row without a second part passes. The size
// test comes first because substr throws when the offset is past the end.
bool found(std::string_view head, Part part) {
    return head.size() >= part.at + part.bytes.size() && head.substr(part.at, part.bytes.size()) == part.bytes;
}

}  // namespace

std::optional<SniffedContent> sniff_content(std::string_view head) {
    for (const Signature& s : kSignatures) {
        bool match = s.test ? s.test(head) : found(head, s.first) && found(head, s.second);
        if (!match) continue;
        // Both kinds share one signature, so the document type is searched for anywhere in the
        // head.
        if (s.content == C::Matroska && head.find("webm") != std::string_view::npos) return C::WebM;
        return s.content;
    }
    return std::nullopt;
}

std::optional<std::string_view> sniffed_mime_type(SniffedContent content) {
    switch (content) {
        case C::Png: return "image/png";
        case C::Jpeg: return "image/jpeg";
        case C::Gif: return "image/gif";
        case C::WebP: return "image/webp";
        case C::Tiff: return "image/tiff";
        case C::Bmp: return "image/bmp";
        case C::Ico: return "image/x-icon";
        case C::Avif: return "image/avif";
        case C::Heif: return "image/heif";
        case C::Woff: return "application/font-woff";
        case C::Mp4: return "video/mp4";
        case C::QuickTime: return "video/quicktime";
        case C::M4a: return "audio/mp4";
        case C::WebM: return "video/webm";
        case C::Matroska: return "video/x-matroska";
        case C::Avi: return "video/x-msvideo";
        case C::Wav: return "audio/wav";
        case C::Ogg: return "video/ogg";
        case C::Mp3: return "audio/mpeg";
        case C::Qoi:
        case C::Hdr:
        case C::OpenExr:
        case C::Farbfeld:
        case C::Dds:
        case C::Pnm: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zelvora
