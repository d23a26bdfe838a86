#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "asset_server/asset_server.h"
#include "asset_server/image_scale.h"
#include "unit/asset_server/image_fixtures.h"
#include "unit/asset_server/asset_server_fixture.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

// The full-window view asks for a PNG without a width: one whose chunks before its image data
// hold more than kMaxUndrawnPngBytes that its drawing leaves out (the page's engine inflated and
// kept every text) is answered without them, the same pixels; every other plain answer, and any
// range, is the file itself.
TEST_F(AssetServerTest, APlainPngFullOfTextsIsAnsweredWithoutThem) {
    using namespace zelvora::testing;
    using namespace std::string_literals;
    using namespace std::string_view_literals;
    const std::string png = encode(halves(300, 200, kRed, kBlue, false), "png");
    // A text of `bytes` chunk bytes in all.
    auto text_of = [](size_t bytes) { return png_chunk("tEXt", "Comment\0"s + std::string(bytes - 12 - 8, 'x')); };
    std::string texts = png_chunk("zTXt", "Comment\0\0"s + deflated_letters(8'000'000));
    while (texts.size() < kMaxUndrawnPngBytes) texts += text_of(200'000);
    const std::string full = with_chunks_after_header(png, texts);
    const std::string at_bound = with_chunks_after_header(png, text_of(kMaxUndrawnPngBytes));
    const std::string past_bound = with_chunks_after_header(png, text_of(kMaxUndrawnPngBytes + 1));
    const std::string ordinary = with_chunks_after_header(png, png_chunk("tEXt", "Software\0camera"sv));
    const size_t image_end = png.size() - 12;
    const std::string texts_after = png.substr(0, image_end) + texts + png.substr(image_end);
    // More chunks than the server walks before it reads the file, small or not.
    std::string many_texts, few_texts;
    for (int i = 0; i < 1100; ++i) many_texts += text_of(1000);
    for (int i = 0; i < 1100; ++i) few_texts += png_chunk("tEXt", "a\0b"sv);
    const std::string many = with_chunks_after_header(png, many_texts);
    const std::string few = with_chunks_after_header(png, few_texts);
    const std::string cut = with_chunks_after_header(png, text_of(500'000) + text_of(kMaxUndrawnPngBytes)).substr(0, 600'000);
    write_file(root_ / "lib/many.png", many);
    write_file(root_ / "lib/few.png", few);
    write_file(root_ / "lib/cut.png", cut);
    write_file(root_ / "lib/texts.png", full);
    write_file(root_ / "lib/at-bound.png", at_bound);
    write_file(root_ / "lib/past-bound.png", past_bound);
    write_file(root_ / "lib/ordinary.png", ordinary);
    write_file(root_ / "lib/texts-after.png", texts_after);
    write_file(root_ / "lib/plain.png", png);

    for (const char* file : {"lib/texts.png", "lib/past-bound.png", "lib/many.png"}) {
        auto r = get(root_ / file);
        EXPECT_EQ(r.status, 200) << file;
        EXPECT_EQ(r.get("content-type"), "image/png") << file;
        EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost") << file;
        EXPECT_FALSE(r.has("accept-ranges")) << file;
        EXPECT_TRUE(r.body == png) << file << ": " << r.body.size() << " bytes";
        auto d = decode(r.body);
        ASSERT_TRUE(d) << file;
        EXPECT_EQ(d->width, 300);
        EXPECT_TRUE(near(d->at(10, 10), kRed));
        EXPECT_TRUE(near(d->at(290, 190), kBlue));
        for (const auto& [type, data] : png_chunks(r.body)) EXPECT_TRUE(type != "tEXt" && type != "zTXt") << file;
    }
    // Again, from the cache; HEAD tells the copy's length.
    EXPECT_TRUE(get(root_ / "lib/texts.png").body == png);
    {
        Client c(server_.port());
        c.send_raw(request_text(target(root_ / "lib/texts.png"), {}, "HEAD"));
        auto h = c.read_response(true);
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.get("content-length"), std::to_string(png.size()));
    }

    struct Case {
        const char* name;
        const char* file;
        std::string extra;
        int status;
        std::string body;
    } as_is[] = {
        {"at the bound", "lib/at-bound.png", "", 200, at_bound},
        {"an ordinary text", "lib/ordinary.png", "", 200, ordinary},
        {"texts after the image data", "lib/texts-after.png", "", 200, texts_after},
        {"nothing to leave out", "lib/plain.png", "", 200, png},
        {"many small texts", "lib/few.png", "", 200, few},
        {"cut short in its texts", "lib/cut.png", "", 200, cut},
        {"a range", "lib/texts.png", "Range: bytes=0-99\r\n", 206, full.substr(0, 100)},
        {"an open range", "lib/texts.png", "Range: bytes=0-\r\n", 206, full},
    };
    for (const auto& c : as_is) {
        auto r = get(root_ / c.file, c.extra);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.body == c.body) << c.name << ": " << r.body.size() << " bytes";
        EXPECT_EQ(r.get("accept-ranges"), "bytes") << c.name;
    }

    // A changed file gets a new answer.
    write_file(root_ / "lib/texts.png", png);
    EXPECT_EQ(get(root_ / "lib/texts.png").get("accept-ranges"), "bytes");
}

// The copy is made on the decode pool, within its limit: a PNG whose copy would cost more than
// one decode may is refused as a tile is, and one larger than any file read whole is the file.
TEST_F(AssetServerTest, APlainPngCopyIsMadeWithinTheDecodeLimits) {
    using namespace zelvora::testing;
    using namespace std::string_literals;
    const std::string png = encode(halves(300, 200, kRed, kBlue, false), "png");
    const std::string texts = png_chunk("tEXt", "Comment\0"s + std::string(kMaxUndrawnPngBytes + 1, 'x'));
    const std::string full = with_chunks_after_header(png, texts);
    write_file(root_ / "lib/texts.png", full);
    // Past the size of files read whole: the bytes after the end chunk are never looked at.
    write_file(root_ / "lib/large.png", full);
    fs::resize_file(root_ / "lib/large.png", kMaxScaleFileBytes + 1);

    std::atomic<int> copies{0};
    AssetServer server;
    AssetServerLimits limits;
    limits.decode_limit = 2 * full.size() - 1;
    limits.on_decode_start = [&](int width) {
        EXPECT_EQ(width, 0);
        ++copies;
    };
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 1, limits));
    const std::string base = server.base_url().substr(server.origin().size());
    {
        Client client(server.port());
        client.send_raw(get_from(server, base, root_ / "lib/texts.png"));
        auto r = client.read_response();
        EXPECT_EQ(r.status, 422);
        EXPECT_TRUE(r.body.empty());
    }
    {
        Client client(server.port(), 30);
        client.send_raw(get_from(server, base, root_ / "lib/large.png"));
        auto r = client.read_response();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.size(), kMaxScaleFileBytes + 1);
        EXPECT_TRUE(r.body.compare(0, full.size(), full) == 0);
    }
    EXPECT_EQ(copies.load(), 0);
    server.stop();

    limits.decode_limit = 2 * full.size();
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 1, limits));
    const std::string again = server.base_url().substr(server.origin().size());
    Client client(server.port());
    client.send_raw(get_from(server, again, root_ / "lib/texts.png"));
    auto r = client.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == png);
    EXPECT_EQ(copies.load(), 1);
}
