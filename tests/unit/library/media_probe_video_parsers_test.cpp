/*
 * Builds small media files byte by byte in memory and checks the width and height that the
 * library's parsers read from them. The box tests pin the byte ranges of listed child boxes, then
 * the size found through moov, trak, tkhd and hdlr; the head tests do the same for AVI chunks and
 * EBML elements. Containers are wrapped from the inside out, because an outer size field needs the
 * finished length of what it holds. Three tests are tables of cases run by one loop, with nullopt
 * where no size may be reported. No state is shared between tests, so their order does not matter.
 */
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "media_probe_bytes.h"
#include "support/media_bytes.h"
#include "library/media_probe.h"
#include "library/media_parsers.h"

namespace zelvora::library {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::box;
using testing::cat;
using testing::hdlr;
using testing::kTurn180;
using testing::kTurn270;
using testing::kTurn90;
using testing::Matrix;
using testing::put_be32;
using testing::put_be64;
using testing::put_le32;
using testing::put_text;
using testing::tkhd;
using testing::trak;

std::optional<Dimensions> track_size_of(const Bytes& bytes) { return find_video_track_size(bytes); }

// ---- ISO base media boxes -------------------------------------------------------------------------

TEST(VideoBoxes, ChildBoxListing) {
    Bytes large;  // a box with a 64-bit size
    put_be32(large, 1);
    put_text(large, "mdat");
    put_be64(large, 16 + 4);
    put_text(large, "data");
    Bytes to_end;  // size 0: runs to the end of the range
    put_be32(to_end, 0);
    put_text(to_end, "free");
    put_text(to_end, "rest");
    Bytes buf = cat({box("moov", {1, 2}), large, box("moov", {3}), to_end});
    // Ranges are absolute offsets of the payload, end exclusive. The first moov fills bytes 0 to
    // 10, so its payload is 8 to 10. The mdat starts at 10 with a 16-byte header, giving 26 to 30.
    // The second moov starts at 30, giving 38 to 39, and the free box starts at 39 and runs to the
    // buffer's end, giving 47 to 51.
    auto all_moov = parse_child_boxes(buf, 0, buf.size(), box_type("moov"));
    // ASSERT leaves the test here on a wrong count, as the next two lines index the vector.
    ASSERT_EQ(all_moov.size(), 2u);
    EXPECT_EQ(all_moov[0], (BoxRange{8, 10}));
    EXPECT_EQ(all_moov[1], (BoxRange{38, 39}));
    EXPECT_EQ(parse_child_boxes(buf, 0, buf.size(), box_type("mdat")), (std::vector<BoxRange>{{26, 30}}));
    EXPECT_EQ(parse_child_boxes(buf, 0, buf.size(), box_type("free")), (std::vector<BoxRange>{{47, 51}}));

    // An empty box ends the listing; so does a size smaller than the header.
    Bytes empty_first = cat({box("free", {}), box("moov", {1})});
    // The moov behind the empty box is well formed, so the empty result shows that the listing
    // stopped and did not just step over 8 bytes.
    EXPECT_TRUE(parse_child_boxes(empty_first, 0, empty_first.size(), box_type("moov")).empty());
    Bytes too_small = {0, 0, 0, 4, 'm', 'o', 'o', 'v', 0, 0};
    EXPECT_TRUE(parse_child_boxes(too_small, 0, too_small.size(), box_type("moov")).empty());
    // A box that claims more than the range is clamped to it.
    Bytes clamped = {0, 0, 0, 100, 'm', 'o', 'o', 'v', 9, 9};
    // The box claims 100 bytes but the range ends at 10, so the payload is cut to 8 to 10 and the
    // box is still listed.
    EXPECT_EQ(parse_child_boxes(clamped, 0, 10, box_type("moov")), (std::vector<BoxRange>{{8, 10}}));
}

TEST(VideoBoxes, TrackHeaderRules) {
    // Track sizes are 16.16 fixed point, with whole pixels in the upper 16 bits. The fraction row
    // adds 0xC000 (0.75) and 0x8000 (0.5), and 1920.75 by 1080.5 must still read as 1920 by 1080.
    const uint32_t w1920 = 1920u << 16, h1080 = 1080u << 16;
    // Version 1 headers hold 64-bit times, which push the matrix and size 12 bytes further on.
    // Quarter turns swap width and height, while a half turn and an all-zero matrix leave them
    // alone. The 11-byte hdlr ends one byte before its handler type is complete, and the 40-byte
    // tkhd ends before its matrix, so neither may yield a size.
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
    // Printing the label tells which row failed, and EXPECT lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(track_size_of(c.moov), c.size) << c.what;
}

// ---- AVI and Matroska heads ----------------------------------------------------------------------

TEST(VideoHead, AviHeaderAtTheTopOrInsideTheHeaderList) {
    // Width lands at payload offset 32 and height at 36, after eight other 32-bit fields; the
    // payload is then filled up to the full 56 bytes.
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
    // The size counts the 4-byte form type as well as the body, but not the 8 bytes of tag and
    // size before it.
    auto riff = [](const Bytes& body) {
        Bytes b;
        put_text(b, "RIFF");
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
    // The size field says 3 although 4 bytes follow, since padding is not counted. A reader that
    // advances by 3 would start one byte early and miss the hdrl list behind this chunk.
    Bytes odd_chunk;
    put_text(odd_chunk, "JUNK");
    put_le32(odd_chunk, 3);
    odd_chunk.insert(odd_chunk.end(), {1, 2, 3, 0});  // padded to even
    // The movi row holds the same avih chunk as the hdrl row, so the list type alone decides. A
    // zero in just one dimension is enough for nullopt.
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
    // A one-byte EBML size is 0x80 plus the length. That works only below 127 bytes, because 0xFF
    // means undetermined; here the lengths are 10 for the entry and 12 for the tracks.
    Bytes entry = cat({Bytes{0xAE, static_cast<uint8_t>(0x80 | video.size())}, video});
    Bytes tracks = cat({Bytes{0x16, 0x54, 0xAE, 0x6B, static_cast<uint8_t>(0x80 | entry.size())}, entry});
    // The size is eight bytes long, as the leading 0x01 says, and all its value bits are ones,
    // which marks it as undetermined.
    Bytes segment = cat({Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, tracks});
    EXPECT_EQ(scan_ebml_dimensions(segment), (Dimensions{640, 480}));

    // The same values inside an element that is stepped over whole are not seen.
    Bytes hidden = cat({Bytes{0xEC, static_cast<uint8_t>(0x80 | video.size())}, video});
    // 0xEC is the Void element, whose content is filler, so the 640 by 480 inside must not count.
    EXPECT_EQ(scan_ebml_dimensions(hidden), std::nullopt);
    // A size wider than 4 bytes is not a pixel count.
    Bytes wide = {0xB0, 0x85, 0, 0, 0, 1, 0, 0xBA, 0x81, 5};
    // The five bytes spell 256, which would fit in 32 bits, so it is the length of the field that
    // rules it out and not its value.
    EXPECT_EQ(scan_ebml_dimensions(wide), std::nullopt);
}

TEST(VideoHead, EbmlDisplaySizeAndItsUnit) {
    // Video > PixelWidth 96, PixelHeight 54, then the display elements given, inside a track.
    auto track = [](const Bytes& display) {
        // Each layer's size is taken before the variable is replaced, so the order of these wraps
        // matters. Longer display input must keep every layer under 127 bytes.
        Bytes video = cat({Bytes{0xB0, 0x81, 96, 0xBA, 0x81, 54}, display});
        video = cat({Bytes{0xE0, static_cast<uint8_t>(0x80 | video.size())}, video});
        Bytes entry = cat({Bytes{0xAE, static_cast<uint8_t>(0x80 | video.size())}, video});
        return cat({Bytes{0x16, 0x54, 0xAE, 0x6B, static_cast<uint8_t>(0x80 | entry.size())}, entry});
    };
    // The three display elements have two-byte IDs that share the first byte 0x54, so only the
    // second is passed in.
    auto element = [](uint8_t second, std::initializer_list<uint8_t> value) {
        return cat({Bytes{0x54, second, static_cast<uint8_t>(0x80 | value.size())}, Bytes(value)});
    };
    auto width = [&](std::initializer_list<uint8_t> v) { return element(0xB0, v); };
    auto height = [&](std::initializer_list<uint8_t> v) { return element(0xBA, v); };
    auto unit = [&](uint8_t v) { return element(0xB2, {v}); };
    // For units 1 to 3 only the ratio counts: the pixel height stays and the width follows from
    // it. So 32 to 9 gives 54 * 32 / 9 = 192, and 4 to 3 gives 72, narrower than the stored 96. In
    // pixels the display size is taken as it is, with a missing height filled from the pixel
    // height. An unknown unit or a zero width falls back to 96 by 54.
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
