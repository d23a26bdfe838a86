/*
 * Checks how the asset server answers GET and HEAD requests with and without a Range header,
 * comparing status, headers and body with the bytes of known files. Most cases use the
 * 5,000,000-byte video, so the last valid offset is 4999999 and expected bodies are slices of
 * big_. Together they fix the rules: a lone open range runs to the end of the file, while closed,
 * suffix and merged ranges stop after 1,024,000 bytes. Ranges that miss the file give 416, and
 * malformed ones are ignored.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shared/text.h"
#include "asset_server/asset_server.h"
#include "unit/asset_server/asset_server_fixture.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

// A media player takes the end of a 206 answer for the end of the stream: an open range is
// answered to the end of the file.
TEST_F(AssetServerTest, OpenRangeFromZeroRunsToTheEnd) {
    auto r = get(root_ / "lib/video.mp4", "Range: bytes=0-\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.get("content-range"), "bytes 0-4999999/5000000");
    EXPECT_EQ(r.get("content-length"), "5000000");
    EXPECT_EQ(r.get("accept-ranges"), "bytes");
    // A page on another origin can read Content-Range only if this header lists it; header names
    // ignore case, hence the lowering.
    EXPECT_NE(ascii_lower(r.get("access-control-expose-headers")).find("content-range"),
              std::string::npos);
    EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost");
    EXPECT_EQ(r.get("content-type"), "video/mp4");
    ASSERT_EQ(r.body.size(), 5'000'000u);
    EXPECT_EQ(r.body, big_);
}

// Offsets are inclusive. An end past the file is clamped, and a suffix counts back from the size:
// -100 starts at 5000000 - 100 = 4999900. The cap shows in 2000000-4999999, which ends at 2000000
// + 1024000 - 1 = 3023999, while the open 2000000- is not cut. A suffix longer than the file
// starts at 0 and is then capped.
TEST_F(AssetServerTest, SingleRanges) {
    struct Case {
        const char* range;
        uint64_t first, last;
    } cases[] = {
        {"bytes=100-199", 100, 199},
        {"bytes=4999990-", 4999990, 4999999},
        {"bytes=4999990-9999999", 4999990, 4999999},
        {"bytes=-100", 4999900, 4999999},
        {"bytes=2000000-", 2000000, 4999999},
        {"bytes=0-4999999", 0, 1023999},
        {"bytes=2000000-4999999", 2000000, 3023999},
        {"bytes=-9000000", 0, 1023999},
        {"bytes=7-7", 7, 7},
    };
    for (const auto& c : cases) {
        auto r = get(root_ / "lib/video.mp4", std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(r.status, 206) << c.range;
        EXPECT_EQ(r.get("content-range"), "bytes " + std::to_string(c.first) + "-" +
                                              std::to_string(c.last) + "/5000000")
            << c.range;
        EXPECT_EQ(r.body, big_.substr(c.first, c.last - c.first + 1)) << c.range;
    }
}

TEST_F(AssetServerTest, UnsatisfiableRanges) {
    for (const char* range : {"bytes=6000000-", "bytes=5000000-5000001", "bytes=-0"}) {
        auto r = get(root_ / "lib/video.mp4", std::string("Range: ") + range + "\r\n");
        EXPECT_EQ(r.status, 416) << range;
        EXPECT_EQ(r.get("content-range"), "bytes */5000000") << range;
        EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost");
        EXPECT_TRUE(r.body.empty());
    }
    // An empty file has no byte 0, so even an open range from the start fails.
    auto r = get(root_ / "lib/empty.jpg", "Range: bytes=0-\r\n");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.get("content-range"), "bytes */0");
}

// A wrong unit, a reversed range or bad syntax gives a plain 200, not a 416.
TEST_F(AssetServerTest, InvalidRangeHeaderGetsTheWholeFile) {
    for (const char* range : {"bytes=abc", "items=0-1", "bytes=10-5", "bytes=1-2-3"}) {
        auto r = get(root_ / "lib/photo.bin", std::string("Range: ") + range + "\r\n");
        EXPECT_EQ(r.status, 200) << range;
        EXPECT_EQ(r.body, "\xff\xd8\xff\xe0 jpeg-ish") << range;
    }
}

// The third range lies past the end and is dropped without failing the other two. Each part
// carries its own Content-Range, so the answer's head has none.
TEST_F(AssetServerTest, SeveralRangesAreOneMultipartAnswer) {
    auto r = get(root_ / "lib/video.mp4", "Range: bytes=0-9, 20-29,6000000-\r\n");
    ASSERT_EQ(r.status, 206);
    std::string type = r.get("content-type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_FALSE(r.has("content-range"));
    std::string expected = "--" + boundary +
                           "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-9/5000000\r\n\r\n" +
                           big_.substr(0, 10) + "\r\n--" + boundary +
                           "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 20-29/5000000\r\n\r\n" +
                           big_.substr(20, 10) + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(r.body, expected);
    // The length covers the delimiters and part headers as well as the 20 file bytes.
    EXPECT_EQ(r.get("content-length"), std::to_string(expected.size()));
}

TEST_F(AssetServerTest, OverlappingRangesAreSentOnce) {
    // Thousands of "0-" once asked for gigabytes of a 5 MB file.
    std::string many = "bytes=0-";
    for (int i = 0; i < 2600; ++i) many += ",0-";
    Client c(server_.port());
    c.send_raw(request_text(target(root_ / "lib/video.mp4"), "Range: " + many + "\r\n", "HEAD"));
    // The answer to HEAD announces a length but sends no body, so the client must not wait for
    // one.
    auto head = c.read_response(true);
    EXPECT_EQ(head.status, 206);
    // All 2601 ranges merge into one, which is capped although a single "0-" would not be.
    EXPECT_EQ(head.get("content-length"), "1024000");
    EXPECT_EQ(head.get("content-range"), "bytes 0-1023999/5000000");

    // Order does not matter: 0-9 and 5-14 overlap, and 15-29 adjoins them, so the answer is a
    // plain 0-29 without multipart.
    auto r = get(root_ / "lib/video.mp4", "Range: bytes=15-29,0-9,5-14\r\n");
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.get("content-range"), "bytes 0-29/5000000");
    EXPECT_EQ(r.body, big_.substr(0, 30));
}

TEST_F(AssetServerTest, WholeFileWithoutRange) {
    auto r = get(root_ / "lib/video.mp4");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.get("content-length"), "5000000");
    EXPECT_EQ(r.get("accept-ranges"), "bytes");
    EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost");
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(r.body == big_);
    auto empty = get(root_ / "lib/empty.jpg");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.get("content-length"), "0");
}
