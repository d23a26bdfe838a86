/*
 * Sends requests to a running asset server and checks which files it hands out and which it
 * refuses. A request path is the server's random base path followed by the percent-encoded
 * absolute path of a file. Ordinary requests go through get; those with a wrong request line,
 * token or Host are written as raw text through Client. Refusals must have an empty body but still
 * carry the allowed origin, because without that header a page's script could not see the status.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "asset_server/asset_server.h"
#include "unit/asset_server/image_fixtures.h"
#include "unit/asset_server/asset_server_fixture.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
using namespace zelvora::testing;
namespace fs = std::filesystem;

TEST_F(AssetServerTest, AddressesAndOrigin) {
    EXPECT_EQ(server_.origin(), "http://127.0.0.1:" + std::to_string(server_.port()));
    ASSERT_EQ(base_path_.size(), 33u);  // "/" + 32 hex digits
    // A second server on the same scope, running at the same time, must get a token and port of
    // its own, so an address made for one is no use on the other.
    AssetServer other;
    ASSERT_TRUE(other.start(*scope_, "app://localhost"));
    EXPECT_NE(other.base_url().substr(other.origin().size()), base_path_);
    EXPECT_NE(other.port(), server_.port());
}

TEST_F(AssetServerTest, PathsServedAndRefused) {
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open in the
    // server would hang this test instead of giving 403.
    ASSERT_EQ(::mkfifo((root_ / "lib/pipe.jpg").c_str(), 0600), 0);
    struct Case {
        fs::path file;
        int status;
    } cases[] = {
        {root_ / "lib/sub/inner.jpg", 200},
        {root_ / "lib/link-in.jpg", 200},
        {root_ / "lib/图片 #1?.jpg", 200},
        {root_ / "home/pic.jpg", 200},
        {root_ / "lib/.hidden/a.jpg", 403},      // a dot folder inside a library folder
        {root_ / "home/.ssh/id_rsa", 403},       // denied even inside an allowed folder
        {root_ / "outside/a.jpg", 403},          // outside the scope
        {root_ / "lib/link-out.jpg", 403},       // a link leading out of the scope
        {root_ / "lib/dir-out/a.jpg", 403},      // a folder link leading out of the scope
        {root_ / "lib/sub", 403},                // not a file
        {root_ / "lib/pipe.jpg", 403},           // a FIFO without a writer: refused, not waited on
        {root_ / "lib/missing.jpg", 404},
        {root_ / "outside/missing.jpg", 403},    // outside: refused, whether it exists or not
        {root_ / "lib/loop", 500},
    };
    for (const auto& c : cases) {
        auto r = get(c.file);
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost") << c.file;
        if (c.status != 200) {
            // An error answer says nothing beyond its status, neither file content nor a path.
            EXPECT_TRUE(r.body.empty()) << c.file;
        }
    }
    // The link is served with the content of the file it leads to, which lies inside the scope.
    EXPECT_EQ(get(root_ / "lib/sub/inner.jpg").body, "inner");
    EXPECT_EQ(get(root_ / "lib/link-in.jpg").body, "inner");
}

TEST_F(AssetServerTest, BadRequestsAreRefused) {
    const std::string port = std::to_string(server_.port());
    const std::string good = target(root_ / "lib/sub/inner.jpg");
    // The slashes are encoded too, so the whole file path forms a single segment after the token.
    const std::string inner = encode_component((root_ / "lib/sub/inner.jpg").string());
    // Nearly every row is the "good" request with one thing changed, so its status can be put down
    // to that change. The "dot-dot" row names the very file that "good" gets, and is refused for
    // the way the path is written. Host has to be the numeric address with this server's port;
    // localhost is refused even though it leads to the same machine.
    struct Case {
        std::string name;
        std::string request;
        int status;
    } cases[] = {
        {"good", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 200},
        {"query ignored", "GET " + good + "?t=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 200},
        {"wrong token", "GET /0123456789abcdef0123456789abcdef/" + inner +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 403},
        {"no token", "GET /" + inner + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 403},
        {"wrong host", "GET " + good + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 403},
        {"wrong port", "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403},
        {"no host", "GET " + good + " HTTP/1.1\r\n\r\n", 403},
        {"dot-dot", "GET " + base_path_ + "/" +
                        encode_component((root_ / "lib/sub/../sub/inner.jpg").string()) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 403},
        {"relative", "GET " + base_path_ + "/lib%2Fa.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                         "\r\n\r\n", 403},
        {"bad escape", "GET " + good + "%zz HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 403},
        {"nul", "GET " + good + "%00 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 403},
        {"post", "POST " + good + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                     "\r\nContent-Length: 0\r\n\r\n", 405},
        {"garbage", "HELLO\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        // A new connection for each case keeps a server that hangs up after a bad request from
        // spoiling the next one.
        Client client(server_.port());
        client.send_raw(c.request);
        auto r = client.read_response();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost") << c.name;
        if (c.status >= 400) {
            EXPECT_TRUE(r.body.empty()) << c.name;
        }
    }
}

// The scope, token and Host are checked before any width is read or any image decoded.
TEST_F(AssetServerTest, ScaledRequestsAreCheckedFirst) {
    using namespace zelvora::testing;
    // A real 400 by 200 JPEG, so that a refusal cannot come from an image that fails to decode.
    const std::string photo = encode(halves(400, 200, kRed, kBlue, false), "jpeg");
    write_file(root_ / "outside/photo.jpg", photo);
    write_file(root_ / "lib/photo.jpg", photo);
    fs::create_symlink(root_ / "outside/photo.jpg", root_ / "lib/photo-out.jpg");
    const std::string port = std::to_string(server_.port());
    const std::string inside = encode_component((root_ / "lib/photo.jpg").string());
    // Some rows show the order of the checks. A width of abc on a file outside the scope gives
    // 403, while the same width on an allowed file gives 400, so the scope is looked at before the
    // width. A valid width on a missing file inside the scope gets as far as 404.
    struct Case {
        const char* name;
        // host holds just the port, as the address is put in front of it when the request is
        // built; "1" therefore makes a Host that does not match.
        std::string target, host;
        int status;
    } cases[] = {
        {"outside", target(root_ / "outside/photo.jpg") + "?w=100", port, 403},
        {"link out", target(root_ / "lib/photo-out.jpg") + "?w=100", port, 403},
        {"outside, bad width", target(root_ / "outside/photo.jpg") + "?w=abc", port, 403},
        {"wrong token", "/0123456789abcdef0123456789abcdef/" + inside + "?w=100", port, 403},
        {"wrong host", target(root_ / "lib/photo.jpg") + "?w=100", "1", 403},
        {"bad width", target(root_ / "lib/photo.jpg") + "?w=abc", port, 400},
        {"too wide", target(root_ / "lib/photo.jpg") + "?w=5000", port, 400},
        {"missing", target(root_ / "lib/missing.jpg") + "?w=100", port, 404},
    };
    for (const auto& c : cases) {
        Client client(server_.port());
        client.send_raw("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + c.host + "\r\n\r\n");
        auto r = client.read_response();
        EXPECT_EQ(r.status, c.status) << c.name;
        // No row here expects success, so the body must be empty without a condition.
        EXPECT_TRUE(r.body.empty()) << c.name;
        EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost") << c.name;
    }
}
