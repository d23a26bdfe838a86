#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "shared/text.h"
#include "shell_core/scope_patterns.h"
#include "asset_server/asset_server.h"
#include "asset_server/content_type.h"
#include "http_request/http_request.h"
#include "asset_server/image_scale.h"
#include "unit/asset_server/image_fixtures.h"
#include "support/temp_dir.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::asset_server;
namespace fs = std::filesystem;

namespace {

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool has(const std::string& name) const { return headers.contains(name); }
    std::string get(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A plain blocking client: one connection, any number of requests on it.
class Client {
public:
    // A `receive_buffer` of some bytes makes a reader that takes nothing stall the answer soon.
    explicit Client(uint16_t port, int timeout_seconds = 5, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeout_seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }

    void send_raw(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    // Reads one response; `head_only` for an answer to HEAD.
    HttpResponse read_response(bool head_only = false) {
        HttpResponse r;
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return r;
        std::string head = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        size_t line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        r.status = std::stoi(status_line.substr(9, 3));
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            size_t colon = line.find(':');
            r.headers[ascii_lower(line.substr(0, colon))] = line.substr(colon + 2);
            pos = next + 2;
        }
        if (head_only) return r;
        size_t length = r.has("content-length") ? std::stoull(r.get("content-length")) : 0;
        while (buf_.size() < length)
            if (!fill()) break;
        r.body = buf_.substr(0, length);
        buf_.erase(0, std::min(length, buf_.size()));
        return r;
    }

    // Closes the sending side: the server sees the peer close.
    void close_write() { ::shutdown(fd_, SHUT_WR); }
    // True when the server has closed the connection (nothing more to read).
    bool closed_by_server() { return !fill() && buf_.empty(); }
    // True when something (an answer or the end) has come and not been read, without waiting.
    bool readable_now() {
        pollfd p{fd_, POLLIN, 0};
        return !buf_.empty() || ::poll(&p, 1, 0) > 0;
    }
    // True when the server has closed (or reset) the connection, reading what it sent first.
    bool closed_by_server_after_reading() {
        char tmp[65536];
        while (true) {
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;  // the timeout: still open
        }
    }
    // True when the server has closed the connection by now, without waiting.
    bool closed_now() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char tmp[256];
        return ::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT) == 0;
    }

private:
    bool fill() {
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

// What the page's convertFileSrc does to a path (encodeURIComponent).
std::string encode_component(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) !=
                                   std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string pattern_bytes(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return data;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class AssetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        big_ = pattern_bytes(5'000'000);
        write_file(root_ / "lib/video.mp4", big_);
        write_file(root_ / "lib/photo.bin", "\xff\xd8\xff\xe0 jpeg-ish");
        write_file(root_ / "lib/notes.webm", "no magic here");
        write_file(root_ / "lib/empty.jpg", "");
        write_file(root_ / "lib/图片 #1?.jpg", "unicode");
        write_file(root_ / "lib/.hidden/a.jpg", "hidden");
        write_file(root_ / "lib/sub/inner.jpg", "inner");
        write_file(root_ / "home/.ssh/id_rsa", "secret");
        write_file(root_ / "home/pic.jpg", "home pic");
        write_file(root_ / "outside/a.jpg", "outside");
        fs::create_symlink(root_ / "outside/a.jpg", root_ / "lib/link-out.jpg");
        fs::create_symlink(root_ / "lib/sub/inner.jpg", root_ / "lib/link-in.jpg");
        fs::create_symlink(root_ / "outside", root_ / "lib/dir-out");
        fs::create_symlink(root_ / "lib/loop", root_ / "lib/loop");
        shell_core::ScopeFolders folders{(root_ / "appdata").string(), (root_ / "local").string(),
                             (root_ / "home").string()};
        scope_ = std::make_unique<shell_core::AssetScope>(
            AssetScopeConfig{{"$APPDATA/**"}, {"$HOME/.ssh/**"}}, folders);
        ASSERT_TRUE(scope_->allow_directory((root_ / "lib").string(), true));
        ASSERT_TRUE(scope_->allow_directory((root_ / "home").string(), true));
        ASSERT_TRUE(server_.start(*scope_, "app://localhost"));
        base_path_ = server_.base_url().substr(server_.origin().size());
    }
    void TearDown() override {
        server_.stop();
    }

    std::string target(const fs::path& file) const {
        return base_path_ + "/" + encode_component(file.string());
    }
    std::string request_text(const std::string& target, const std::string& extra = {},
                             const std::string& method = "GET") const {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(server_.port()) + "\r\n" + extra + "\r\n";
    }
    HttpResponse get(const fs::path& file, const std::string& extra = {}) {
        Client c(server_.port());
        c.send_raw(request_text(target(file), extra));
        return c.read_response();
    }
    // A GET of the file from another server over the same scope.
    static std::string request_to(const AssetServer& server, const fs::path& file) {
        return "GET " + server.base_url().substr(server.origin().size()) + "/" +
               encode_component(file.string()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(server.port()) + "\r\n\r\n";
    }

    ::zelvora::testing::TempDir tmp_{"asset-server"};
    const fs::path root_ = tmp_;
    std::string big_;
    std::unique_ptr<shell_core::AssetScope> scope_;
    AssetServer server_;
    std::string base_path_;
};

}  // namespace

TEST_F(AssetServerTest, AddressesAndOrigin) {
    EXPECT_EQ(server_.origin(), "http://127.0.0.1:" + std::to_string(server_.port()));
    ASSERT_EQ(base_path_.size(), 33u);  // "/" + 32 hex digits
    AssetServer other;
    ASSERT_TRUE(other.start(*scope_, "app://localhost"));
    EXPECT_NE(other.base_url().substr(other.origin().size()), base_path_);
    EXPECT_NE(other.port(), server_.port());
}

// A media player takes the end of a 206 answer for the end of the stream: an open range is
// answered to the end of the file.
TEST_F(AssetServerTest, OpenRangeFromZeroRunsToTheEnd) {
    auto r = get(root_ / "lib/video.mp4", "Range: bytes=0-\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.get("content-range"), "bytes 0-4999999/5000000");
    EXPECT_EQ(r.get("content-length"), "5000000");
    EXPECT_EQ(r.get("accept-ranges"), "bytes");
    EXPECT_NE(ascii_lower(r.get("access-control-expose-headers")).find("content-range"),
              std::string::npos);
    EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost");
    EXPECT_EQ(r.get("content-type"), "video/mp4");
    ASSERT_EQ(r.body.size(), 5'000'000u);
    EXPECT_EQ(r.body, big_);
}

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
    auto r = get(root_ / "lib/empty.jpg", "Range: bytes=0-\r\n");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.get("content-range"), "bytes */0");
}

