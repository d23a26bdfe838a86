#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asset_server/asset_server.h"
#include "unit/asset_server/asset_server_fixture.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

TEST_F(AssetServerTest, KeepAliveHeadAndPipelining) {
    Client c(server_.port());
    ASSERT_TRUE(c.connected());
    c.send_raw(request_text(target(root_ / "lib/video.mp4"), {}, "HEAD"));
    auto head = c.read_response(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.get("content-length"), "5000000");
    // Three requests sent at once are answered in order on the same connection.
    c.send_raw(request_text(target(root_ / "lib/sub/inner.jpg")) +
               request_text(target(root_ / "lib/video.mp4"), "Range: bytes=10-19\r\n") +
               request_text(target(root_ / "outside/a.jpg")));
    auto a = c.read_response();
    auto b = c.read_response();
    auto d = c.read_response();
    EXPECT_EQ(a.body, "inner");
    EXPECT_EQ(b.status, 206);
    EXPECT_EQ(b.body, big_.substr(10, 10));
    EXPECT_EQ(d.status, 403);
    // "Connection: close" ends the connection after the answer.
    c.send_raw(request_text(target(root_ / "lib/sub/inner.jpg"), "Connection: close\r\n"));
    auto last = c.read_response();
    EXPECT_EQ(last.body, "inner");
    EXPECT_EQ(last.get("connection"), "close");
    EXPECT_TRUE(c.closed_by_server());
}

TEST_F(AssetServerTest, ManyConnectionsAtOnce) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<Client>(server_.port()));
        clients.back()->send_raw(request_text(target(root_ / "lib/video.mp4"),
                                              "Range: bytes=" + std::to_string(i * 1000) + "-\r\n"));
    }
    for (int i = 0; i < 20; ++i) {
        auto r = clients[i]->read_response();
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.body, big_.substr(i * 1000)) << i;
    }
}

TEST_F(AssetServerTest, StalledReaderHoldsNoOneUp) {
    AssetServer single;
    ASSERT_TRUE(single.start(*scope_, "app://localhost", 1));
    std::string base = single.base_url().substr(single.origin().size());
    auto request = [&](const fs::path& file) {
        return "GET " + base + "/" + encode_component(file.string()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(single.port()) + "\r\n\r\n";
    };
    // A reader that asks for a whole large file and never reads it (a paused video).
    Client stalled(single.port());
    stalled.send_raw(request(root_ / "lib/video.mp4"));
    Client other(single.port());
    other.send_raw(request(root_ / "lib/sub/inner.jpg"));
    auto r = other.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "inner");
}

// Connections that ask for a large file and never read it hold every place: the new request
// makes room by closing the answer stalled longest (every new connection was refused for the
// 300 s of the stall timeout).
TEST_F(AssetServerTest, AtTheConnectionLimitTheLongestStalledAnswerMakesRoom) {
    write_file(root_ / "lib/large.mp4", pattern_bytes(32'000'000));
    AssetServerLimits limits;
    limits.max_connections = 4;
    AssetServer server;
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 2, limits));
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 6; ++i) {
        stalled.push_back(std::make_unique<Client>(server.port(), 1, 4096));
        ASSERT_TRUE(stalled.back()->connected());
        stalled.back()->send_raw(request_to(server, root_ / "lib/large.mp4"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        Client page(server.port(), 5);
        page.send_raw(request_to(server, root_ / "lib/sub/inner.jpg"));
        auto r = page.read_response();
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.body, "inner") << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The first to stall gave way first; the last is still answered.
    EXPECT_TRUE(stalled.front()->closed_by_server_after_reading());
    EXPECT_FALSE(stalled.back()->closed_now());
}

TEST_F(AssetServerTest, AHeadHasOneDeadlineHoweverSlowlyItComes) {
    AssetServerLimits limits;
    limits.head_deadline = std::chrono::milliseconds(400);
    AssetServer server;
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 1, limits));
    Client slow(server.port());
    ASSERT_TRUE(slow.connected());
    // One byte every 100 ms: each byte is progress, but the head never ends.
    const std::string head = request_to(server, root_ / "lib/sub/inner.jpg");
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (size_t i = 0; i < head.size() - 1 && !closed; ++i) {
        slow.send_raw(head.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        closed = slow.closed_now();
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
    }
    EXPECT_TRUE(closed) << "a head trickled for 5 s was still being read";
    // A head that arrives in time is answered.
    Client quick(server.port());
    quick.send_raw(head);
    EXPECT_EQ(quick.read_response().body, "inner");
}

