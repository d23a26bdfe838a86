#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "asset_server/decode_cost.h"
#include "asset_server/image_scale.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "unit/asset_server/image_fixtures.h"

using namespace zelvora;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

namespace {

using Kind = JpegHeader::Kind;

// The header of `bytes` read as the server reads it: the first 8 KB in hand, the rest from the file.
JpegHeader header_of(const std::string& bytes) {
    TempDir dir{"decode-cost"};
    const fs::path path = fs::path(dir.path()) / "image.jpg";
    std::ofstream(path, std::ios::binary) << bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto header = read_jpeg_header(fd, bytes.size(), std::string_view(bytes).substr(0, 8192));
    ::close(fd);
    return header;
}

std::string segment(unsigned char marker, const std::string& body) {
    std::string out{char(0xff), char(marker), char((body.size() + 2) >> 8), char((body.size() + 2) & 0xff)};
    return out + body;
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace

// The frame ImageMagick writes, read as ImageMagick itself reads it back: size, sampling, and
// whether it is progressive; a comment of 20 KB puts the frame past the first 8 KB.
TEST(DecodeCost, JpegHeadersAsImageMagickReadsThem) {
    ZELVORA_REQUIRE_TOOLS("convert", "identify");
    TempDir dir{"decode-cost"};
    struct Case {
        const char* name;
        std::string options;
    } cases[] = {
        {"4:2:0", "-sampling-factor 2x2"},
        {"4:4:4", "-sampling-factor 1x1"},
        {"4:2:2 progressive", "-sampling-factor 2x1 -interlace JPEG"},
        {"grey progressive", "-colorspace Gray -interlace JPEG"},
        {"cmyk", "-colorspace CMYK"},
        {"long comment", "-sampling-factor 2x2 -set comment " + std::string(20000, 'x')},
    };
    for (const auto& c : cases) {
        const std::string path = (fs::path(dir.path()) / "photo.jpg").string();
        ASSERT_EQ(std::system(("convert -size 333x211 plasma:fractal " + c.options + " '" + path + "'").c_str()), 0)
            << c.name;
        std::stringstream told(run("identify -format '%w %h %[jpeg:sampling-factor] %[interlace]' '" + path + "'"));
        uint32_t w = 0, h = 0;
        std::string sampling, interlace;
        told >> w >> h >> sampling >> interlace;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        auto header = header_of(bytes);
        ASSERT_EQ(header.kind, Kind::Frame) << c.name;
        EXPECT_EQ(header.frame.width, w) << c.name;
        EXPECT_EQ(header.frame.height, h) << c.name;
        std::string ours;
        for (const auto& comp : header.frame.components)
            ours += (ours.empty() ? "" : ",") + std::to_string(comp.h) + "x" + std::to_string(comp.v);
        EXPECT_EQ(ours, sampling) << c.name;
        EXPECT_EQ(header.frame.progressive, interlace == "JPEG") << c.name;
        EXPECT_EQ(header.frame.several_scans, header.frame.progressive) << c.name;
    }
}

TEST(DecodeCost, JpegHeadersThatAreBrokenOrTooDeep) {
    const std::string good = uniform_jpeg(64, 48, false);
    const size_t frame_at = good.find("\xff\xc0");
    const size_t scan_at = good.find("\xff\xda");
    std::string comments = good.substr(0, 2);
    for (int i = 0; i < 1100; ++i) comments += segment(0xfe, "c");
    comments += good.substr(2);
    std::string filled = good;
    filled.insert(frame_at, "\xff\xff\xff");
    std::string scan_first = good.substr(0, frame_at) + good.substr(scan_at);
    std::string junk = good;
    junk.insert(frame_at, "junk");
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
    } cases[] = {
        {"whole", good, Kind::Frame},
        {"fill bytes before a marker", filled, Kind::Frame},
        {"cut in the frame", good.substr(0, frame_at + 6), Kind::Broken},
        {"cut before the scan", good.substr(0, scan_at), Kind::Broken},
        {"scan before any frame", scan_first, Kind::Broken},
        {"bytes between segments", junk, Kind::Broken},
        {"not a JPEG", "\x89PNG\r\n\x1a\n", Kind::Broken},
        {"1,100 segments before the frame", comments, Kind::TooDeep},
    };
    for (const auto& c : cases) {
        auto header = header_of(c.bytes);
        EXPECT_EQ(header.kind, c.kind) << c.name;
        if (c.kind == Kind::Frame) {
            EXPECT_EQ(header.frame.width, 64u) << c.name;
        }
    }
    // A sequential file whose first scan holds one of three components keeps every coefficient.
    std::string frame{char(8), char(0), char(16), char(0), char(16), char(3)};
    for (int i = 1; i <= 3; ++i) frame += std::string{char(i), char(0x11), char(0)};
    const std::string separate = std::string("\xff\xd8", 2) + segment(0xc0, frame) +
                                 segment(0xda, std::string{char(1), char(1), char(0), char(0), char(63), char(0)});
    auto header = header_of(separate);
    ASSERT_EQ(header.kind, Kind::Frame);
    EXPECT_TRUE(header.frame.several_scans);
    EXPECT_FALSE(header.frame.progressive);
}

// The scans of a file with several are counted to its end, or to one beyond the limit; the walk
// passes over stuffed bytes, restart markers and tables between scans, and a file cut short
// keeps what it had.
TEST(DecodeCost, JpegScansAreCounted) {
    const std::string ten = uniform_jpeg(64, 48, true, true, 9);
    const size_t third_scan = ten.find("\xff\xda", ten.find("\xff\xda", ten.find("\xff\xda") + 2) + 2);
    std::string between = ten;
    // Coded data with a stuffed 0xFF and a restart marker, then a table and a comment.
    between.insert(third_scan, std::string("\x12\xff\x00\x34\xff\xd3\x56", 7) +
                                  segment(0xc4, std::string("\x10") + std::string(16, '\0')) + segment(0xfe, "c"));
    struct Case {
        const char* name;
        std::string bytes;
        int scans;
    } cases[] = {
        {"baseline", uniform_jpeg(64, 48, false), 1},
        {"progressive, ten scans", ten, 10},
        {"coded bytes and segments between scans", between, 10},
        {"cut in its third scan", ten.substr(0, third_scan + 11), 3},
        {"cut before its first scan", uniform_jpeg(64, 48, true).substr(0, uniform_jpeg(64, 48, true).find("\xff\xda")), 1},
        {"1,000 scans", uniform_jpeg(64, 48, true, true, 999), 1000},
        {"1,500 scans", uniform_jpeg(64, 48, true, true, 1499), kMaxJpegScans + 1},
    };
    for (const auto& c : cases) {
        auto header = header_of(c.bytes);
        ASSERT_EQ(header.kind, Kind::Frame) << c.name;
        EXPECT_EQ(header.frame.scans, c.scans) << c.name;
    }
    // A sequential file's scans after its first, of all the components, are not read.
    auto baseline = header_of(uniform_jpeg(64, 48, false) + uniform_jpeg(64, 48, true).substr(2));
    EXPECT_EQ(baseline.frame.scans, 1);
    // Segments without end between scans are refused as a file too deep.
    std::string padded = ten.substr(0, third_scan);
    for (int i = 0; i < 6000; ++i) padded += segment(0xfe, "");
    padded += ten.substr(third_scan);
    EXPECT_EQ(header_of(padded).kind, Kind::TooDeep);
}

// The work of a decode, and the files refused for it before they are read.
TEST(DecodeCost, WorkOfADecode) {
    JpegFrame camera{6000, 4000, true, true, {{2, 2}, {1, 1}, {1, 1}}, 10};
    EXPECT_EQ(jpeg_decode_work(camera), (750ull * 500 + 2 * 375ull * 250) * 10);
    EXPECT_LT(jpeg_decode_work(camera), kSlowDecodeWork);
    camera.scans = kMaxJpegScans + 1;
    EXPECT_EQ(jpeg_decode_work(camera), std::numeric_limits<uint64_t>::max());

    TempDir dir{"decode-cost"};
    auto cost_of = [&](const std::string& bytes, SniffedContent content) {
        const fs::path path = fs::path(dir.path()) / "image";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto cost = estimate_scale_cost(fd, bytes.size(), std::string_view(bytes).substr(0, 8192), content, 384);
        ::close(fd);
        return cost;
    };
    // 500 x 500 blocks: 20,000 scans (the file that held a decode thread for minutes) are
    // beyond the limit of scans; 300 are within it but beyond the limit of work; 40 are slow.
    auto many = cost_of(uniform_jpeg(4000, 4000, true, true, 19999), SniffedContent::Jpeg);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->work, std::numeric_limits<uint64_t>::max());
    auto three_hundred = cost_of(uniform_jpeg(4000, 4000, true, true, 299), SniffedContent::Jpeg);
    ASSERT_TRUE(three_hundred);
    EXPECT_EQ(three_hundred->work, 250'000u * 300);
    EXPECT_GT(three_hundred->work, kMaxDecodeWork);
    auto forty = cost_of(uniform_jpeg(4000, 4000, true, true, 39), SniffedContent::Jpeg);
    ASSERT_TRUE(forty);
    EXPECT_GT(forty->work, kSlowDecodeWork);
    EXPECT_LT(forty->work, kMaxDecodeWork);

    // A PNG counts the copy of its file without its extra chunks, and its colour profile at the
    // most it may inflate to; one whose chunks cannot be walked, the largest profile.
    const std::string png = encode(halves(1000, 1000, kRed, kBlue, false), "png");
    const std::string profile = png_chunk("iCCP", std::string("icc\0\0", 5) + std::string(100, 'x'));
    const std::string with_profile = with_chunks_after_header(png, profile);
    std::string unwalkable = png.substr(0, 33);
    for (int i = 0; i < 1100; ++i) unwalkable += png_chunk("tEXt", "a\0b");
    unwalkable += png.substr(33);
    const uint64_t plain = full_decode_scale_bytes({1000, 1000}, png.size(), 384) + png.size();
    EXPECT_EQ(cost_of(png, SniffedContent::Png)->bytes, plain);
    EXPECT_EQ(cost_of(png, SniffedContent::Png)->work, 250'000u);
    EXPECT_EQ(cost_of(with_profile, SniffedContent::Png)->bytes,
              full_decode_scale_bytes({1000, 1000}, with_profile.size(), 384) + with_profile.size() +
                  4 * 1032 * uint64_t(profile.size() - 12));
    EXPECT_EQ(cost_of(unwalkable, SniffedContent::Png)->bytes,
              full_decode_scale_bytes({1000, 1000}, unwalkable.size(), 384) + unwalkable.size() + 4 * 8'000'000);
}

// The chunks before the image data that a drawing leaves out are counted whole, with their
// length, type and CRC; those kept, and any after the image data, are not.
TEST(DecodeCost, PngChunksCountWhatTheDrawingLeavesOut) {
    using namespace std::string_view_literals;
    const std::string png = encode(halves(40, 20, kRed, kBlue, false), "png");
    const std::string text = png_chunk("tEXt", "a\0b"sv), ztext = png_chunk("zTXt", "Comment\0\0xyz"sv);
    const std::string profile = png_chunk("iCCP", "icc\0\0abcdef"sv);
    const std::string kept = png_chunk("gAMA", "\0\0\xb1\x8f"sv) + png_chunk("sRGB", "\0"sv);
    const size_t image_end = png.size() - 12;  // before IEND
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PngChunks> chunks;
    } cases[] = {
        {"plain", png, PngChunks{}},
        {"drawing chunks only", with_chunks_after_header(png, kept), PngChunks{}},
        {"texts", with_chunks_after_header(png, text + ztext), PngChunks{0, text.size() + ztext.size()}},
        {"a private chunk", with_chunks_after_header(png, png_chunk("prVt", "1234"sv)), PngChunks{0, 16}},
        {"a second profile", with_chunks_after_header(png, profile + profile),
         PngChunks{profile.size() - 12, profile.size()}},
        {"a text after the image data", png.substr(0, image_end) + text + png.substr(image_end), PngChunks{}},
        {"cut in its chunks", with_chunks_after_header(png, text).substr(0, 40), std::nullopt},
    };
    TempDir dir{"decode-cost"};
    for (const auto& c : cases) {
        const fs::path path = fs::path(dir.path()) / "image.png";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(read_png_chunks(fd, c.bytes.size(), std::string_view(c.bytes).substr(0, 64)), c.chunks) << c.name;
        ::close(fd);
    }
}

// The hand-written fixtures are JPEGs the decoder reads, of the size they claim.
TEST(DecodeCost, UniformJpegFixturesDecode) {
    for (int ac_scans : {0, 1, 30}) {
        auto d = decode(ac_scans == 0 ? uniform_jpeg(300, 200, false) : uniform_jpeg(300, 200, true, true, ac_scans));
        ASSERT_TRUE(d) << ac_scans;
        EXPECT_EQ(d->width, 300);
        EXPECT_EQ(d->height, 200);
    }
    EXPECT_EQ(uniform_jpeg(22000, 22000, true).size() / 100'000, 18u);  // 1.9 MB
}

// The estimates, in bytes, for a tile 384 pixels wide.
TEST(DecodeCost, Estimates) {
    const uint64_t file = 1'000'000;
    JpegFrame grey{22000, 22000, true, true, {{1, 1}}};
    // 2,750^2 blocks of 128 bytes, and three images of 2,750^2 at 3 bytes a pixel (rows of 8,252).
    EXPECT_EQ(jpeg_scale_bytes(grey, file, 384), file + 2750ull * 2750 * 128 + 3ull * 8252 * 2750);
    JpegFrame baseline = grey;
    baseline.progressive = baseline.several_scans = false;
    EXPECT_EQ(jpeg_scale_bytes(baseline, file, 384), file + 2750ull * 128 + 3ull * 8252 * 2750);
    // A 24-megapixel camera photo, 4:2:0: 750 x 500 luma blocks and 375 x 250 of each chroma.
    JpegFrame camera{6000, 4000, true, true, {{2, 2}, {1, 1}, {1, 1}}};
    EXPECT_EQ(jpeg_scale_bytes(camera, file, 384),
              file + (750ull * 500 + 2 * 375ull * 250) * 128 + 3ull * 2252 * 500);
    camera.progressive = camera.several_scans = false;
    EXPECT_LT(jpeg_scale_bytes(camera, file, 384), 6'000'000u);
    // Odd sizes round each component up to whole units of its sampling.
    JpegFrame odd{17, 9, true, true, {{2, 2}, {1, 1}}};
    EXPECT_EQ(jpeg_scale_bytes(odd, 0, 4096), (4ull * 2 + 2ull * 1) * 128 + 3ull * 52 * 9);

    EXPECT_EQ(full_decode_scale_bytes({4000, 3000}, file, 400), file + 4ull * 4000 * 3000 + 8ull * 400 * 300);
    EXPECT_GT(full_decode_scale_bytes({1u << 31, 1u << 31}, 0, 400), 1ull << 40);  // does not wrap
}

TEST(DecodeCost, PixelSizesOfOtherFormats) {
    std::string bmp_core("BM\0\0\0\0\0\0\0\0\0\0\0\0\x0c\0\0\0\x20\x03\x58\x02", 22);
    bmp_core.resize(26, '\0');
    std::string bmp_down("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0\x20\x03\0\0\xa8\xfd\xff\xff", 26);
    std::string vp8l("RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2f", 21);
    const uint32_t bits = (999u) | (599u << 14);
    for (int i = 0; i < 4; ++i) vp8l += char((bits >> (8 * i)) & 0xff);
    vp8l.resize(30, '\0');
    std::string vp8x("RIFF\0\0\0\0WEBPVP8X\0\0\0\0\0\0\0\0\xe7\x03\0\x57\x02\0", 30);
    struct Case {
        const char* name;
        std::string head;
        SniffedContent content;
        std::optional<PixelSize> size;
    } cases[] = {
        {"png", encode(halves(321, 123, kRed, kBlue, true), "png"), SniffedContent::Png, PixelSize{321, 123}},
        {"gif", std::string("GIF89a\x41\x01\x7b\x00\x80\x00\x00", 13), SniffedContent::Gif, PixelSize{321, 123}},
        {"bmp, old header", bmp_core, SniffedContent::Bmp, PixelSize{800, 600}},
        {"bmp, top down", bmp_down, SniffedContent::Bmp, PixelSize{800, 600}},
        {"webp lossless", vp8l, SniffedContent::WebP, PixelSize{1000, 600}},
        {"webp extended", vp8x, SniffedContent::WebP, PixelSize{1000, 600}},
        {"png cut short", std::string("\x89PNG\r\n\x1a\n", 8), SniffedContent::Png, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_pixel_size(c.head, c.content), c.size) << c.name;
    // A lossy WebP as GdkPixbuf writes it, where its loader is present.
    const std::string webp = encode(halves(321, 123, kRed, kBlue, false), "webp");
    if (!webp.empty()) {
        EXPECT_EQ(read_pixel_size(webp, SniffedContent::WebP), (PixelSize{321, 123}));
    }
}
