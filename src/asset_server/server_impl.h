// The inside of the asset server, shared by its files: the connections of a loop, the hand-off
// of a tile's image to the decode pool and back, and the server's state.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "asset_server/answer.h"
#include "asset_server/asset_access.h"
#include "asset_server/asset_server.h"
#include "asset_server/decode_cost.h"
#include "asset_server/decode_pool.h"
#include "asset_server/image_scale.h"
#include "http_request/http_request.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "shared/content_sniff.h"

namespace zelvora::asset_server {

using Clock = std::chrono::steady_clock;

// The answer to a tile whose image would cost more memory to decode than one decode may.
inline constexpr int kRefusedStatus = 422;

// Wakes a loop whose connection's image has been decoded. Shared with the decode jobs, so that a
// job that ends after its loop still has a descriptor to write to.
// Without a counter (the process out of descriptors), the loop still wakes at its tick.
struct LoopWaker {
    platform::FileDescriptor fd = platform::make_event_counter().value_or(platform::FileDescriptor());
    void wake() const { platform::wake_event(fd.get()); }
    void drain() const { platform::clear_events(fd.get()); }
};

// A tile's image being decoded for a connection (or a PNG's drawing copy being made), and what
// its answer needs once it is done.
struct PendingScale {
    std::shared_ptr<FileHandle> file;
    uint64_t length = 0;
    std::string mime;
    bool is_head = false;
    std::shared_ptr<const ScaledImage> image;  // null: the file is answered as it is
    bool refused = false;  // the image costs more to decode than it may: kRefusedStatus
    std::atomic<bool> done{false};
    std::atomic<bool> abandoned{false};  // the peer has gone: the decode stops, or never starts
};

struct Connection {
    platform::FileDescriptor fd;
    std::shared_ptr<LoopWaker> waker;  // of the loop that owns the connection
    std::shared_ptr<PendingScale> pending;  // the answer waits for a decode
    std::string in;
    uint64_t discard = 0;  // request body bytes still to skip
    std::deque<Piece> out;
    std::string chunk;  // file bytes read but not yet sent
    size_t chunk_pos = 0;
    bool close_after = false;
    bool dead = false;
    Clock::time_point last_progress = Clock::now();
    std::optional<Clock::time_point> head_started;  // the first byte of an unfinished head
    // Read by the loop that accepts at the connection limit, under the registry's lock:
    std::atomic<bool> answering{false};
    std::atomic<Clock::rep> waiting_since{Clock::now().time_since_epoch().count()};
    std::atomic<bool> sending{false};  // writing an answer (not waiting for its image)
    std::atomic<Clock::rep> sent_at{0};  // last_progress, while sending
    std::atomic<bool> released{false};  // no longer counted as open

    bool writing() const { return !out.empty() || chunk_pos < chunk.size(); }
    // Answering: writing, or waiting for its image before it can write.
    bool busy() const { return pending || writing(); }
};

struct AssetServer::Impl {
    const shell::AssetScopeHandle* scope = nullptr;
    std::string page_origin;
    std::string token;
    std::string host;  // "127.0.0.1:PORT"
    AssetServerLimits limits;
    platform::FileDescriptor listen_fd;
    platform::Pipe wake;  // written to by stop()
    std::atomic<bool> stopping{false};
    std::atomic<int> open_connections{0};
    std::vector<std::thread> loops;
    // Every loop's connections, so that the loop that accepts at the limit can close the one
    // that has waited longest for a request head, or else the answer whose reader has taken
    // nothing for the longest. A connection leaves it before its descriptor is closed.
    std::mutex registry_mutex;
    std::unordered_set<Connection*> registry;
    ScaleCache scale_cache;
    std::unique_ptr<DecodePool> decoders;

    void run_loop();
    // False when the process is out of descriptors: accepting must pause.
    bool accept_all(std::vector<std::unique_ptr<Connection>>& conns,
                    const std::shared_ptr<LoopWaker>& waker);
    bool evict_longest_waiting();
    void release(Connection& c);
    void on_readable(Connection& c);
    void parse_requests(Connection& c);
    void respond(Connection& c, const http_request::RequestHead& req);
    void flush(Connection& c);
    bool answer_scaled(Connection& c, const OpenedFile& opened, const std::string& mime, int width,
                       bool is_head);
    // A cached answer: false when it is the file itself.
    bool answer_cached(Connection& c, const std::shared_ptr<const ScaledImage>& cached, bool is_head);
    // Puts `work` for the connection on the decode pool, costing `bytes` (`slow`: of the share of
    // threads slow decodes may take); the connection answers with its image once it is done.
    // False when the pool takes no more work and the file itself is to be answered.
    using PendingWork = std::function<std::shared_ptr<const ScaledImage>(PendingScale&)>;
    bool start_pending(Connection& c, const OpenedFile& opened, const std::string& mime, bool is_head,
                       uint64_t bytes, bool slow, PendingWork work);
    std::shared_ptr<const ScaledImage> decode_scaled(int fd, const ScaleKey& key, SniffedContent content,
                                                     int width, DecodeCost admitted, bool& refused,
                                                     const std::atomic<bool>& abandoned);
    // A plain answer (no range, no width) of a PNG with more than kMaxUndrawnPngBytes of chunks
    // its drawing leaves out: its copy without them, made on the decode pool. False when the
    // file itself is to be answered.
    bool answer_drawing_copy(Connection& c, const OpenedFile& opened, const std::string& mime, bool is_head);
    std::shared_ptr<const ScaledImage> copy_drawing_chunks(int fd, const ScaleKey& key,
                                                           const std::atomic<bool>& abandoned);
    void finish_scaled(Connection& c);

    void send(Connection& c, Answer answer, bool is_head = false) const {
        c.out.push_back({answer_head(answer.status, page_origin, answer.headers, c.close_after)});
        if (!is_head)
            for (auto& p : answer.body) c.out.push_back(std::move(p));
    }

    void answer_empty(Connection& c, int status) const { send(c, empty_answer(status)); }
};

}  // namespace zelvora::asset_server
