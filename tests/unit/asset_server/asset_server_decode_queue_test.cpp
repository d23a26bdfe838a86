#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asset_server/asset_server.h"
#include "unit/asset_server/image_fixtures.h"
#include "unit/asset_server/asset_server_fixture.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

namespace {

// A photo that takes a while to decode (some 100 ms): 3000 x 3000 pixels of noise in a PNG,
// which, unlike a JPEG, is decoded at its full size before it is scaled. Made once.
const std::string& slow_photo() {
    static const std::string bytes = [] {
        const int side = 3000;
        GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
        guchar* px = gdk_pixbuf_get_pixels(p);
        const size_t size = size_t(gdk_pixbuf_get_rowstride(p)) * side;
        uint64_t x = 12345;
        for (size_t i = 0; i + 8 <= size; i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(px + i, &x, 8);
        }
        gchar* buf = nullptr;
        gsize len = 0;
        gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", nullptr, "compression", "0", nullptr);
        std::string out(buf, len);
        g_free(buf);
        g_object_unref(p);
        return out;
    }();
    return bytes;
}

// Starts `server` on `loops` loops with one decode thread; the base path of its URLs.
std::string start_with_one_decoder(AssetServer& server, const shell_core::AssetScope& scope, int loops) {
    AssetServerLimits limits;
    limits.decode_threads = 1;
    EXPECT_TRUE(server.start(scope, "app://localhost", loops, limits));
    return server.base_url().substr(server.origin().size());
}

}  // namespace

// A loop whose connections wait for large decodes goes on answering its other connections.
TEST_F(AssetServerTest, ASlowDecodeHoldsUpNoPlainAnswer) {
    write_file(root_ / "lib/slow.png", slow_photo());
    AssetServer single;
    const std::string base = start_with_one_decoder(single, *scope_, 1);
    auto request = [&](const fs::path& file, const std::string& query) {
        return get_from(single, base, file, query);
    };
    // Sixteen decodes, one after the other on the one decode thread: a plain answer asked for
    // after them comes before the last of them (with the decodes on the loop, it came after all).
    std::vector<int> widths;
    for (int w = 100; w < 900; w += 50) widths.push_back(w);
    std::vector<std::unique_ptr<Client>> scaling;
    for (int w : widths) {
        // Waits as long as the decodes ahead of it take on a busy machine.
        scaling.push_back(std::make_unique<Client>(single.port(), 120));
        scaling.back()->send_raw(request(root_ / "lib/slow.png", "?w=" + std::to_string(w)));
    }
    Client plain(single.port());
    plain.send_raw(request(root_ / "lib/sub/inner.jpg", ""));
    auto r = plain.read_response();
    EXPECT_EQ(r.body, "inner");
    int answered = 0;
    for (auto& c : scaling) answered += c->readable_now();
    EXPECT_LT(answered, int(widths.size()));
    for (size_t i = 0; i < scaling.size(); ++i) {
        auto scaled = zelvora::testing::decode(scaling[i]->read_response().body);
        ASSERT_TRUE(scaled) << widths[i];
        EXPECT_EQ(scaled->width, widths[i]);
    }
}

// Stopping with decodes running and queued neither hangs nor crashes; their connections close.
TEST_F(AssetServerTest, StopsWithDecodesInFlight) {
    write_file(root_ / "lib/slow.png", slow_photo());
    AssetServer server;
    const std::string base = start_with_one_decoder(server, *scope_, 2);
    std::vector<std::unique_ptr<Client>> clients;
    for (int w : {100, 200, 300, 400}) {
        clients.push_back(std::make_unique<Client>(server.port()));
        clients.back()->send_raw(get_from(server, base, root_ / "lib/slow.png", "?w=" + std::to_string(w)));
    }
    // Meanwhile plain answers go on.
    Client plain(server.port());
    plain.send_raw(get_from(server, base, root_ / "lib/sub/inner.jpg"));
    EXPECT_EQ(plain.read_response().body, "inner");
    server.stop();
    for (auto& c : clients) {
        auto r = c->read_response();
        // Closed unanswered, or answered by a decode that ended before the stop.
        if (r.status != 0) {
            EXPECT_EQ(r.status, 200);
        }
    }
}

namespace {

// Holds every decode at its start until opened; notes the widths in the order their decodes
// started.
struct DecodeGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<int> started;
    void operator()(int width) {
        std::unique_lock lock(mutex);
        started.push_back(width);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool wait_started(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return started.size() >= count; });
    }
    std::vector<int> widths() {
        std::lock_guard lock(mutex);
        return started;
    }
};

// Starts `server` on one loop and one decode thread whose decodes wait at `gate`; the base path.
std::string start_gated(AssetServer& server, const shell_core::AssetScope& scope, DecodeGate& gate) {
    AssetServerLimits limits;
    limits.decode_threads = 1;
    limits.on_decode_start = [&gate](int width) { gate(width); };
    EXPECT_TRUE(server.start(scope, "app://localhost", 1, limits));
    return server.base_url().substr(server.origin().size());
}

}  // namespace

// However many tiles wait for a decode, the loop goes on answering plain requests.
TEST_F(AssetServerTest, ManyWaitingDecodesHoldUpNoPlainAnswer) {
    using namespace zelvora::testing;
    write_file(root_ / "lib/photo.jpg", encode(halves(400, 200, kRed, kBlue, false), "jpeg"));
    DecodeGate gate;
    AssetServer server;
    const std::string base = start_gated(server, *scope_, gate);
    std::vector<std::unique_ptr<Client>> tiles;
    std::vector<int> widths;
    for (int i = 0; i < 100; ++i) {
        widths.push_back(16 + 3 * i);
        tiles.push_back(std::make_unique<Client>(server.port(), 30));
        tiles.back()->send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=" + std::to_string(widths.back())));
    }
    EXPECT_TRUE(gate.wait_started(1));
    Client plain(server.port(), 5);
    plain.send_raw(get_from(server, base, root_ / "lib/sub/inner.jpg"));
    auto r = plain.read_response();
    gate.release();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "inner");
    for (size_t i = 0; i < tiles.size(); ++i) {
        auto d = decode(tiles[i]->read_response().body);
        ASSERT_TRUE(d) << widths[i];
        EXPECT_EQ(d->width, widths[i]);
    }
}

