#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asset_server/asset_server.h"
#include "asset_server/image_scale.h"
#include "unit/asset_server/image_fixtures.h"
#include "unit/asset_server/asset_server_fixture.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

// Tiles ask for their image at the width they are drawn ("?w=").
TEST_F(AssetServerTest, ScaledTileImages) {
    using namespace zelvora::testing;
    const std::string photo = encode(halves(400, 200, kRed, kBlue, false), "jpeg");
    const std::string upright = with_orientation(photo, 6);
    write_file(root_ / "lib/photo.jpg", photo);
    write_file(root_ / "lib/turned.jpg", upright);
    write_file(root_ / "lib/broken.jpg", photo.substr(0, 300));
    auto scaled_get = [&](const fs::path& file, const std::string& query, const std::string& extra = {}) {
        Client c(server_.port());
        c.send_raw(request_text(target(file) + query, extra));
        return c.read_response();
    };

    auto r = scaled_get(root_ / "lib/photo.jpg", "?w=100");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.get("content-type"), "image/jpeg");
    EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost");
    EXPECT_FALSE(r.has("accept-ranges"));
    EXPECT_EQ(r.get("content-length"), std::to_string(r.body.size()));
    auto d = decode(r.body);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 100);
    EXPECT_EQ(d->height, 50);
    auto t = decode(scaled_get(root_ / "lib/turned.jpg", "?w=100").body);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 100);
    EXPECT_EQ(t->height, 200);
    EXPECT_TRUE(near(t->at(50, 5), kRed));

    // The same answer again, from the cache or not; HEAD tells its length.
    EXPECT_EQ(scaled_get(root_ / "lib/photo.jpg", "?w=100").body, r.body);
    {
        Client c(server_.port());
        c.send_raw(request_text(target(root_ / "lib/photo.jpg") + "?w=100", {}, "HEAD"));
        auto h = c.read_response(true);
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.get("content-length"), r.get("content-length"));
    }

    // Answered with the file itself: a width the image does not exceed, a broken file, a video,
    // and a range, which is always of the file.
    struct Case {
        const char* name;
        fs::path file;
        std::string query, extra;
        int status;
        std::string body;
    } as_is[] = {
        {"not wider", root_ / "lib/photo.jpg", "?w=400", "", 200, photo},
        {"upright not wider", root_ / "lib/turned.jpg", "?w=200", "", 200, upright},
        {"broken", root_ / "lib/broken.jpg", "?w=100", "", 200, photo.substr(0, 300)},
        {"video", root_ / "lib/video.mp4", "?w=100", "", 200, big_},
        {"range", root_ / "lib/photo.jpg", "?w=100", "Range: bytes=0-9\r\n", 206, photo.substr(0, 10)},
    };
    for (const auto& c : as_is) {
        auto a = scaled_get(c.file, c.query, c.extra);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_TRUE(a.body == c.body) << c.name;
        EXPECT_EQ(a.get("accept-ranges"), "bytes") << c.name;
    }

    // A changed file gets a new answer.
    write_file(root_ / "lib/photo.jpg", encode(halves(400, 400, kRed, kBlue, false), "jpeg"));
    auto changed = decode(scaled_get(root_ / "lib/photo.jpg", "?w=100").body);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->height, 100);
}

// The scaled answers are the bytes scale_image makes; answers on one connection keep their
// order, and a "Connection: close" waits for the decode before it closes.
TEST_F(AssetServerTest, ScaledAnswersKeepTheirOrder) {
    using namespace zelvora::testing;
    const std::string photo = encode(halves(400, 200, kRed, kBlue, false), "jpeg");
    write_file(root_ / "lib/photo.jpg", photo);
    auto expected = scale_image(photo, SniffedContent::Jpeg, 100);
    ASSERT_TRUE(expected);
    struct Case {
        const char* name;
        int decode_threads;
    } cases[] = {{"one decode thread", 1}, {"four", 4}};
    for (const auto& c : cases) {
        AssetServer server;
        AssetServerLimits limits;
        limits.decode_threads = c.decode_threads;
        ASSERT_TRUE(server.start(*scope_, "app://localhost", 1, limits)) << c.name;
        const std::string base = server.base_url().substr(server.origin().size());
        auto request = [&](const fs::path& file, const std::string& query, const std::string& method,
                           const std::string& extra = {}) {
            return method + " " + base + "/" + encode_component(file.string()) + query +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" + extra +
                   "\r\n";
        };
        Client client(server.port());
        // A HEAD first, so that the first answer is the one that waits for the decode.
        client.send_raw(request(root_ / "lib/photo.jpg", "?w=100", "HEAD") +
                        request(root_ / "lib/photo.jpg", "?w=100", "GET") +
                        request(root_ / "lib/sub/inner.jpg", "", "GET") +
                        request(root_ / "lib/photo.jpg", "?w=120", "GET", "Connection: close\r\n"));
        auto head = client.read_response(true);
        EXPECT_EQ(head.status, 200) << c.name;
        EXPECT_EQ(head.get("content-length"), std::to_string(expected->bytes.size())) << c.name;
        auto scaled = client.read_response();
        EXPECT_EQ(scaled.get("content-type"), expected->mime) << c.name;
        EXPECT_TRUE(scaled.body == expected->bytes) << c.name;
        EXPECT_EQ(client.read_response().body, "inner") << c.name;
        auto last = client.read_response();
        auto d = decode(last.body);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->width, 120) << c.name;
        EXPECT_EQ(last.get("connection"), "close") << c.name;
        EXPECT_TRUE(client.closed_by_server()) << c.name;
    }
}

