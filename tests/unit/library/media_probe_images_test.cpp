/*
 * Checks that the image probe reports a picture's size as it is shown, not merely as it is stored.
 * Some tests let command-line tools write real files and ask the probe by path; the others
 * assemble headers byte by byte and hand them to one format's reader through a memory source. The
 * EXIF tests build in layers: a TIFF directory is made first, then wrapped in a JPEG segment, a
 * PNG chunk or a WebP chunk. The hand-made EXIF pictures are 40 x 30, so a quarter turn that is
 * applied shows as 30 x 40.
 */
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media_probe_bytes.h"
#include "support/media_bytes.h"
#include "library/image_format.h"
#include "library/media_probe.h"
#include "library/media_parsers.h"

namespace zelvora::library {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

using testing::cat;
using testing::put_be32;
using testing::put_le32;
using testing::put_text;

// ---- image headers ------------------------------------------------------------------------------

TEST(ImageHeaders, RealFilesOfEveryForm) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    TempDir dir;
    // The sizes differ from case to case and width never equals height, so a swapped pair or a
    // result taken from another file cannot pass.
    struct Case {
        std::string name;
        std::string options;
        std::string chunk;  // bytes 12..16 (WebP form) or 0..2 (TIFF byte order) to confirm
        int width, height;
    } cases[] = {
        {"a.jpg", "", "", 33, 17},
        {"progressive.jpeg", "-interlace Plane", "", 35, 19},
        {"exif.jpg", "-set comment 'a comment segment before the frame'", "", 31, 9},
        {"a.png", "", "", 37, 21},
        {"a.gif", "", "", 39, 23},
        {"v5.bmp", "", "", 41, 25},
        {"v3.bmp", "-define bmp:format=bmp3", "", 43, 27},
        {"core.bmp", "-define bmp:format=bmp2", "", 45, 29},
        {"little.tif", "-define tiff:endian=lsb", "II", 47, 31},
        {"big.TIFF", "-define tiff:endian=msb", "MM", 49, 33},
        {"end.tif", "-compress none", "", 1000, 700},
        {"lossy.webp", "", "VP8 ", 51, 35},
        {"lossless.webp", "-define webp:lossless=true", "VP8L", 53, 37},
        {"extended.webp", "-alpha set -channel A -evaluate set 50% +channel", "VP8X", 55, 39},
    };
    for (const auto& c : cases) {
        std::string path = dir / c.name;
        ASSERT_TRUE(testing::make_image(path, c.width, c.height, c.options)) << c.name;
        auto bytes = testing::read_bytes(path);
        // The encoder picks the WebP form from its options, so the file is first shown to be the
        // form the case names; after RIFF, a 4-byte size and WEBP, the first chunk's type is at
        // byte 12. An empty chunk means there is nothing to confirm.
        if (c.chunk.size() == 4) {
            ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), c.chunk) << c.name;
        } else if (c.chunk.size() == 2) {
            ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.chunk) << c.name;
        }
        auto dims = read_media_dimensions(path, MediaType::Image);
        ASSERT_TRUE(dims) << dims.error();
        EXPECT_EQ(*dims, (Dimensions{uint32_t(c.width), uint32_t(c.height)})) << c.name;
    }
}

TEST(ImageHeaders, HandMadeHeaders) {
    // APP0 has length 4, which counts its own two bytes and two of data. RST0 has no length field,
    // so a reader that took FF C1 after it for one would lose the frame header. SOF1 then gives
    // height 0x0102 before width 0x0304, and the data ends right there: nothing after the width
    // may be needed.
    Bytes jpeg_with_fill = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00,  // APP0
                            0xFF, 0xFF, 0xFF, 0xD0,                          // fill, RST0
                            0xFF, 0xC1, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04};
    Bytes bmp_top_down = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    put_le32(bmp_top_down, 7);
    // A negative height marks rows stored from the top down; -9 goes in as 0xFFFFFFF7 and has to
    // come out as 9.
    put_le32(bmp_top_down, static_cast<uint32_t>(-9));
    MemorySource jpeg(jpeg_with_fill), bmp(bmp_top_down);
    EXPECT_EQ(read_jpeg_size(jpeg), (Dimensions{0x0304, 0x0102}));
    EXPECT_EQ(read_bmp_size(bmp), (Dimensions{7, 9}));
}

