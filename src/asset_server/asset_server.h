// The asset protocol: a loopback HTTP/1.1 server that serves local files inside the asset scope.
//
// It listens on 127.0.0.1 on a port the system picks. Every asset URL is
//   http://127.0.0.1:PORT/TOKEN/<percent-encoded absolute path>
// with a random token made at start. A request must carry "Host: 127.0.0.1:PORT" and the token;
// both the requested path and the file actually opened (links resolved) must lie in the scope.
// Answers: 200 with the whole file (streamed from disk), 206 for one range (at most 1,024,000
// bytes) or several (multipart/byteranges), 416 for an unsatisfiable range, 403 with an empty body
// for a bad path, token or Host or a file outside the scope, 404 for a missing file, 500 for any
// other failure. Every answer carries "Access-Control-Allow-Origin" with the page origin.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::shell {

inline constexpr uint64_t kMaxRangeAnswer = 1'024'000;

// One requested byte range, already resolved against a file length: first..last inclusive.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
    enum class Kind { None, Satisfiable, Unsatisfiable } kind = Kind::None;
    std::vector<ByteRange> ranges;  // for Satisfiable: in request order, each capped
};

// Reads a "Range" header value against a file length. A header that is not a valid "bytes="
// range set is ignored (Kind::None); each range is capped at `cap` bytes from its start.
RangeRequest parse_range_header(std::string_view value, uint64_t length,
                                uint64_t cap = kMaxRangeAnswer);

// The MIME type of a local file from its first bytes, else from its extension.
std::string asset_mime_type(std::string_view path, std::string_view head);

class AssetServer {
public:
    AssetServer();
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Starts listening and serving. The scope must outlive the server.
    // Errors: "Failed to start asset server: <cause>".
    Status start(const AssetScopeHandle& scope, std::string page_origin, int workers = 4);

    // "http://127.0.0.1:PORT"; empty before start.
    std::string origin() const;
    // origin() + "/" + token: the base of every asset URL.
    std::string base_url() const;
    uint16_t port() const { return port_; }

    // Stops serving, closes every connection and joins the worker threads. Idempotent.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    std::string token_;
};

}  // namespace zelvora::shell