// The newest tile is decoded first; tiles whose peers have closed before their decode began are
// never decoded, so a tile still waiting for its answer does not wait behind them.
TEST_F(AssetServerTest, NewestDecodesFirstAndGoneOnesAreDropped) {
    using namespace zelvora::testing;
    write_file(root_ / "lib/photo.jpg", encode(halves(400, 200, kRed, kBlue, false), "jpeg"));
    struct Case {
        const char* name;
        bool peers_gone;
    } cases[] = {{"peers stay", false}, {"peers gone", true}};
    for (const auto& c : cases) {
        DecodeGate gate;
        AssetServer server;
        const std::string base = start_gated(server, *scope_, gate);
        auto tile = [&](int width) {
            auto client = std::make_unique<Client>(server.port(), 30);
            client->send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=" + std::to_string(width)));
            return client;
        };
        auto first = tile(100);  // holds the one decode thread
        ASSERT_TRUE(gate.wait_started(1)) << c.name;
        auto waiting = tile(101);
        std::vector<std::unique_ptr<Client>> later;
        for (int w = 200; w < 220; ++w) later.push_back(tile(w));
        if (c.peers_gone) {
            for (auto& l : later) l->close_write();
            // The server closes its side once it has given the connection up, decode and all.
            for (auto& l : later) EXPECT_TRUE(l->closed_by_server()) << c.name;
            later.clear();
        }
        // A plain answer after them: by then the loop has seen every request.
        Client plain(server.port(), 5);
        plain.send_raw(get_from(server, base, root_ / "lib/sub/inner.jpg"));
        EXPECT_EQ(plain.read_response().body, "inner") << c.name;
        gate.release();
        auto d = decode(waiting->read_response().body);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->width, 101) << c.name;
        for (auto& l : later) EXPECT_EQ(l->read_response().status, 200) << c.name;
        auto widths = gate.widths();
        ASSERT_GE(widths.size(), 2u) << c.name;
        EXPECT_EQ(widths[0], 100) << c.name;
        if (c.peers_gone) {
            EXPECT_EQ(widths, (std::vector<int>{100, 101})) << c.name;
        } else {
            EXPECT_EQ(widths[1], 219) << c.name;
            EXPECT_EQ(widths.back(), 101) << c.name;
        }
    }
}

// A decode whose peer leaves while it runs stops, and leaves nothing in the cache: the next
// request for the same tile is decoded anew and answered with the scaled image, not the file.
TEST_F(AssetServerTest, ADecodeWhosePeerLeftMidwayLeavesNothingBehind) {
    using namespace zelvora::testing;
    write_file(root_ / "lib/photo.jpg", encode(halves(400, 200, kRed, kBlue, false), "jpeg"));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    bool first_may_go = false;
    AssetServer server;
    AssetServerLimits limits;
    limits.decode_threads = 1;
    limits.on_decode_start = [&](int width) {
        std::unique_lock lock(mutex);
        started.push_back(width);
        changed.notify_all();
        if (started.size() == 1) changed.wait(lock, [&] { return first_may_go; });
    };
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 1, limits));
    const std::string base = server.base_url().substr(server.origin().size());
    {
        Client leaving(server.port(), 10);
        leaving.send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=100"));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !started.empty(); }));
        }
        leaving.close_write();
        EXPECT_TRUE(leaving.closed_by_server());
    }
    {
        std::lock_guard lock(mutex);
        first_may_go = true;
        changed.notify_all();
    }
    // On the one decode thread, another tile's decode begins only after the first one has ended.
    Client other(server.port(), 30);
    other.send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=101"));
    EXPECT_EQ(other.read_response().status, 200);
    Client next(server.port(), 30);
    next.send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=100"));
    auto r = next.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.get("content-type"), "image/jpeg");
    auto d = decode(r.body);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 100);
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, (std::vector<int>{100, 101, 100}));
}

// A connection that waits for its decode past the stall timeout is closed, and its decode, not
// yet begun, never runs.
TEST_F(AssetServerTest, AWaitThatTimesOutDropsItsDecode) {
    using namespace zelvora::testing;
    write_file(root_ / "lib/photo.jpg", encode(halves(400, 200, kRed, kBlue, false), "jpeg"));
    DecodeGate gate;
    AssetServer server;
    AssetServerLimits limits;
    limits.decode_threads = 1;
    limits.stall_timeout = std::chrono::milliseconds(500);
    limits.on_decode_start = [&gate](int width) { gate(width); };
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 1, limits));
    const std::string base = server.base_url().substr(server.origin().size());
    Client first(server.port(), 10), second(server.port(), 10);
    first.send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=100"));
    ASSERT_TRUE(gate.wait_started(1));
    second.send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=101"));
    EXPECT_TRUE(second.closed_by_server());
    gate.release();
    // The thread is free again: a new request is decoded, and the dropped one was not.
    Client third(server.port(), 10);
    third.send_raw(get_from(server, base, root_ / "lib/photo.jpg", "?w=102"));
    EXPECT_EQ(third.read_response().status, 200);
    EXPECT_EQ(gate.widths(), (std::vector<int>{100, 102}));
}