TEST(ImageHeaders, BrokenHeadersFailWithTheReadersText) {
    Bytes png_sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes png_no_ihdr = png_sig;
    put_be32(png_no_ihdr, 13);
    put_text(png_no_ihdr, "IDAT");
    put_be32(png_no_ihdr, 1);
    put_be32(png_no_ihdr, 1);
    Bytes png_zero = png_sig;
    put_be32(png_zero, 13);
    put_text(png_zero, "IHDR");
    put_be32(png_zero, 0);
    put_be32(png_zero, 5);
    // One little-endian entry: tag 0x0100 (width), type 3, count 1, value 5. The length tag 0x0101
    // is absent.
    Bytes tiff_no_height = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0};
    Bytes tiff_far = {'M', 'M', 0, 42, 0x7F, 0xFF, 0xFF, 0xFF};
    struct Case {
        ImageFormat format;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {ImageFormat::Png, {}, "PNG: unexpected end of file"},
        {ImageFormat::Png, Bytes(png_sig.begin(), png_sig.begin() + 5), "PNG: unexpected end of file"},
        {ImageFormat::Png, png_no_ihdr, "PNG: the first chunk is not IHDR"},
        {ImageFormat::Png, png_zero, "PNG: zero image width or height"},
        {ImageFormat::Jpeg, {0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, "JPEG: scan before a frame header"},
        {ImageFormat::Jpeg, {0xFF, 0xD8, 0xFF, 0xD9}, "JPEG: end of image before a frame header"},
        {ImageFormat::Jpeg, {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00}, "JPEG: unexpected end of file"},
        {ImageFormat::Jpeg, {0xFF, 0xD8, 0x12}, "JPEG: invalid marker"},
        {ImageFormat::Gif, {'G', 'I', 'F', '9', '0', 'a', 1, 0, 1, 0}, "GIF: invalid signature"},
        {ImageFormat::WebP, cat({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, Bytes{'W', 'E', 'B', 'P', 'A', 'L', 'P', 'H', 0, 0, 0, 0}}),
         "WebP: unknown first chunk"},
        {ImageFormat::Tiff, {'I', 'I', 43, 0, 8, 0, 0, 0}, "TIFF: BigTIFF is not supported"},
        {ImageFormat::Tiff, tiff_no_height, "TIFF: missing image width or length tag"},
        {ImageFormat::Tiff, tiff_far, "TIFF: unexpected end of file"},
        {ImageFormat::Bmp, {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0}, "BMP: unsupported header size"},
    };
    for (const auto& c : cases) {
        MemorySource src(c.bytes);
        // The format is passed in, so the reader under test is chosen by the case and not by the
        // signature bytes.
        auto dims = read_image_size(c.format, src);
        ASSERT_FALSE(dims) << c.error;
        EXPECT_EQ(dims.error(), c.error);
    }
}

// ---- EXIF orientation --------------------------------------------------------------------------

// A TIFF structure whose IFD0 holds the given entries (tag, type, count, value), in either byte
// order; `next` is IFD0's link to the next directory.
struct IfdEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

