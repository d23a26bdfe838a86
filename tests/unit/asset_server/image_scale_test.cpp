#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "asset_server/image_scale.h"
#include "unit/asset_server/image_fixtures.h"

using namespace zelvora;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
using namespace std::string_view_literals;

namespace {

// The classic one-pixel GIF, with its image block given `frames` times.
std::string gif(int frames) {
    std::string head("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00", 19);
    std::string control("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
    std::string image("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    std::string out = head;
    for (int i = 0; i < frames; ++i) out += control + image;
    return out + "\x3b";
}

// The resident memory of this process.
uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

bool webp_loader_present() {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* f = formats; f; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        found = found || std::string_view(name) == "webp";
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

}  // namespace

TEST(ScaleWidth, Parsing) {
    using K = ScaleWidth::Kind;
    struct Case {
        const char* query;
        ScaleWidth want;
    } cases[] = {
        {"", {K::None, 0}},
        {"x=1", {K::None, 0}},
        {"ww=300", {K::None, 0}},
        {"w=320", {K::Width, 320}},
        {"a=b&w=640&c", {K::Width, 640}},
        {"w=16", {K::Width, 16}},
        {"w=4096", {K::Width, 4096}},
        {"w=15", {K::Invalid, 0}},
        {"w=4097", {K::Invalid, 0}},
        {"w=0", {K::Invalid, 0}},
        {"w=0320", {K::Invalid, 0}},
        {"w=", {K::Invalid, 0}},
        {"w", {K::Invalid, 0}},
        {"w=-320", {K::Invalid, 0}},
        {"w=+320", {K::Invalid, 0}},
        {"w=32O", {K::Invalid, 0}},
        {"w=320.5", {K::Invalid, 0}},
        {"w=%33%32%30", {K::Invalid, 0}},
        {"w=99999999999999999999", {K::Invalid, 0}},
        {"w=320&w=320", {K::Invalid, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_scale_width(c.query), c.want) << c.query;
}

TEST(ScaleImage, AnimationsAndOtherFormatsAreNotScaled) {
    const std::string sig("\x89PNG\r\n\x1a\n", 8);
    const std::string ihdr = png_chunk("IHDR", std::string(13, '\1'));
    const std::string webp_still("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\x10\0\0\0", 24);
    std::string webp_anim = webp_still;
    webp_anim[20] = 0x12;
    struct Case {
        const char* name;
        SniffedContent content;
        std::string bytes;
        bool scalable;
    } cases[] = {
        {"still gif", SniffedContent::Gif, gif(1), true},
        {"animated gif", SniffedContent::Gif, gif(2), false},
        {"cut gif", SniffedContent::Gif, gif(2).substr(0, 40), true},
        {"png", SniffedContent::Png, sig + ihdr + png_chunk("IDAT", "x") + png_chunk("acTL", "12345678"), true},
        {"apng", SniffedContent::Png, sig + ihdr + png_chunk("acTL", "12345678") + png_chunk("IDAT", "x"), false},
        {"cut png", SniffedContent::Png, (sig + ihdr).substr(0, 20), true},
        {"still webp", SniffedContent::WebP, webp_still, true},
        {"animated webp", SniffedContent::WebP, webp_anim, false},
        {"jpeg", SniffedContent::Jpeg, "\xff\xd8\xff", true},
        {"tiff", SniffedContent::Tiff, "II*\0", false},
        {"avif", SniffedContent::Avif, "", false},
        {"video", SniffedContent::Mp4, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_scalable_image(c.content, c.bytes), c.scalable) << c.name;
    EXPECT_FALSE(scale_image(gif(2), SniffedContent::Gif, 16));
}

TEST(ScaleImage, JpegIsScaledToTheWidthAskedAndUpright) {
    const std::string plain = encode(halves(400, 200, kRed, kBlue, false), "jpeg");
    auto scaled = scale_image(plain, SniffedContent::Jpeg, 100);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->mime, "image/jpeg");
    auto d = decode(scaled->bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 100);
    EXPECT_EQ(d->height, 50);
    EXPECT_TRUE(near(d->at(5, 25), kRed));
    EXPECT_TRUE(near(d->at(95, 25), kBlue));

    // Orientation 6: the stored picture is turned a quarter clockwise to be seen, so its left
    // (red) half ends on top and the width is the stored height.
    auto turned = scale_image(with_orientation(plain, 6), SniffedContent::Jpeg, 100);
    ASSERT_TRUE(turned);
    auto t = decode(turned->bytes);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 100);
    EXPECT_EQ(t->height, 200);
    EXPECT_TRUE(near(t->at(50, 5), kRed));
    EXPECT_TRUE(near(t->at(50, 195), kBlue));
    // Upright but 200 wide: asking for 300 would enlarge it.
    EXPECT_FALSE(scale_image(with_orientation(plain, 6), SniffedContent::Jpeg, 300));
}

// A decode cancelled by its caller gives nothing, whatever the format; left alone it gives the
// scaled image.
TEST(ScaleImage, ACancelledDecodeGivesNothing) {
    struct Case {
        const char* name;
        SniffedContent content;
        std::string bytes;
    } cases[] = {
        {"jpeg", SniffedContent::Jpeg, encode(halves(400, 200, kRed, kBlue, false), "jpeg")},
        {"png", SniffedContent::Png, encode(halves(400, 200, kRed, kBlue, false), "png")},
    };
    for (const auto& c : cases) {
        std::atomic<bool> cancelled{false};
        EXPECT_TRUE(scale_image(c.bytes, c.content, 100, &cancelled)) << c.name;
        cancelled = true;
        EXPECT_FALSE(scale_image(c.bytes, c.content, 100, &cancelled)) << c.name;
    }
}

// A cancel stops a decode within half a second, though the file's pieces of input are few: a
// progressive JPEG of 500 x 500 blocks and 1,000 scans of them (seconds of work), a file of
// 100 KB whose scans after the first take 37 bytes each.
TEST(ScaleImage, ACancelStopsADecodeOfManyScansAtOnce) {
    const std::string many = uniform_jpeg(4000, 4000, true, true, 999);
    std::atomic<bool> cancelled{false};
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        cancelled_at = std::chrono::steady_clock::now();
        cancelled = true;
    });
    EXPECT_FALSE(scale_image(many, SniffedContent::Jpeg, 300, &cancelled));
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_LT(ended - cancelled_at, std::chrono::milliseconds(500));
}

// What a PNG keeps to be drawn: the critical chunks, those that change its colours and the first
// profile; not its texts, its EXIF block nor chunks of its own.
TEST(ScaleImage, PngKeepsTheChunksNeededToDrawIt) {
    const std::string png = encode(halves(64, 32, kRed, kBlue, false), "png");
    auto types = [](std::string_view bytes) {
        std::string out;
        for (const auto& [type, data] : png_chunks(bytes)) out += (out.empty() ? "" : " ") + type;
        return out;
    };
    ASSERT_EQ(types(png).substr(0, 4), "IHDR");
    const std::string plain = types(png);
    struct Case {
        const char* name;
        std::string chunks;  // after the header chunk
        std::optional<std::string> kept;  // their types, before the image data
    } cases[] = {
        {"nothing to leave out", "", std::nullopt},
        {"texts and private chunks", png_chunk("tEXt", "a\0b"sv) + png_chunk("zTXt", "a\0\0x"sv) +
                                         png_chunk("iTXt", "a\0\0\0\0\0b"sv) + png_chunk("prVt", "x"sv) +
                                         png_chunk("eXIf", "MM"sv), ""},
        {"colour chunks", png_chunk("gAMA", "\0\0\xb1\x8f"sv) + png_chunk("sRGB", "\0"sv) +
                              png_chunk("cHRM", std::string(32, '\0')) + png_chunk("sBIT", "\x08\x08\x08"sv),
         std::nullopt},
        {"two profiles", png_chunk("iCCP", "a\0\0x"sv) + png_chunk("tEXt", "a\0b"sv) + png_chunk("iCCP", "b\0\0y"sv),
         "iCCP"},
        {"an unknown critical chunk", png_chunk("QQQQ", ""sv) + png_chunk("zTXt", "a\0\0x"sv), "QQQQ"},
    };
    for (const auto& c : cases) {
        const std::string bytes = with_chunks_after_header(png, c.chunks);
        const auto kept = png_drawing_chunks(bytes);
        ASSERT_EQ(kept.has_value(), c.kept.has_value()) << c.name;
        if (!kept) continue;
        const std::string expected = *c.kept;
        EXPECT_EQ(types(*kept), "IHDR " + (expected.empty() ? "" : expected + " ") + plain.substr(5)) << c.name;
        EXPECT_EQ(kept->substr(0, 8), png.substr(0, 8)) << c.name;
    }
    // A chunk cut short, and what follows, go to the decoder as they are; nothing after the end
    // chunk is kept.
    std::string cut = with_chunks_after_header(png, png_chunk("tEXt", "a\0b"sv)) + "trailing";
    EXPECT_EQ(png_drawing_chunks(cut), png + "");
    std::string broken = png.substr(0, 33) + png_chunk("zTXt", "a\0\0x"sv) + png_chunk("IDAT", "xyz"sv).substr(0, 10);
    EXPECT_EQ(png_drawing_chunks(broken), png.substr(0, 33) + png_chunk("IDAT", "xyz"sv).substr(0, 10));
}

// A PNG whose compressed texts inflate to 8 MB each is scaled without them: its decode raises
// the process's memory by little more than its pixels (it held every text before), and gives the
// picture.
TEST(ScaleImage, PngTextsCostNothing) {
    const std::string stream = deflated_letters(7'600'000);
    std::string texts;
    for (int i = 0; i < 40; ++i) texts += png_chunk("zTXt", std::string("Comment\0\0", 9) + stream);
    const std::string png = with_chunks_after_header(encode(halves(1000, 1000, kRed, kBlue, false), "png"), texts);
    const uint64_t before = resident_bytes();
    std::atomic<uint64_t> peak{before};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            peak = std::max<uint64_t>(peak, resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto scaled = scale_image(png, SniffedContent::Png, 200);
    done = true;
    watch.join();
    ASSERT_TRUE(scaled);
    auto d = decode(scaled->bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 200);
    EXPECT_TRUE(near(d->at(10, 10), kRed));
    EXPECT_LT(peak - before, 100'000'000u) << "40 texts of 7.6 MB held at once";
}

// A PNG no wider than asked is answered as it is, but without its texts, which the page's engine
// would inflate; one with nothing to leave out is the file itself.
TEST(ScaleImage, ASmallPngIsAnsweredWithoutItsTexts) {
    const std::string png = encode(halves(40, 20, kRed, kBlue, false), "png");
    const std::string texts = png_chunk("zTXt", std::string("Comment\0\0", 9) + deflated_letters(100'000)) +
                              png_chunk("tEXt", "a\0b"sv);
    auto scaled = scale_image(with_chunks_after_header(png, texts), SniffedContent::Png, 100);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->mime, "image/png");
    EXPECT_EQ(scaled->bytes, png);
    EXPECT_FALSE(scale_image(png, SniffedContent::Png, 100));
    // A cancel still gives nothing.
    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(scale_image(with_chunks_after_header(png, texts), SniffedContent::Png, 100, &cancelled));
}

TEST(ScaleImage, AlphaGivesPngAndOpaqueGivesJpeg) {
    const Rgba clear{20, 20, 220, 0};
    auto see_through = scale_image(encode(halves(200, 100, kRed, clear, true), "png"), SniffedContent::Png, 50);
    ASSERT_TRUE(see_through);
    EXPECT_EQ(see_through->mime, "image/png");
    auto d = decode(see_through->bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 50);
    EXPECT_EQ(d->height, 25);
    ASSERT_TRUE(d->alpha);
    EXPECT_EQ(d->at(45, 12).a, 0);
    EXPECT_EQ(d->at(5, 12).a, 255);

    // An alpha channel whose pixels are all opaque is no reason for a PNG.
    auto opaque = scale_image(encode(halves(200, 100, kRed, kBlue, true), "png"), SniffedContent::Png, 50);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->mime, "image/jpeg");
}

TEST(ScaleImage, WebpIsScaled) {
    if (!webp_loader_present()) {
        if (std::getenv("CI")) FAIL() << "the WebP loader (webp-pixbuf-loader) is missing";
        GTEST_SKIP() << "no WebP loader";
    }
    const std::string webp = encode(halves(300, 100, kRed, kBlue, false), "webp");
    ASSERT_FALSE(webp.empty());
    auto scaled = scale_image(webp, SniffedContent::WebP, 60);
    ASSERT_TRUE(scaled);
    auto d = decode(scaled->bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 60);
    EXPECT_EQ(d->height, 20);
}

TEST(ScaleImage, WhatIsNotScaledIsLeftAlone) {
    const std::string jpeg = encode(halves(400, 200, kRed, kBlue, false), "jpeg");
    struct Case {
        const char* name;
        std::string bytes;
        int width;
    } cases[] = {
        {"as wide as asked", jpeg, 400},
        {"narrower than asked", jpeg, 1000},
        {"broken after the header", jpeg.substr(0, 400) + std::string(2000, 'x'), 100},
        {"not an image at all", "\xff\xd8\xff garbage", 100},
        {"empty", "", 100},
    };
    for (const auto& c : cases) EXPECT_FALSE(scale_image(c.bytes, SniffedContent::Jpeg, c.width)) << c.name;
}

TEST(ScaleImage, AbsurdHeadersAreNotDecoded) {
    const std::string jpeg = encode(halves(64, 64, kRed, kBlue, false), "jpeg");
    // 60,000 x 60,000 decodes to 56 million pixels even at an eighth.
    const std::string huge = with_claimed_size(jpeg, 60000, 60000);
    ASSERT_FALSE(huge.empty());
    EXPECT_FALSE(scale_image(huge, SniffedContent::Jpeg, 320));
    // 20,000 x 20,000 at an eighth is 6 million: decoded, the missing data coming out grey.
    auto tried = scale_image(with_claimed_size(jpeg, 20000, 20000), SniffedContent::Jpeg, 320);
    ASSERT_TRUE(tried);
    auto d = decode(tried->bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 320);
}

TEST(ScaleCache, KeepsRecentAnswersWithinItsBudget) {
    ScaleCache cache(3000);
    auto image = [](size_t n) { return std::make_shared<const ScaledImage>(ScaledImage{std::string(n, 'x'), "image/jpeg"}); };
    ScaleKey a{1, 1, 10, 5, 5, 320}, b = a, c = a;
    b.width = 640;
    c.inode = 2;
    EXPECT_FALSE(cache.find(a));
    cache.put(a, image(1000));
    cache.put(b, image(1000));
    ASSERT_TRUE(cache.find(a));  // a is now the most recent
    cache.put(c, nullptr);       // "as it is": bookkeeping only
    ASSERT_TRUE(cache.find(c));
    EXPECT_EQ(*cache.find(c), nullptr);
    cache.put(c, image(1400));   // replaces c; b, the least recent, makes room
    EXPECT_FALSE(cache.find(b));
    EXPECT_TRUE(cache.find(a));
    EXPECT_LE(cache.bytes(), 3000u);
    cache.put(b, image(5000));   // larger than the whole budget: not kept
    EXPECT_FALSE(cache.find(b));
    ScaleKey changed = a;
    changed.modified_ns = 6;
    EXPECT_FALSE(cache.find(changed));
}