// An image whose decode would take more memory than one decode may is refused from its header,
// before it is read, with 422: a progressive JPEG of 22,000^2 (1.9 MB, whose decode keeps about
// 1 GB of coefficients) and a baseline one of 65,500^2 (50 MB). So is a file that changed into
// one between its header's read and its decode.
TEST_F(AssetServerTest, CostlyDecodesAreRefusedFromTheHeader) {
    using namespace zelvora::testing;
    write_file(root_ / "lib/huge-progressive.jpg", uniform_jpeg(22000, 22000, true));
    write_file(root_ / "lib/huge-baseline.jpg", uniform_jpeg(65500, 65500, false, false));
    fs::resize_file(root_ / "lib/huge-baseline.jpg", 50'000'000);  // sparse: small on disk
    const std::string small = uniform_jpeg(2000, 1000, true);
    write_file(root_ / "lib/small-progressive.jpg", small);
    write_file(root_ / "lib/swapped.jpg", small);
    std::string swapped_in = uniform_jpeg(22000, 22000, true, false);
    swapped_in.resize(small.size(), '\0');

    std::mutex mutex;
    std::vector<int> decoded;
    AssetServer server;
    AssetServerLimits limits;
    limits.on_decode_start = [&](int width) {
        std::lock_guard lock(mutex);
        decoded.push_back(width);
        if (width == 103) {  // the same file, rewritten in place before its bytes are read
            std::fstream f(root_ / "lib/swapped.jpg", std::ios::in | std::ios::out | std::ios::binary);
            f.write(swapped_in.data(), std::streamsize(swapped_in.size()));
        }
    };
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 1, limits));
    const std::string base = server.base_url().substr(server.origin().size());
    struct Case {
        const char* name;
        const char* file;
        int width;
        int status;
    } cases[] = {
        {"small progressive", "lib/small-progressive.jpg", 100, 200},
        {"huge progressive", "lib/huge-progressive.jpg", 101, 422},
        {"huge baseline", "lib/huge-baseline.jpg", 102, 422},
        {"changed before its decode", "lib/swapped.jpg", 103, 422},
    };
    for (const auto& c : cases) {
        Client client(server.port(), 30);
        client.send_raw(get_from(server, base, root_ / c.file, "?w=" + std::to_string(c.width)));
        auto r = client.read_response();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost") << c.name;
        if (c.status == 200) {
            auto d = decode(r.body);
            ASSERT_TRUE(d) << c.name;
            EXPECT_EQ(d->width, c.width) << c.name;
        } else {
            EXPECT_TRUE(r.body.empty()) << c.name;
        }
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(decoded, (std::vector<int>{100, 103})) << "only these got as far as a decode";
}

// Progressive JPEGs of 20,000 scans (each held a decode thread for minutes, and four of them
// every thread) are refused from their header, and the photos asked for beside them come at once.
TEST_F(AssetServerTest, JpegsOfManyScansHoldNoDecoderUp) {
    using namespace zelvora::testing;
    write_file(root_ / "lib/scans.jpg", uniform_jpeg(2000, 2000, true, true, 19999));
    write_file(root_ / "lib/photo.jpg", encode(halves(1200, 800, kRed, kBlue, false), "jpeg"));
    AssetServer server;
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 2));
    const std::string base = server.base_url().substr(server.origin().size());
    std::vector<std::unique_ptr<Client>> bombs;
    for (int i = 0; i < 4; ++i) {
        bombs.push_back(std::make_unique<Client>(server.port(), 120));
        bombs.back()->send_raw(get_from(server, base, root_ / "lib/scans.jpg", "?w=" + std::to_string(200 + i)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    for (int w : {300, 301}) {
        Client photo(server.port(), 5);
        photo.send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=" + std::to_string(w)));
        auto d = decode(photo.read_response().body);
        ASSERT_TRUE(d) << w;
        EXPECT_EQ(d->width, w);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (auto& b : bombs) EXPECT_EQ(b->read_response().status, 422);
}