// Writes what it is given without sorting or checking, so that callers can also make damaged
// blocks. With IFD0 at 8 the length is 8 + 2 + 12 per entry + 4, which is 26 bytes for one entry.
Bytes tiff_block(const std::vector<IfdEntry>& entries, bool little = false, uint32_t ifd = 8,
                 uint32_t next = 0) {
    Bytes b;
    auto u16 = [&](uint16_t v) {
        if (little) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
        else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (little) put_le32(b, v);
        else put_be32(b, v);
    };
    put_text(b, little ? "II" : "MM");
    u16(42);
    u32(ifd);
    // Offsets up to 8 change nothing, since the header already fills 8 bytes: with ifd 4 the
    // directory still lands at 8 and the link points into the header. The limit of 64 keeps an
    // offset such as 0x7FFFFFF0 from allocating 2 GiB.
    if (ifd < 64) b.resize(std::max<size_t>(b.size(), ifd), 0);  // else IFD0 is pointed past the data
    u16(static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // A SHORT sits at the start of the 4-byte value field in both byte orders, so 6 is 00 06
        // 00 00 under MM. Writing it as a 32-bit number would put 00 00 where the reader looks.
        if (e.type == 3) {
            u16(static_cast<uint16_t>(e.value));
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(next);
    return b;
}

// Orientation stands between two other tags, so the reader has to step over an entry to reach it.
// The tags ascend, as TIFF requires, and the block is 8 + 2 + 36 + 4 = 50 bytes long.
Bytes orientation_tiff(uint16_t orientation, bool little = false) {
    return tiff_block({{0x010F, 2, 4, 0}, {0x0112, 3, 1, orientation}, {0x8769, 4, 1, 0}}, little);
}

// A 40 x 30 baseline JPEG header with a JFIF segment, the given EXIF block in APP1 and a frame
// header, then `tail` bytes of scan data.
Bytes jpeg_with_exif(const Bytes& tiff, size_t tail = 16) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // The segment length counts its own 2 bytes and the 6 of the Exif mark but not the FF E1
    // marker: a 50-byte block gives 58. Only two bytes are written, so tiff may have at most 65527
    // bytes.
    const size_t length = 2 + 6 + tiff.size();
    b.insert(b.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
    // The length is given because the two NUL bytes would end the text otherwise.
    put_text(b, std::string_view("Exif\0\0", 6));
    b.insert(b.end(), tiff.begin(), tiff.end());
    // After length 17 and precision 8 come the height, 30, and then the width, 40.
    b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 30, 0x00, 40, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    b.insert(b.end(), {0xFF, 0xDA});
    b.resize(b.size() + tail, 0);
    return b;
}

// A PNG of 40 x 30 with the given chunks between IHDR and IDAT.
Bytes png_with_chunks(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    auto chunk = [](Bytes& b, std::string_view type, const Bytes& data) {
        put_be32(b, static_cast<uint32_t>(data.size()));
        put_text(b, type);
        b.insert(b.end(), data.begin(), data.end());
        put_be32(b, 0);  // the probe does not check the CRC
    };
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, 40);
    put_be32(ihdr, 30);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(b, "IHDR", ihdr);
    for (const auto& [type, data] : chunks) chunk(b, type, data);
    chunk(b, "IDAT", Bytes(4, 0));
    chunk(b, "IEND", {});
    return b;
}

// A source over bytes that notes the furthest offset any read started at.
class WatchedSource final : public ByteSource {
public:
    explicit WatchedSource(const Bytes& bytes) : inner_(bytes) {}
    // The offset is noted before the read is passed on, so a read that fails counts too. How far a
    // read reaches is not noted, just where it starts.
    Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        furthest = std::max(furthest, offset);
        return inner_.read_at(offset, out);
    }
    Result<uint64_t> length() override { return inner_.length(); }
    uint64_t furthest = 0;

private:
    MemorySource inner_;
};

TEST(ImageOrientation, JpegSizeIsTheSizeAsShownForEveryOrientation) {
    const Dimensions stored{40, 30}, turned{30, 40};
    // 0 and 9 lie outside the defined values 1 to 8 and must leave the size alone.
    for (uint16_t orientation = 0; orientation <= 9; ++orientation) {
        for (bool little : {false, true}) {
            Bytes jpeg = jpeg_with_exif(orientation_tiff(orientation, little));
            MemorySource src(jpeg);
            // Values 5 to 8 exchange rows and columns; 2 to 4 mirror the picture or turn it by 180
            // degrees, which keeps width and height.
            const bool quarter_turn = orientation >= 5 && orientation <= 8;
            EXPECT_EQ(read_jpeg_size(src), quarter_turn ? turned : stored)
                << "orientation " << orientation << (little ? " II" : " MM");
        }
    }
    // A JPEG without any EXIF block keeps its size.
    const Bytes plain = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 30, 0x00, 40, 3, 1, 0x22, 0, 2,
                         0x11, 1, 3, 0x11, 1};
    MemorySource plain_src(plain);
    EXPECT_EQ(read_jpeg_size(plain_src), stored);
}

