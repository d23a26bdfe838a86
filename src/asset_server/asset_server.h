// The asset protocol: a loopback HTTP/1.1 server that serves local files inside the asset scope.
//
// It listens on 127.0.0.1 on a port the system picks. Every asset URL is
//   http://127.0.0.1:PORT/TOKEN/<percent-encoded absolute path>
// with a random token made at start. A request must carry "Host: 127.0.0.1:PORT" and the token;
// both the requested path and the file actually opened (links resolved) must lie in the scope.
// Answers: 200 with the whole file (streamed from disk), 206 for one range (at most 1,024,000
// bytes, except an open range "bytes=N-", which runs to the end of the file) or several
// (multipart/byteranges), 416 for an unsatisfiable range, 403 with an empty body
// for a bad path, token or Host or a file outside the scope, 404 for a missing file, 500 for any
// other failure. Every answer carries "Access-Control-Allow-Origin" with the page origin. The
// one exception to the whole file: a PNG whose chunks before its image data hold more than
// kMaxUndrawnPngBytes that its drawing leaves out (image_scale.h) is answered, without a range,
// with its copy without them, made as a scaled image is (below) and refused in the same way.
//
// A query "?w=NNN" asks for an image scaled down to NNN pixels wide (image_scale.h): 200 with the
// scaled image, or the plain answer where the file is not scaled; 400 for a malformed or
// out-of-range width; 422 with an empty body for an image whose decode would take more memory
// than AssetServerLimits::decode_limit or more work than decode_work_limit (decode_cost.h: a JPEG
// of more scans than any encoder writes), which is refused before it is read. The scope and
// every other check come first. Images are decoded and scaled on a few threads of their own, so
// that a large one holds up no other answer: the newest request is decoded first, and one whose
// peer has closed its side of the connection before its decode starts is dropped with the
// connection (decode_pool.h).
//
// A request head must arrive whole within a deadline counted from its first byte. When the
// connection limit is reached, a new connection closes the connection that has waited longest
// for a request head, or, where every connection is answering, the answer whose reader has taken
// nothing for the longest, so that idle, trickling or unread connections cannot lock the page
// out. When the process runs out of descriptors, accepting pauses briefly and the open
// connections go on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asset_server/decode_cost.h"
#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::asset_server {

// What bounds the server's connections. The defaults are the program's; tests shorten them.
struct AssetServerLimits {
    int max_connections = 256;
    std::chrono::milliseconds head_deadline{30'000};   // from a request head's first byte
    std::chrono::milliseconds idle_timeout{60'000};    // no request begun
    std::chrono::milliseconds stall_timeout{300'000};  // an answer the reader does not take
    std::chrono::milliseconds accept_pause{100};       // after running out of descriptors
    int decode_threads = 4;                             // threads that scale tile images
    // Memory, estimated from the header (decode_cost.h), that one decode may take (beyond, the
    // request is refused) and that the decodes running at once may take together.
    uint64_t decode_limit = 256ull << 20;
    uint64_t decode_budget = 256ull << 20;
    // Work (decode_cost.h) beyond which a decode is refused.
    uint64_t decode_work_limit = kMaxDecodeWork;
    // Called with the width asked for as each decode starts: tests hold decodes there.
    std::function<void(int width)> on_decode_start;
};

class AssetServer {
public:
    AssetServer();
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Starts listening and serving. The scope must outlive the server.
    // Errors: "Failed to start asset server: <cause>".
    Status start(const shell::AssetScopeHandle& scope, std::string page_origin, int workers = 4,
                 AssetServerLimits limits = {});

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

}  // namespace zelvora::asset_server