TEST_F(AssetServerTest, AtTheConnectionLimitTheLongestWaitingHeadMakesRoom) {
    AssetServerLimits limits;
    limits.max_connections = 8;
    AssetServer server;
    ASSERT_TRUE(server.start(*scope_, "app://localhost", 2, limits));
    // A streaming answer in progress is never what gives way.
    Client video(server.port());
    video.send_raw(request_to(server, root_ / "lib/video.mp4"));
    auto first = video.read_response(true);
    ASSERT_EQ(first.status, 200);
    // Connections that take every other place and each send one byte of a head, never more.
    std::vector<std::unique_ptr<Client>> attack;
    for (int i = 0; i < 7; ++i) {
        attack.push_back(std::make_unique<Client>(server.port()));
        ASSERT_TRUE(attack.back()->connected());
        attack.back()->send_raw("G");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The page's images still load, one new connection each.
    for (int i = 0; i < 12; ++i) {
        Client page(server.port());
        page.send_raw(request_to(server, root_ / "lib/sub/inner.jpg"));
        auto r = page.read_response();
        EXPECT_EQ(r.status, 200) << "image " << i;
        EXPECT_EQ(r.body, "inner") << "image " << i;
    }
    int closed = 0;
    for (auto& a : attack) closed += a->closed_now() ? 1 : 0;
    EXPECT_GE(closed, 1);
    EXPECT_FALSE(video.closed_now());
}

namespace {

// The descriptors of this process: the highest in use plus one.
int descriptor_ceiling() {
    int top = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(e.path().filename().string());
        top = std::max(top, fd + 1);
    }
    return top;
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST_F(AssetServerTest, OutOfDescriptorsTheServerWaitsAndServesAgain) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe to tell whether memory can be read (for the dynamic
    // type checks of virtual calls among others); with no descriptor left those checks fail on
    // sound objects, whichever thread makes them. The plain build runs this test.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process, whose descriptor limit is lowered to what it has open.
    auto child = [this] {
            AssetServer server;
            if (!server.start(*scope_, "app://localhost", 2)) std::_Exit(10);
            std::vector<int> sockets;
            for (int i = 0; i < 6; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
            rlimit old{};
            ::getrlimit(RLIMIT_NOFILE, &old);
            rlimit low = old;
            low.rlim_cur = static_cast<rlim_t>(descriptor_ceiling());
            if (::setrlimit(RLIMIT_NOFILE, &low) != 0) std::_Exit(11);
            std::vector<int> fillers;  // take any free number below the limit
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(server.port());
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (int fd : sockets)
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                    std::_Exit(12);
            // The connections wait in the queue while accepting fails; the loops must not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            double before = cpu_seconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            double spent = cpu_seconds() - before;
            if (spent > 0.3) {
                std::fprintf(stderr, "spent %.2f s of processor time waiting\n", spent);
                std::_Exit(13);
            }
            // Once descriptors are free again the queued connections are served.
            for (int fd : fillers) ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &old);
            const std::string request = request_to(server, root_ / "lib/sub/inner.jpg");
            for (int fd : sockets) {
                timeval tv{5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) std::_Exit(14);
                std::string got;
                char buf[4096];
                while (got.find("inner") == std::string::npos) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) std::_Exit(15);
                    got.append(buf, static_cast<size_t>(n));
                }
                if (!got.starts_with("HTTP/1.1 200")) std::_Exit(16);
            }
            std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(AssetServerTest, StopsCleanly) {
    Client idle(server_.port());  // an open keep-alive connection must not hold the stop
    ASSERT_TRUE(idle.connected());
    uint16_t port = server_.port();
    server_.stop();
    EXPECT_TRUE(server_.origin().empty());
    EXPECT_TRUE(idle.closed_by_server());
    Client late(port);
    EXPECT_FALSE(late.connected());
    server_.stop();  // twice is harmless
}