TEST(ImageOrientation, PngExifChunkBeforeTheImageData) {
    Bytes text(100, 'x');
    struct Case {
        const char* what;
        Bytes png;
        Dimensions size;
    } cases[] = {
        {"eXIf after a text chunk", png_with_chunks({{"tEXt", text}, {"eXIf", orientation_tiff(6)}}), {30, 40}},
        {"eXIf with orientation 3", png_with_chunks({{"eXIf", orientation_tiff(3, true)}}), {40, 30}},
        {"no eXIf", png_with_chunks({{"tEXt", text}}), {40, 30}},
        // Past the head the probe looks at: not looked for.
        {"eXIf beyond the search", png_with_chunks({{"tEXt", Bytes(kExifSearchBytes, 'x')}, {"eXIf", orientation_tiff(6)}}),
         {40, 30}},
    };
    for (const auto& c : cases) {
        MemorySource src(c.png);
        EXPECT_EQ(read_png_size(src), c.size) << c.what;
    }
    // After the image data an eXIf chunk is not read.
    Bytes late = png_with_chunks({});
    Bytes exif_chunk;
    Bytes tiff = orientation_tiff(6);
    put_be32(exif_chunk, static_cast<uint32_t>(tiff.size()));
    put_text(exif_chunk, "eXIf");
    exif_chunk.insert(exif_chunk.end(), tiff.begin(), tiff.end());
    put_be32(exif_chunk, 0);
    // IEND is 12 bytes (length, type, no data, CRC), so the chunk lands between IDAT and IEND.
    // Were it read, orientation 6 would give 30 x 40.
    late.insert(late.end() - 12, exif_chunk.begin(), exif_chunk.end());
    MemorySource src(late);
    EXPECT_EQ(read_png_size(src), (Dimensions{40, 30}));
}

TEST(ImageOrientation, DamagedExifChangesNothingAndStaysInsideTheSegment) {
    const uint16_t orientation = 0x0112, shrt = 3;
    // Where a case carries an orientation it is 6, so accepting a damaged one would show as 30 x
    // 40.
    struct Case {
        const char* what;
        Bytes tiff;
    } cases[] = {
        {"IFD0 offset past the end", tiff_block({{orientation, shrt, 1, 6}}, false, 0x7FFFFFF0)},
        {"IFD0 offset wrapping", tiff_block({{orientation, shrt, 1, 6}}, true, 0xFFFFFFFF)},
        {"IFD0 offset inside the header", tiff_block({{orientation, shrt, 1, 6}}, false, 4)},
        {"entry count past the segment", [&] {
             Bytes t = tiff_block({{orientation, shrt, 1, 6}});
             t[8] = 0xFF, t[9] = 0xFF;  // 65535 entries; the segment holds one
             t.resize(t.size() - 18);   // and the one entry is cut short
             return t;
         }()},
        // IFD0 links to itself; only IFD0 is read, and it has no orientation.
        {"a loop of directories", tiff_block({{0x010F, 2, 4, 0}}, false, 8, 8)},
        // The orientation in IFD1 (the thumbnail's) is not the picture's.
        {"orientation in IFD1 only", [&] {
             // This block is 26 bytes long, so the link 26 points just past it, where the second
             // directory is appended without its own 8-byte header.
             Bytes t = tiff_block({{0x010F, 2, 4, 0}}, false, 8, 26);
             Bytes second = tiff_block({{orientation, shrt, 1, 6}}, false, 8, 8);
             t.insert(t.end(), second.begin() + 8, second.end());
             return t;
         }()},
        {"orientation as LONG", tiff_block({{orientation, 4, 1, 6}})},
        {"orientation with two values", tiff_block({{orientation, shrt, 2, 6}})},
        {"tags out of order", tiff_block({{0x8769, 4, 1, 0}, {orientation, shrt, 1, 6}})},
        {"bad byte order", [&] { Bytes t = orientation_tiff(6); t[0] = 'X'; return t; }()},
        {"bad magic", [&] { Bytes t = orientation_tiff(6); t[3] = 43; return t; }()},
        {"header cut short", Bytes{'M', 'M', 0, 42}},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        // Scan data of 1 MiB follows: a read of it would show in the furthest offset.
        Bytes jpeg = jpeg_with_exif(c.tiff, 1 << 20);
        WatchedSource src(jpeg);
        EXPECT_EQ(read_jpeg_size(src), (Dimensions{40, 30})) << c.what;
        // Everything the probe needs lies in the first block it reads.
        EXPECT_EQ(src.furthest, 0u) << c.what;
    }
}

