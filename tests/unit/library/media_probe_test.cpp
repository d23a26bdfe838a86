/*
 * Checks the sizes the media probe reports for images and videos, and the stamp it takes of a
 * file. Small builders put together boxes, directories, chunks and elements in memory, so that one
 * rule at a time can be tried on a format's reader; ffmpeg and other tools make real files, which
 * go through the probe by path. Expected sizes are sizes as shown, after EXIF turns, track
 * matrices and sample aspects. Two video tests also clear a shared count of bytes read, run the
 * probe and then bound that count, which shows that large media data is not read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <map>

#include "fixtures.h"
#include "support/child.h"
#include "support/media_bytes.h"
#include "library/image_format.h"
#include "library/media_probe.h"
#include "library/media_parsers.h"

namespace zelvora::library {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_text;
using Bytes = std::vector<uint8_t>;

// ---- byte builders -------------------------------------------------------------------------------

using testing::box;
using testing::put_be32;
using testing::put_le32;

// Most significant half first, which makes 5 GiB come out as 00 00 00 01 40 00 00 00.
void put_be64(Bytes& b, uint64_t v) {
    put_be32(b, static_cast<uint32_t>(v >> 32));
    put_be32(b, static_cast<uint32_t>(v));
}
void put_text(Bytes& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The handler type lands at byte 8 of the payload, after two 4-byte fields, and the 13 trailing
// zero bytes bring the payload to 25 for a four-letter type.
Bytes hdlr(std::string_view handler) {
    Bytes p(8, 0);  // version, flags, pre-defined
    put_text(p, handler);
    p.resize(p.size() + 13, 0);
    return box("hdlr", p);
}

// Transformation matrices of a track header, {a b u, c d v, x y w}.
using Matrix = std::array<uint32_t, 9>;
// The first two columns are 16.16 fixed point, where 0x10000 is 1.0; the last column is 2.30,
// where 0x40000000 is 1.0.
constexpr Matrix kIdentity = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
// 0xFFFF0000 is -1.0 as a 16.16 number. In a quarter turn a and d are zero while b and c are not,
// which is what exchanges width and height.
constexpr Matrix kTurn90 = {0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
constexpr Matrix kTurn270 = {0, 0xFFFF0000, 0, 0x10000, 0, 0, 0, 0, 0x40000000};
constexpr Matrix kTurn180 = {0xFFFF0000, 0, 0, 0, 0xFFFF0000, 0, 0, 0, 0x40000000};

// A track header with the given 16.16 width and height; version 1 has the 96-byte layout.
Bytes tkhd(uint32_t width_fixed, uint32_t height_fixed, uint8_t version = 0, const Matrix& matrix = kIdentity) {
    // The offset is where the width starts in the payload. The 36 bytes of the matrix come right
    // before it, so version 0 has 40 bytes ahead of the matrix, the matrix and two 4-byte sizes:
    // 84 in all. Version 1 has 52 + 36 + 8 = 96, as its times and duration are 64-bit.
    size_t offset = version == 1 ? 88 : 76;
    Bytes p(offset - 36, 0);
    p[0] = version;
    for (uint32_t v : matrix) put_be32(p, v);
    put_be32(p, width_fixed);
    put_be32(p, height_fixed);
    return box("tkhd", p);
}

// The track header comes before the mdia box, so a reader going in order meets the size before it
// learns whether the track is video or sound.
Bytes trak(const Bytes& header, std::string_view handler) {
    return box("trak", cat({header, box("mdia", hdlr(handler))}));
}

std::optional<Dimensions> track_size_of(const Bytes& bytes) { return find_video_track_size(bytes); }

// ---- file stamp --------------------------------------------------------------------------------

TEST(MediaStamp, SecondsFromTheEpochAndSize) {
    TempDir dir;
    std::string path = dir / "a.jpg";
    write_text(path, "12345");
    // The first entry is the access time and the second the modification time. Three quarters of a
    // second are set to show that the fraction is dropped and not rounded up.
    struct timespec times[2] = {{1700000000, 750000000}, {1700000000, 750000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(read_file_stamp(path), (FileStamp{1700000000, 5}));

    struct timespec before[2] = {{-5, 0}, {-5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), before, 0), 0);
    EXPECT_EQ(read_file_stamp(path)->modified, 0);

    auto missing = read_file_stamp(dir / "gone.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Failed to read metadata for " + (dir / "gone.jpg") + ": No such file or directory");
}

// ---- image headers ------------------------------------------------------------------------------

TEST(ImageHeaders, RealFilesOfEveryForm) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    TempDir dir;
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
        // The tool could write another form than the options ask for, and the size would still
        // match; the chunk shows that the file has the intended form. For WebP the type of the
        // first chunk follows RIFF, a 4-byte size and WEBP, hence byte 12.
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
    // The reader has to skip APP0 by its length of 4, pass the fill bytes, and know that RST0 is
    // followed by no length. The frame header SOF1 holds height 0x0102 before width 0x0304, so the
    // expected pair is the other way round, and the bytes stop right after the width.
    Bytes jpeg_with_fill = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00,  // APP0
                            0xFF, 0xFF, 0xFF, 0xD0,                          // fill, RST0
                            0xFF, 0xC1, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04};
    // Byte 10 holds the pixel data offset 54 and byte 14 the header size 40, which puts the 32-bit
    // width at 18 and the height at 22.
    Bytes bmp_top_down = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    put_le32(bmp_top_down, 7);
    // As an unsigned number this is 0xFFFFFFF7; the reader has to take it as signed and drop the
    // sign.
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

// Lays out the 8-byte header, a 2-byte entry count, 12 bytes per entry and the 4-byte link.
// Entries are written in the order given and offsets are taken as they are, which lets the tests
// make blocks no proper writer would.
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
    // The directory is written at the next free byte, so zeros are added up to ifd where needed.
    // For 4 or 8 none are, as the header already ends at 8. Far offsets such as 0xFFFFFFFF are
    // written to the header but not padded for, which would take gigabytes.
    if (ifd < 64) b.resize(std::max<size_t>(b.size(), ifd), 0);  // else IFD0 is pointed past the data
    u16(static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // Type 3 is a 2-byte SHORT, stored in the first half of the value field. Under MM the
        // value 6 must read 00 06 00 00, not 00 00 00 06; the zero half fills the field to 4
        // bytes.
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

// Puts the orientation between a lower and a higher tag, so that finding it takes a walk through
// the entries.
Bytes orientation_tiff(uint16_t orientation, bool little = false) {
    return tiff_block({{0x010F, 2, 4, 0}, {0x0112, 3, 1, orientation}, {0x8769, 4, 1, 0}}, little);
}

// A 40 x 30 baseline JPEG header with a JFIF segment, the given EXIF block in APP1 and a frame
// header, then `tail` bytes of scan data.
Bytes jpeg_with_exif(const Bytes& tiff, size_t tail = 16) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // Counts the length field (2), the Exif mark (6) and the block, but not the marker. For the 50
    // bytes of orientation_tiff this is 58, written as 00 3A. A block over 65527 bytes would not
    // fit the two bytes.
    const size_t length = 2 + 6 + tiff.size();
    b.insert(b.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
    put_text(b, std::string_view("Exif\0\0", 6));
    b.insert(b.end(), tiff.begin(), tiff.end());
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
    // Takes note before passing the read on, so failed reads count as well. Only the starting
    // offset is kept: one long read from 0 leaves furthest at 0 whatever its length.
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
    // Values 0 and 9 are not orientations and must act like 1, with no turn.
    for (uint16_t orientation = 0; orientation <= 9; ++orientation) {
        for (bool little : {false, true}) {
            Bytes jpeg = jpeg_with_exif(orientation_tiff(orientation, little));
            MemorySource src(jpeg);
            // 5 to 8 are the orientations that lay rows out as columns, so width and height change
            // places; 2 to 4 keep them.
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
    // Twelve bytes from the end is the start of the empty IEND chunk, so eXIf goes between IDAT
    // and IEND.
    late.insert(late.end() - 12, exif_chunk.begin(), exif_chunk.end());
    MemorySource src(late);
    EXPECT_EQ(read_png_size(src), (Dimensions{40, 30}));
}

TEST(ImageOrientation, DamagedExifChangesNothingAndStaysInsideTheSegment) {
    const uint16_t orientation = 0x0112, shrt = 3;
    // A tiff that holds an orientation holds 6, which would turn the result to 30 x 40 if the
    // reader accepted it. The damage must cost no more than the turn: the size still has to be
    // read.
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
             // One entry makes 8 + 2 + 12 + 4 = 26 bytes, so the link 26 is the offset at which
             // the next directory is appended.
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
        // The canvas is stored less one, so 39 and 29 mean 40 x 30, each in three bytes with the
        // low one first; flags is the first byte of the ten.
        body.insert(body.end(), {flags, 0, 0, 0, 39, 0, 0, 29, 0, 0});
        put_text(body, "VP8 ");
        put_le32(body, 101);  // odd: padded to even
        // One byte more than the stated 101, as RIFF chunks start at even offsets. Without
        // rounding up, the reader would look for EXIF one byte early.
        body.resize(body.size() + 102, 0);
        put_text(body, "EXIF");
        put_le32(body, static_cast<uint32_t>(exif.size()));
        body.insert(body.end(), exif.begin(), exif.end());
        Bytes b;
        put_text(b, "RIFF");
        put_le32(b, static_cast<uint32_t>(body.size()));
        return cat({b, body});
    };
    // no_flag differs from six in the flag byte alone, so a different size can only come from the
    // flag.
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

// ---- ISO base media boxes -------------------------------------------------------------------------

TEST(VideoBoxes, ChildBoxListing) {
    // A 32-bit size of 1 says that the real size follows the type as 64 bits; the header is then
    // 16 bytes, and 16 + 4 counts it with the data.
    Bytes large;  // a box with a 64-bit size
    put_be32(large, 1);
    put_text(large, "mdat");
    put_be64(large, 16 + 4);
    put_text(large, "data");
    Bytes to_end;  // size 0: runs to the end of the range
    put_be32(to_end, 0);
    put_text(to_end, "free");
    put_text(to_end, "rest");
    // The boxes lie at 0 to 10, 10 to 30, 30 to 39 and 39 to 51. The ranges expected below are
    // payloads without headers, end exclusive: 8 to 10 for the first moov, 26 to 30 for mdat with
    // its 16-byte header, 38 to 39 for the second moov.
    Bytes buf = cat({box("moov", {1, 2}), large, box("moov", {3}), to_end});
    auto all_moov = parse_child_boxes(buf, 0, buf.size(), box_type("moov"));
    ASSERT_EQ(all_moov.size(), 2u);
    EXPECT_EQ(all_moov[0], (BoxRange{8, 10}));
    EXPECT_EQ(all_moov[1], (BoxRange{38, 39}));
    EXPECT_EQ(parse_child_boxes(buf, 0, buf.size(), box_type("mdat")), (std::vector<BoxRange>{{26, 30}}));
    EXPECT_EQ(parse_child_boxes(buf, 0, buf.size(), box_type("free")), (std::vector<BoxRange>{{47, 51}}));

    // An empty box ends the listing; so does a size smaller than the header.
    Bytes empty_first = cat({box("free", {}), box("moov", {1})});
    EXPECT_TRUE(parse_child_boxes(empty_first, 0, empty_first.size(), box_type("moov")).empty());
    Bytes too_small = {0, 0, 0, 4, 'm', 'o', 'o', 'v', 0, 0};
    EXPECT_TRUE(parse_child_boxes(too_small, 0, too_small.size(), box_type("moov")).empty());
    // A box that claims more than the range is clamped to it.
    Bytes clamped = {0, 0, 0, 100, 'm', 'o', 'o', 'v', 9, 9};
    EXPECT_EQ(parse_child_boxes(clamped, 0, 10, box_type("moov")), (std::vector<BoxRange>{{8, 10}}));
}

TEST(VideoBoxes, TrackHeaderRules) {
    // Track sizes are 16.16 fixed point, so whole pixels go in the upper half; the fraction case
    // adds 0.75 and 0.5 in the lower one.
    const uint32_t w1920 = 1920u << 16, h1080 = 1080u << 16;
    // An empty size means that no video track with a usable size is found. The short cases stop
    // below what a reader needs: a handler type ends at byte 12 of its payload, not 11, and a
    // version 0 track header has 84 bytes, not 40.
    struct Case {
        const char* what;
        Bytes moov;
        std::optional<Dimensions> size;
    } cases[] = {
        {"whole pixels", box("moov", trak(tkhd(w1920, h1080), "vide")), Dimensions{1920, 1080}},
        {"fraction dropped", box("moov", trak(tkhd(w1920 | 0xC000, h1080 | 0x8000), "vide")),
         Dimensions{1920, 1080}},
        {"version 1 layout", box("moov", trak(tkhd(640u << 16, 360u << 16, 1), "vide")),
         Dimensions{640, 360}},
        {"sound track passed over",
         box("moov", cat({trak(tkhd(w1920, h1080), "soun"), trak(tkhd(320u << 16, 240u << 16), "vide")})),
         Dimensions{320, 240}},
        {"zero size passed over",
         box("moov", box("trak", cat({tkhd(0, h1080), tkhd(200u << 16, 100u << 16),
                                      box("mdia", hdlr("vide"))}))),
         Dimensions{200, 100}},
        {"turned 90 degrees", box("moov", trak(tkhd(w1920, h1080, 0, kTurn90), "vide")), Dimensions{1080, 1920}},
        {"turned 270 degrees", box("moov", trak(tkhd(w1920, h1080, 0, kTurn270), "vide")), Dimensions{1080, 1920}},
        {"turned 180 degrees", box("moov", trak(tkhd(w1920, h1080, 0, kTurn180), "vide")), Dimensions{1920, 1080}},
        {"version 1 turned", box("moov", trak(tkhd(640u << 16, 360u << 16, 1, kTurn90), "vide")),
         Dimensions{360, 640}},
        {"all-zero matrix", box("moov", trak(tkhd(w1920, h1080, 0, Matrix{}), "vide")), Dimensions{1920, 1080}},
        // The matrix of the track that gives the size counts, not that of a sound track before it.
        {"sound track turned",
         box("moov", cat({trak(tkhd(w1920, h1080, 0, kTurn90), "soun"), trak(tkhd(320u << 16, 240u << 16), "vide")})),
         Dimensions{320, 240}},
        {"zero size turned, then a plain one",
         box("moov", box("trak", cat({tkhd(0, h1080, 0, kTurn90), tkhd(200u << 16, 100u << 16),
                                      box("mdia", hdlr("vide"))}))),
         Dimensions{200, 100}},
        {"only zero sizes", box("moov", trak(tkhd(0, 0), "vide")), std::nullopt},
        {"short handler", box("moov", box("trak", cat({tkhd(w1920, h1080), box("mdia", box("hdlr", Bytes(11, 0)))}))),
         std::nullopt},
        {"short track header", box("moov", box("trak", cat({box("tkhd", Bytes(40, 0)), box("mdia", hdlr("vide"))}))),
         std::nullopt},
        {"no moov", box("trak", trak(tkhd(w1920, h1080), "vide")), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(track_size_of(c.moov), c.size) << c.what;
}

// ---- real videos ----------------------------------------------------------------------------------

struct VideoCase {
    std::string name;
    std::string codec;
    std::string extra;
    int width, height;
    double seconds = 0.2;
};

// cached_fixture is handed only the name and a way to make the file, so clips of different
// settings need different names. An empty path is what the tests take for failure.
std::string make_cached_video(const VideoCase& c) {
    return testing::cached_fixture(c.name, [&](const std::string& path) {
        return testing::make_video(path, c.width, c.height, c.codec, c.extra, c.seconds);
    });
}

TEST(VideoProbe, RealFilesOfEveryContainer) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    const std::string noise = ",noise=alls=100:allf=t";
    std::vector<VideoCase> cases = {
        {"moov-last.mp4", "-c:v libx264 -preset ultrafast", "", 160, 120},
        {"moov-first.mp4", "-c:v libx264 -preset ultrafast", "-movflags +faststart", 162, 122},
        {"clip.mov", "-c:v mpeg4", "", 164, 124},
        {"clip.m4v", "-c:v libx264 -preset ultrafast", "", 166, 126},
        {"small.webm", "-c:v libvpx -deadline realtime", "", 168, 128},
        {"small.mkv", "-c:v mpeg4", "", 170, 130},
        {"clip.avi", "-c:v mpeg4", "", 172, 132},
        {"clip.ogv", "-c:v libtheora", "", 174, 134},
        // The sound stream's opening page comes first.
        {"with-sound.ogv", "-f lavfi -i sine=d=0.2", "-c:v libtheora -c:a libvorbis -map 1:a -map 0:v", 176, 136},
    };
    for (const auto& c : cases) {
        std::string path = make_cached_video(c);
        ASSERT_FALSE(path.empty()) << c.name;
        auto dims = read_media_dimensions(path, MediaType::Video);
        ASSERT_TRUE(dims) << dims.error();
        EXPECT_EQ(*dims, (Dimensions{uint32_t(c.width), uint32_t(c.height)})) << c.name;
    }
}

TEST(VideoProbe, TrackMatrixWrittenByFfmpeg) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    std::string source = make_cached_video({"rotate-source.mp4", "-c:v libx264 -preset ultrafast", "", 320, 180});
    ASSERT_FALSE(source.empty());
    struct Case {
        std::string name;
        std::string options;  // of the remux; ffmpeg writes the rotation as the track's matrix
        Dimensions size;
    } cases[] = {
        {"rotate-90.mp4", "-metadata:s:v:0 rotate=90", {180, 320}},
        {"rotate-270.mov", "-metadata:s:v:0 rotate=270", {180, 320}},
        {"rotate-90-first.m4v", "-metadata:s:v:0 rotate=90 -movflags +faststart", {180, 320}},
        {"rotate-180.mp4", "-metadata:s:v:0 rotate=180", {320, 180}},
        {"plain.mov", "", {320, 180}},
    };
    for (const auto& c : cases) {
        // -c copy leaves the coded pictures at 320 x 180, so a result of 180 x 320 can only come
        // from the matrix.
        std::string path = testing::cached_fixture(c.name, [&](const std::string& out) {
            return testing::ffmpeg("-i '" + source + "' -c copy " + c.options + " '" + out + "'");
        });
        ASSERT_FALSE(path.empty()) << c.name;
        EXPECT_EQ(read_media_dimensions(path, MediaType::Video), c.size) << c.name;
    }
}

TEST(VideoProbe, MatroskaAndWebMLongerThanTheHead) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    // Noise keeps the encoders from compressing the clips below the 4 MiB head.
    struct Case {
        std::string name;
        std::string args;
        int width, height;
    } cases[] = {
        {"large.mkv",
         "-f lavfi -i testsrc=s=480x360:d=1,noise=alls=100:allf=t -c:v mjpeg -q:v 1", 480, 360},
        {"large.webm",
         "-f lavfi -i testsrc=s=320x240:d=2.4,noise=alls=100:allf=t -c:v libvpx -deadline realtime "
         "-cpu-used 16 -qmin 0 -qmax 0 -b:v 500M",
         320, 240},
    };
    for (const auto& c : cases) {
        std::string path = testing::cached_fixture(
            c.name, [&](const std::string& out) { return testing::ffmpeg(c.args + " '" + out + "'"); });
        ASSERT_FALSE(path.empty()) << c.name;
        // Without this the test could pass on a file that fits whole in the head and would prove
        // nothing about longer ones.
        ASSERT_GT(std::filesystem::file_size(path), kVideoHeadBytes) << c.name;
        auto dims = read_video_dimensions(path);
        ASSERT_TRUE(dims) << dims.error();
        EXPECT_EQ(*dims, (Dimensions{uint32_t(c.width), uint32_t(c.height)})) << c.name;
    }
}

// The size ffprobe says a clip is shown at: the coded width times the sample aspect, the coded
// height, and the two swapped by a quarter turn.
std::optional<Dimensions> ffprobe_display_size(const std::string& path) {
    // nw=1 drops the section wrappers, leaving one key=value line per entry, as the scans below
    // expect.
    std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                          "stream=width,height,sample_aspect_ratio:stream_side_data=rotation -of default=nw=1 '" +
                          path + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return std::nullopt;
    // A zero width or height means not reported and fails the call; a missing aspect or rotation
    // falls back to square pixels and no turn.
    uint64_t width = 0, height = 0, sar_num = 1, sar_den = 1;
    long rotation = 0;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        // Each line is tried against all four patterns. A pattern that does not match leaves its
        // variables untouched, so the order of the lines does not matter.
        std::sscanf(line, "width=%lu", &width);
        std::sscanf(line, "height=%lu", &height);
        std::sscanf(line, "sample_aspect_ratio=%lu:%lu", &sar_num, &sar_den);
        std::sscanf(line, "rotation=%ld", &rotation);
    }
    // pclose stands first so that the pipe is closed on either path, and a failing ffprobe counts
    // as no answer.
    if (::pclose(out) != 0 || width == 0 || height == 0) return std::nullopt;
    if (sar_num == 0 || sar_den == 0) sar_num = sar_den = 1;  // "0:1": not given
    // Adding half the divisor rounds to the nearest pixel: 96 wide at 4:3 gives (384 + 1) / 3 =
    // 128.
    Dimensions shown{static_cast<uint32_t>((width * sar_num + sar_den / 2) / sar_den), static_cast<uint32_t>(height)};
    // A quarter turn may be given as -90, 90 or 270; without the sign each leaves 90 modulo 180,
    // while 180 leaves 0.
    if (std::labs(rotation) % 180 == 90) std::swap(shown.width, shown.height);
    return shown;
}

// Clips whose pixels are not square are stored at the size they are shown at, in every
// container, as ffprobe tells it; clips of square pixels keep their coded size.
TEST(VideoProbe, SampleAspectGivesTheDisplayedSize) {
    ZELVORA_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const std::string h264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
    // The pattern is 96 x 54 pixels, so setsar=2 shows it at 192 x 54 and 1/2 at 48 x 54. For a
    // turned clip the aspect applies before the turn, which gives 54 x 192.
    struct Case {
        std::string name;
        std::string codec;
        std::string filter;   // after the test pattern
        std::string options;  // of the output
        Dimensions shown;     // what ffprobe is expected to say as well
        std::string from;     // a clip of an earlier case, copied with the options instead
    } cases[] = {
        {"square.mp4", h264, "", "", {96, 54}},
        {"wide.mp4", h264, ",setsar=2", "", {192, 54}},
        {"wide.m4v", h264, ",setsar=2", "", {192, 54}},
        {"square.mov", h264, "", "", {96, 54}},
        {"wide.mov", h264, ",setsar=2", "", {192, 54}},
        {"narrow.mov", "-c:v mpeg4", ",setsar=1/2", "", {48, 54}},
        {"square.mkv", h264, "", "", {96, 54}},
        {"wide.mkv", h264, ",setsar=2", "", {192, 54}},
        {"four-thirds.mkv", "-c:v mpeg4", ",setsar=4/3", "", {128, 54}},
        {"wide.webm", "-c:v libvpx -deadline realtime", ",setsar=2", "", {192, 54}},
        // ffmpeg writes the rotation as the track's matrix when it copies a clip.
        {"wide-turned.mp4", "", "", "-metadata:s:v:0 rotate=90", {54, 192}, "wide.mp4"},
        {"wide-turned.mov", "", "", "-metadata:s:v:0 rotate=270", {54, 192}, "wide.mov"},
        {"wide-first.mov", h264, ",setsar=2", "-movflags +faststart", {192, 54}},
    };
    // Paths by case name. A case with from must stand after the case it names, since looking up a
    // name not yet made would put an empty input path in the command.
    std::map<std::string, std::string> made;
    for (const auto& c : cases) {
        std::string path = testing::cached_fixture("aspect-" + c.name, [&](const std::string& out) {
            std::string input = c.from.empty() ? "-f lavfi -i testsrc=s=96x54:d=0.2" + c.filter + " " + c.codec
                                               : "-i '" + made[c.from] + "' -c copy";
            return testing::ffmpeg(input + " " + c.options + " '" + out + "'");
        });
        ASSERT_FALSE(path.empty()) << c.name;
        made[c.name] = path;
        // ffprobe is asked first, so a badly made clip is told apart from a wrong answer of the
        // probe.
        EXPECT_EQ(ffprobe_display_size(path), c.shown) << c.name << ": the fixture is not what it should be";
        EXPECT_EQ(read_media_dimensions(path, MediaType::Video), c.shown) << c.name;
    }
}

TEST(VideoProbe, MatroskaWithSegmentOfUnknownSize) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    std::string path = testing::cached_fixture("live.mkv", [](const std::string& out) {
        // ffmpeg cannot seek back in a pipe to fill in the Segment size, so the size stays
        // undetermined, as in a live stream. Naming the output file directly would let it write
        // the real size.
        return testing::run("{ ffmpeg -nostdin -v error -f lavfi -i testsrc=s=178x138:d=0.2 -c:v mpeg4 "
                            "-f matroska pipe:1 > '" + out + "'; }");
    });
    ASSERT_FALSE(path.empty());
    auto bytes = testing::read_bytes(path);
    // The Segment ID 18 53 80 67 and the start of its 8-byte size: 01 marks the length, and value
    // bits that are all ones mean undetermined.
    const Bytes unknown_segment = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF};
    auto segment = std::search(bytes.begin(), bytes.end(), unknown_segment.begin(), unknown_segment.end());
    ASSERT_NE(segment, bytes.end()) << "the fixture should carry an undetermined Segment size";
    EXPECT_EQ(read_video_dimensions(path), (Dimensions{178, 138}));
}

TEST(VideoProbe, MovieBoxAfterAMultiGigabyteMediaBox) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    std::string source = make_cached_video({"sparse-source.mp4", "-c:v libx264 -preset ultrafast", "", 200, 150});
    ASSERT_FALSE(source.empty());
    auto bytes = testing::read_bytes(source);
    auto moov = parse_child_boxes(bytes, 0, bytes.size(), box_type("moov"));
    // ffmpeg writes an empty box after ftyp, so the listing never reaches the moov box.
    ASSERT_TRUE(moov.empty());
    auto found = std::search(bytes.begin(), bytes.end(), std::begin("moov"), std::end("moov") - 1);
    ASSERT_NE(found, bytes.end());
    // A box's 4-byte size comes before its type. The copy runs to the end of the file, where this
    // clip has its moov box.
    Bytes moov_box(found - 4, bytes.end());

    TempDir dir;
    std::string path = dir / "sparse.mp4";
    // 5 GiB is more than a 32-bit size can hold, so the mdat box has to use the 64-bit form, with
    // size 1 in the usual place.
    const uint64_t mdat_size = 5ull << 30;
    Bytes head = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    put_be32(head, 1);
    put_text(head, "mdat");
    put_be64(head, mdat_size);
    write_file(path, head);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // ftyp takes 16 bytes and mdat_size includes the mdat header, so the box ends at this sum and
    // moov starts there. The skipped stretch is a hole, which costs hardly any disk space where
    // the file system supports it.
    off_t at = static_cast<off_t>(16 + mdat_size);
    ASSERT_EQ(::pwrite(fd, moov_box.data(), moov_box.size(), at), static_cast<ssize_t>(moov_box.size()));
    ::close(fd);

    // The count carries over from one probe to the next, so it is cleared right before the one
    // measured.
    probe_read_stats() = {};
    EXPECT_EQ(read_video_dimensions(path), (Dimensions{200, 150}));
    // The head, a few box headers and the movie box; nothing of the media data in between.
    EXPECT_LE(probe_read_stats().bytes, kVideoHeadBytes + moov_box.size() + 64);
}

TEST(VideoProbe, OversizedMovieBoxIsOnlySearchedInTheHead) {
    TempDir dir;
    const uint64_t claimed = kMaxMoovPayload + 1;
    // Writes a moov box whose size field claims far more than follows: the padding and one 64 x 48
    // video track. ftyp is 12 bytes here, so the moov payload starts at byte 20.
    auto oversized = [&](const Bytes& padding) {
        Bytes b = box("ftyp", {'i', 's', 'o', 'm'});
        put_be32(b, static_cast<uint32_t>(8 + claimed));
        put_text(b, "moov");
        b.insert(b.end(), padding.begin(), padding.end());
        Bytes t = trak(tkhd(64u << 16, 48u << 16), "vide");
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    // A track within the first 4 MiB is found; one past it is not, and the payload is not read.
    std::string near = dir / "near.mp4", far = dir / "far.mp4";
    write_file(near, oversized({}));
    // The free box alone is longer than the head, which pushes the track out of it.
    Bytes pad = box("free", Bytes(kVideoHeadBytes, 0));
    write_file(far, oversized(pad));
    // Grows the files to the length their moov box claims, 12 + 8 + claimed, so that the box is
    // not cut off by the end of the file. The added bytes read as zeros.
    ASSERT_EQ(::truncate(near.c_str(), static_cast<off_t>(12 + 8 + claimed)), 0);
    ASSERT_EQ(::truncate(far.c_str(), static_cast<off_t>(12 + 8 + claimed)), 0);

    probe_read_stats() = {};
    EXPECT_EQ(read_video_dimensions(near), (Dimensions{64, 48}));
    auto missed = read_video_dimensions(far);
    ASSERT_FALSE(missed);
    EXPECT_EQ(missed.error(), "Failed to read video dimensions for " + far);
    // Two probes ran, so two heads are allowed, and 64 bytes for box headers.
    EXPECT_LE(probe_read_stats().bytes, 2 * kVideoHeadBytes + 64);
}

TEST(VideoProbe, FilesWithoutAPictureFail) {
    ZELVORA_REQUIRE_MEDIA_TOOLS();
    TempDir dir;
    std::string empty = dir / "empty.mp4";
    write_file(empty, Bytes{});
    // A proper MP4 with a sound track only, so the failure comes from the lack of a video track
    // and not from damage.
    std::string audio = testing::cached_fixture("audio-only.mp4", [](const std::string& out) {
        return testing::ffmpeg("-f lavfi -i sine=d=0.3 -c:a aac '" + out + "'");
    });
    ASSERT_FALSE(audio.empty());
    for (const auto& path : {empty, audio}) {
        auto dims = read_video_dimensions(path);
        ASSERT_FALSE(dims) << path;
        EXPECT_EQ(dims.error(), "Failed to read video dimensions for " + path);
    }
    auto missing = read_video_dimensions(dir / "missing.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open " + (dir / "missing.mp4") + ": No such file or directory");
}

TEST(VideoProbe, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    std::string fifo = dir / "pipe.mp4";
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a probe
    // that waited would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto dims = read_video_dimensions(fifo);
    ASSERT_FALSE(dims);
    EXPECT_EQ(dims.error(), "Failed to open " + fifo + ": not a regular file");
    EXPECT_FALSE(read_image_dimensions(dir / "pipe.mp4"));
    std::string fifo_image = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo_image.c_str(), 0600), 0);
    EXPECT_EQ(detect_image_format(fifo_image), std::nullopt);
}

TEST(VideoHead, AviHeaderAtTheTopOrInsideTheHeaderList) {
    // The main header has its width at byte 32 and its height at byte 36 of 56 bytes, so it is
    // zeroed to 32, given both and filled up.
    auto avih = [](uint32_t w, uint32_t h) {
        Bytes d(32, 0);
        put_le32(d, w);
        put_le32(d, h);
        d.resize(56, 0);
        Bytes c;
        put_text(c, "avih");
        put_le32(c, static_cast<uint32_t>(d.size()));
        return cat({c, d});
    };
    auto riff = [](const Bytes& body) {
        Bytes b;
        put_text(b, "RIFF");
        // The 4 is for the form type AVI, which the RIFF size counts along with the body; list
        // does the same for its type.
        put_le32(b, static_cast<uint32_t>(4 + body.size()));
        put_text(b, "AVI ");
        return cat({b, body});
    };
    auto list = [](std::string_view type, const Bytes& body) {
        Bytes b;
        put_text(b, "LIST");
        put_le32(b, static_cast<uint32_t>(4 + body.size()));
        put_text(b, type);
        return cat({b, body});
    };
    Bytes odd_chunk;
    put_text(odd_chunk, "JUNK");
    put_le32(odd_chunk, 3);
    odd_chunk.insert(odd_chunk.end(), {1, 2, 3, 0});  // padded to even
    struct Case {
        const char* what;
        Bytes head;
        std::optional<Dimensions> size;
    } cases[] = {
        {"top level", riff(avih(640, 480)), Dimensions{640, 480}},
        {"inside hdrl after an odd chunk", riff(cat({odd_chunk, list("hdrl", avih(320, 200))})),
         Dimensions{320, 200}},
        {"not inside movi", riff(list("movi", avih(320, 200))), std::nullopt},
        {"zero size", riff(list("hdrl", avih(0, 200))), std::nullopt},
        {"not AVI", cat({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, avih(1, 1)}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_avi_dimensions(c.head), c.size) << c.what;
}

TEST(VideoHead, EbmlElementsInsideAndOutsideTheVideoSettings) {
    // Segment (undetermined size) > Tracks > TrackEntry > Video > PixelWidth, PixelHeight.
    Bytes video = {0xE0, 0x88, 0xB0, 0x82, 0x02, 0x80, 0xBA, 0x82, 0x01, 0xE0};
    // A one-byte EBML size is 0x80 plus the length, here 0x8A for 10 bytes. This form holds up to
    // 126, as 0xFF means undetermined.
    Bytes entry = cat({Bytes{0xAE, static_cast<uint8_t>(0x80 | video.size())}, video});
    Bytes tracks = cat({Bytes{0x16, 0x54, 0xAE, 0x6B, static_cast<uint8_t>(0x80 | entry.size())}, entry});
    Bytes segment = cat({Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, tracks});
    EXPECT_EQ(scan_ebml_dimensions(segment), (Dimensions{640, 480}));

    // The same values inside an element that is stepped over whole are not seen.
    Bytes hidden = cat({Bytes{0xEC, static_cast<uint8_t>(0x80 | video.size())}, video});
    EXPECT_EQ(scan_ebml_dimensions(hidden), std::nullopt);
    // A size wider than 4 bytes is not a pixel count.
    Bytes wide = {0xB0, 0x85, 0, 0, 0, 1, 0, 0xBA, 0x81, 5};
    EXPECT_EQ(scan_ebml_dimensions(wide), std::nullopt);
}

TEST(VideoHead, EbmlDisplaySizeAndItsUnit) {
    // Video > PixelWidth 96, PixelHeight 54, then the display elements given, inside a track.
    auto track = [](const Bytes& display) {
        Bytes video = cat({Bytes{0xB0, 0x81, 96, 0xBA, 0x81, 54}, display});
        video = cat({Bytes{0xE0, static_cast<uint8_t>(0x80 | video.size())}, video});
        Bytes entry = cat({Bytes{0xAE, static_cast<uint8_t>(0x80 | video.size())}, video});
        return cat({Bytes{0x16, 0x54, 0xAE, 0x6B, static_cast<uint8_t>(0x80 | entry.size())}, entry});
    };
    // Display elements have two-byte IDs that start with 54; the second byte tells width (B0),
    // height (BA) and unit (B2) apart.
    auto element = [](uint8_t second, std::initializer_list<uint8_t> value) {
        return cat({Bytes{0x54, second, static_cast<uint8_t>(0x80 | value.size())}, Bytes(value)});
    };
    auto width = [&](std::initializer_list<uint8_t> v) { return element(0xB0, v); };
    auto height = [&](std::initializer_list<uint8_t> v) { return element(0xBA, v); };
    auto unit = [&](uint8_t v) { return element(0xB2, {v}); };
    // Unit 0 is pixels, taken as they are. Units 1 to 3 give a ratio: the height stays 54 and the
    // width follows, so 32:9 gives 54 * 32 / 9 = 192, 16:3 gives 288 and 4:3 gives 72. An unknown
    // unit or a zero width falls back to the pixel size, and a missing height is taken from the
    // pixels.
    struct Case {
        const char* what;
        Bytes head;
        Dimensions size;
    } cases[] = {
        {"no display size", track({}), {96, 54}},
        {"pixels, the default unit", track(cat({width({0, 192}), height({54})})), {192, 54}},
        {"pixels, stated", track(cat({width({192}), height({108}), unit(0)})), {192, 108}},
        {"display width alone", track(width({144})), {144, 54}},
        {"aspect ratio", track(cat({width({32}), height({9}), unit(3)})), {192, 54}},
        {"centimetres", track(cat({width({16}), height({3}), unit(1)})), {288, 54}},
        {"inches", track(cat({width({4}), height({3}), unit(2)})), {72, 54}},
        {"unknown unit", track(cat({width({32}), height({9}), unit(4)})), {96, 54}},
        {"zero display width", track(cat({width({0}), height({54})})), {96, 54}},
        // The unit may come first; the display size is read on to the end of the Video element.
        {"unit before the size", track(cat({unit(3), width({32}), height({9})})), {192, 54}},
        // Display elements after the Video element belong to nothing.
        {"outside the Video element", cat({track({}), width({192}), height({54})}), {96, 54}},
        // A Video element of undetermined size is not read past its pixel size.
        {"Video of undetermined size",
         cat({Bytes{0xE0, 0xFF, 0xB0, 0x81, 96, 0xBA, 0x81, 54}, width({32}), height({9}), unit(3)}), {96, 54}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_ebml_dimensions(c.head), c.size) << c.what;
}

}  // namespace
}  // namespace zelvora::library
