// The asset server's test fixture: a server over a scope of library folders full of the files a
// library holds (a large video, odd names, links in and out, a loop, a denied folder), and a plain
// blocking HTTP client to ask it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shared/text.h"
#include "shell_core/scope_patterns.h"
#include "asset_server/asset_server.h"
#include "support/temp_dir.h"

namespace zelvora::testing {

namespace fs = std::filesystem;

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
inline std::string encode_component(const std::string& text) {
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

inline std::string pattern_bytes(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return data;
}

inline void write_file(const fs::path& path, const std::string& content) {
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
            shell::AssetScopeConfig{{"$APPDATA/**"}, {"$HOME/.ssh/**"}}, folders);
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
    static std::string request_to(const asset_server::AssetServer& server, const fs::path& file) {
        return "GET " + server.base_url().substr(server.origin().size()) + "/" +
               encode_component(file.string()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(server.port()) + "\r\n\r\n";
    }

    ::zelvora::testing::TempDir tmp_{"asset-server"};
    const fs::path root_ = tmp_;
    std::string big_;
    std::unique_ptr<shell_core::AssetScope> scope_;
    asset_server::AssetServer server_;
    std::string base_path_;
};

// A GET of `file` (with `query`) from `server`, whose URLs begin with `base`.
inline std::string get_from(const asset_server::AssetServer& server, const std::string& base,
                            const fs::path& file, const std::string& query = {}) {
    return "GET " + base + "/" + encode_component(file.string()) + query + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(server.port()) + "\r\n\r\n";
}

}  // namespace zelvora::testing
