/*
 * Pins how content is recognised from its leading bytes. Table rows pair a head with the kind
 * sniff_content must report, or with nullopt where a near neighbour must stay unrecognised. BMP
 * heads are built field by field through bmp(), so that one field at a time can be made wrong. The
 * last test covers the step after sniffing, from a kind to its MIME type. The loops use non-fatal
 * checks, so one failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/content_sniff.h"

using zelvora::SniffedContent;
using C = SniffedContent;

namespace {

// The length is passed because a string made from a bare literal ends at its first zero byte: the
// 16-byte RIFF heads would shrink to 4 bytes and the ico head to none.
std::string b(const char* text, size_t size) { return std::string(text, size); }

// A BMP file header and the start of an info header: file size, info-header size, planes.
std::string bmp(uint32_t file_size, uint32_t header, uint16_t planes, size_t length = 28) {
    std::string h = "BM";
    // Little-endian, low byte first: 70 becomes 46 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) h += static_cast<char>(file_size >> (8 * i));
    h += std::string(8, '\0');
    for (int i = 0; i < 4; ++i) h += static_cast<char>(header >> (8 * i));
    // The 12-byte header has 2-byte width and height, which puts the planes at offset 22;
    // otherwise they stand at 26.
    h += std::string(header == 12 ? 4 : 8, '\0');  // width and height
    h += static_cast<char>(planes);
    h += static_cast<char>(planes >> 8);
    // Only the 12-byte form grows here, from 24 bytes to 28. Cutting an info-header form to 26
    // ends it just before its planes.
    h.resize(std::max(h.size(), size_t(28)), '\0');
    return h.substr(0, length);
}

TEST(ContentSniff, SignaturesAndTheirNeighbours) {
    // The literals with `ftyp` are split after the hex escape, since the `f` would otherwise be
    // read as another hex digit.
    struct Case {
        const char* name;
        std::string head;
        std::optional<SniffedContent> content;
    } cases[] = {
        {"png", "\x89PNG\r\n\x1a\n", C::Png},
        {"png cut off", "\x89PNG\r\n", std::nullopt},
        {"jpeg", "\xFF\xD8\xFF\xE0", C::Jpeg},
        {"gif87a", "GIF87a", C::Gif},
        {"gif, other version", "GIF90a", std::nullopt},
        {"webp", b("RIFF\0\0\0\0WEBPVP8 ", 16), C::WebP},
        {"avi", b("RIFF\0\0\0\0AVI LIST", 16), C::Avi},
        {"wave", b("RIFF\0\0\0\0WAVEfmt ", 16), C::Wav},
        {"riff of another kind", b("RIFF\0\0\0\0CDXA", 12), std::nullopt},
        {"riff cut off before its kind", b("RIFF\0\0\0\0WEB", 11), std::nullopt},
        {"tiff, little-endian", b("II*\0", 4), C::Tiff},
        {"tiff, big-endian", b("MM\0*", 4), C::Tiff},
        {"ico", b("\0\0\1\0\1\0", 6), C::Ico},
        {"woff2", "wOF2", C::Woff},
        {"quicktime", b("\0\0\0\x14" "ftypqt  ", 12), C::QuickTime},
        {"avif", b("\0\0\0\x1c" "ftypavif", 12), C::Avif},
        {"heic", b("\0\0\0\x18" "ftypheic", 12), C::Heif},
        {"m4a", b("\0\0\0\x20" "ftypM4A ", 12), C::M4a},
        {"mp4, any other brand", b("\0\0\0\x20" "ftypisom", 12), C::Mp4},
        {"webm", "\x1a\x45\xdf\xa3....webm", C::WebM},
        {"matroska", "\x1a\x45\xdf\xa3....matroska", C::Matroska},
        {"ogg", "OggS", C::Ogg},
        {"mp3 with a tag", "ID3\x04", C::Mp3},
        {"qoi", "qoif", C::Qoi},
        {"radiance", "#?RADIANCE\n", C::Hdr},
        {"openexr", "\x76\x2f\x31\x01", C::OpenExr},
        {"farbfeld", "farbfeld", C::Farbfeld},
        {"dds", "DDS ", C::Dds},
        {"pnm", "P6\n", C::Pnm},
        {"pnm, no such kind", "P8\n", std::nullopt},
        {"pnm, no blank", "P6x", std::nullopt},
        {"empty", "", std::nullopt},
        {"text", "plain text", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zelvora::sniff_content(c.head), c.content) << c.name;
}

// "BM" begins plenty of text; only a header whose fields agree is a BMP.
TEST(ContentSniff, BmpNeedsAHeaderThatAgrees) {
    // For the size row, 14 bytes of file header and 40 of info header make 54, more than the 40
    // claimed. A size of 0 is let through.
    struct Case {
        const char* name;
        std::string head;
        bool is_bmp;
    } cases[] = {
        {"info header of 40", bmp(70, 40, 1), true},
        {"core header of 12", bmp(38, 12, 1), true},
        {"file size left 0", bmp(0, 124, 1), true},
        {"text", "BMW service notes, 2024 ...", false},
        {"unknown info-header size", bmp(70, 41, 1), false},
        {"file smaller than its headers", bmp(40, 40, 1), false},
        {"no planes", bmp(70, 40, 0), false},
        {"cut off before the planes", bmp(70, 40, 1, 26), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zelvora::sniff_content(c.head) == C::Bmp, c.is_bmp) << c.name;
}

TEST(ContentSniff, MimeTypes) {
    EXPECT_EQ(zelvora::sniffed_mime_type(C::Jpeg), "image/jpeg");
    EXPECT_EQ(zelvora::sniffed_mime_type(C::Woff), "application/font-woff");
    EXPECT_EQ(zelvora::sniffed_mime_type(C::Matroska), "video/x-matroska");
    // A recognised kind need not have a MIME type, so callers must handle nullopt here too.
    for (C none : {C::Qoi, C::Hdr, C::OpenExr, C::Farbfeld, C::Dds, C::Pnm})
        EXPECT_EQ(zelvora::sniffed_mime_type(none), std::nullopt);
}

}  // namespace