TEST_F(AssetServerTest, InvalidRangeHeaderGetsTheWholeFile) {
    for (const char* range : {"bytes=abc", "items=0-1", "bytes=10-5", "bytes=1-2-3"}) {
        auto r = get(root_ / "lib/photo.bin", std::string("Range: ") + range + "\r\n");
        EXPECT_EQ(r.status, 200) << range;
        EXPECT_EQ(r.body, "\xff\xd8\xff\xe0 jpeg-ish") << range;
    }
}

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
    EXPECT_EQ(r.get("content-length"), std::to_string(expected.size()));
}

TEST_F(AssetServerTest, OverlappingRangesAreSentOnce) {
    // Thousands of "0-" once asked for gigabytes of a 5 MB file.
    std::string many = "bytes=0-";
    for (int i = 0; i < 2600; ++i) many += ",0-";
    Client c(server_.port());
    c.send_raw(request_text(target(root_ / "lib/video.mp4"), "Range: " + many + "\r\n", "HEAD"));
    auto head = c.read_response(true);
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.get("content-length"), "1024000");
    EXPECT_EQ(head.get("content-range"), "bytes 0-1023999/5000000");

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
    EXPECT_TRUE(r.body == big_);
    auto empty = get(root_ / "lib/empty.jpg");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.get("content-length"), "0");
}

TEST_F(AssetServerTest, MimeFromContentThenExtension) {
    EXPECT_EQ(get(root_ / "lib/photo.bin").get("content-type"), "image/jpeg");
    EXPECT_EQ(get(root_ / "lib/notes.webm").get("content-type"), "video/webm");
    EXPECT_EQ(asset_mime_type("/x.mov", std::string("\0\0\0\x14" "ftypqt  ", 12)), "video/quicktime");
    EXPECT_EQ(asset_mime_type("/x", std::string("\x1a\x45\xdf\xa3....webm", 12)), "video/webm");
    EXPECT_EQ(asset_mime_type("/x.jpg", "RIFF\0\0\0\0WEBPVP8 "), "image/jpeg");
    EXPECT_EQ(asset_mime_type("/x.JPG", "plain"), "image/jpeg");
    EXPECT_EQ(asset_mime_type("/x", "plain"), "application/octet-stream");
    // An icon's bytes count only under an icon's name; text beginning "BM" is no bitmap.
    const std::string icon("\0\0\1\0\1\0\x20\x20", 8);
    EXPECT_EQ(asset_mime_type("/x.ICO", icon), "image/x-icon");
    EXPECT_EQ(asset_mime_type("/x.txt", icon), "text/plain");
    EXPECT_EQ(asset_mime_type("/notes.txt", "BMW service notes, 2024 ..."), "text/plain");
}

TEST_F(AssetServerTest, PathsServedAndRefused) {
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
            EXPECT_TRUE(r.body.empty()) << c.file;
        }
    }
    EXPECT_EQ(get(root_ / "lib/sub/inner.jpg").body, "inner");
    EXPECT_EQ(get(root_ / "lib/link-in.jpg").body, "inner");
}

TEST_F(AssetServerTest, BadRequestsAreRefused) {
    const std::string port = std::to_string(server_.port());
    const std::string good = target(root_ / "lib/sub/inner.jpg");
    const std::string inner = encode_component((root_ / "lib/sub/inner.jpg").string());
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

// The scope, token and Host are checked before any width is read or any image decoded.
TEST_F(AssetServerTest, ScaledRequestsAreCheckedFirst) {
    using namespace zelvora::testing;
    const std::string photo = encode(halves(400, 200, kRed, kBlue, false), "jpeg");
    write_file(root_ / "outside/photo.jpg", photo);
    write_file(root_ / "lib/photo.jpg", photo);
    fs::create_symlink(root_ / "outside/photo.jpg", root_ / "lib/photo-out.jpg");
    const std::string port = std::to_string(server_.port());
    const std::string inside = encode_component((root_ / "lib/photo.jpg").string());
    struct Case {
        const char* name;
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
        EXPECT_TRUE(r.body.empty()) << c.name;
        EXPECT_EQ(r.get("access-control-allow-origin"), "app://localhost") << c.name;
    }
}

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

// A GET of `file` (with `query`) from `server`, whose URLs begin with `base`.
std::string get_from(const AssetServer& server, const std::string& base, const fs::path& file,
                     const std::string& query = {}) {
    return "GET " + base + "/" + encode_component(file.string()) + query + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(server.port()) + "\r\n\r\n";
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