TEST(ImageOrientation, TiffAndWebPHandMade) {
    // A TIFF file's own IFD0: width 40, length 30 and the orientation.
    Bytes tiff = tiff_block({{256, 3, 1, 40}, {257, 3, 1, 30}, {0x0112, 3, 1, 6}}, true);
    // An extended WebP: VP8X with the EXIF flag, the image data, then the EXIF chunk.
    auto webp = [](uint8_t flags, const Bytes& exif) {
        Bytes body;
        put_text(body, "WEBP");
        put_text(body, "VP8X");
        put_le32(body, 10);
        // VP8X stores width and height less one in 24 bits, low byte first: 39 and 29 stand for 40
        // x 30. Bit 0x08 of the flags says that an EXIF chunk is present.
        body.insert(body.end(), {flags, 0, 0, 0, 39, 0, 0, 29, 0, 0});
        put_text(body, "VP8 ");
        put_le32(body, 101);  // odd: padded to even
        // A reader that steps by 101 and not 102 would land on the padding byte and miss the EXIF
        // chunk.
        body.resize(body.size() + 102, 0);
        put_text(body, "EXIF");
        put_le32(body, static_cast<uint32_t>(exif.size()));
        body.insert(body.end(), exif.begin(), exif.end());
        Bytes b;
        put_text(b, "RIFF");
        put_le32(b, static_cast<uint32_t>(body.size()));
        return cat({b, body});
    };
    // no_flag still carries the EXIF chunk with orientation 6, so its 40 x 30 result hangs on the
    // flag bit alone.
    const Bytes six = webp(0x08, orientation_tiff(6)), no_flag = webp(0x00, orientation_tiff(6)),
                little_eight = webp(0x08, orientation_tiff(8, true));
    MemorySource tiff_src(tiff), webp_src(six), unflagged(no_flag), eight(little_eight);
    EXPECT_EQ(read_tiff_size(tiff_src), (Dimensions{30, 40}));
    EXPECT_EQ(read_webp_size(webp_src), (Dimensions{30, 40}));
    EXPECT_EQ(read_webp_size(unflagged), (Dimensions{40, 30})) << "no EXIF flag: no EXIF chunk is looked for";
    EXPECT_EQ(read_webp_size(eight), (Dimensions{30, 40}));
}

TEST(ImageOrientation, FilesTaggedByExiftool) {
    ZELVORA_REQUIRE_TOOLS("convert", "exiftool");
    TempDir dir;
    for (std::string name : {"a.jpg", "a.png", "a.tif", "a.webp"}) {
        for (int orientation : {1, 6, 8}) {
            // The orientation leads the name, as in 6a.jpg, so no two rounds share a file.
            std::string path = dir / (std::to_string(orientation) + name);
            ASSERT_TRUE(testing::make_image(path, 40, 30)) << path;
            ASSERT_TRUE(testing::run("exiftool -q -overwrite_original -n -Orientation=" +
                                     std::to_string(orientation) + " '" + path + "'"))
                << path;
            auto dims = read_media_dimensions(path, MediaType::Image);
            ASSERT_TRUE(dims) << dims.error();
            EXPECT_EQ(*dims, orientation >= 5 ? (Dimensions{30, 40}) : (Dimensions{40, 30})) << path;
        }
    }
}

}  // namespace
}  // namespace zelvora::library
