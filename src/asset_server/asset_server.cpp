#include "asset_server/asset_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "asset_server/content_type.h"
#include "asset_server/random_hex.h"
#include "asset_server/server_impl.h"
#include "platform/system.h"
#include "shared/text.h"

namespace zelvora::asset_server {

namespace {

constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kFlushBudget = 1024 * 1024;

}  // namespace

void AssetServer::Impl::run_loop() {
    std::vector<std::unique_ptr<Connection>> conns;
    std::vector<pollfd> fds;
    auto waker = std::make_shared<LoopWaker>();
    Clock::time_point accept_paused_until{};
    const int tick_ms = static_cast<int>(std::clamp<int64_t>(limits.head_deadline.count(), 10, 1000));
    while (!stopping.load()) {
        auto before_poll = Clock::now();
        const bool accepting = before_poll >= accept_paused_until;
        int timeout = tick_ms;
        if (!accepting) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(accept_paused_until - before_poll);
            timeout = static_cast<int>(std::min<int64_t>(timeout, left.count()));
        }
        fds.clear();
        fds.push_back({wake.read_end.get(), POLLIN, 0});
        fds.push_back({accepting ? listen_fd.get() : -1, POLLIN, 0});
        fds.push_back({waker->fd.get(), POLLIN, 0});
        // A connection waiting for its image reads nothing more until it has answered; it is
        // polled only for its peer closing, which abandons the decode.
        for (auto& c : conns) {
            const short events = c->pending ? POLLRDHUP : c->writing() ? POLLOUT : POLLIN;
            fds.push_back({c->fd.get(), events, 0});
        }
        const auto polled = platform::poll_descriptors(fds, timeout);
        if (stopping.load()) break;
        if (!polled && polled.error().code != EINTR) break;
        const int n = polled.value_or(-1);
        if (n > 0 && (fds[2].revents & POLLIN)) waker->drain();
        auto now = Clock::now();
        for (size_t i = 0; i < conns.size(); ++i) {
            Connection& c = *conns[i];
            short ev = fds[i + 3].revents;
            if (ev & POLLNVAL || c.released.load()) {
                c.dead = true;
            } else if (c.pending) {
                if (c.pending->done.load(std::memory_order_acquire)) {
                    finish_scaled(c);
                    flush(c);
                    parse_requests(c);
                } else if (ev & (POLLRDHUP | POLLHUP | POLLERR)) {
                    // A peer that closes while it waits has given up on the answer (a page
                    // cancels a load by closing its connection): a decode not begun is dropped
                    // (release).
                    c.dead = true;
                }
            } else if (c.writing()) {
                if (ev & (POLLOUT | POLLERR | POLLHUP)) {
                    flush(c);
                    parse_requests(c);  // a pipelined request may already be waiting
                }
            } else if (ev & (POLLIN | POLLERR | POLLHUP)) {
                on_readable(c);
            }
            if (c.dead) continue;
            const bool answering = c.busy();
            if (c.answering.exchange(answering) && !answering)
                c.waiting_since = now.time_since_epoch().count();
            const bool sending = !c.pending && c.writing();
            if (sending) c.sent_at = c.last_progress.time_since_epoch().count();
            c.sending = sending;
            if (answering || c.in.empty() || c.discard > 0) c.head_started.reset();
            else if (!c.head_started) c.head_started = now;
            if (answering) {
                if (now - c.last_progress > limits.stall_timeout) c.dead = true;
            } else if (c.head_started) {
                // However slowly its bytes come, a head has one deadline.
                if (now - *c.head_started > limits.head_deadline) c.dead = true;
            } else if (now - c.last_progress > limits.idle_timeout) {
                c.dead = true;
            }
        }
        std::erase_if(conns, [&](const auto& c) {
            if (!c->dead) return false;
            release(*c);
            return true;
        });
        if (n > 0 && (fds[1].revents & POLLIN) && !accept_all(conns, waker))
            accept_paused_until = Clock::now() + limits.accept_pause;
    }
    for (auto& c : conns) release(*c);
}

bool AssetServer::Impl::accept_all(std::vector<std::unique_ptr<Connection>>& conns,
                                   const std::shared_ptr<LoopWaker>& waker) {
    while (true) {
        auto accepted = platform::accept_connection(listen_fd.get());
        if (!accepted) {
            const int code = accepted.error().code;
            // Out of descriptors or memory: the connection stays queued, and the listening
            // socket stays readable, so polling it again at once would only spin.
            if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) return false;
            return true;  // EAGAIN: another loop took it, or nothing left
        }
        // Refused: closed as it goes.
        if (open_connections.load() >= limits.max_connections && !evict_longest_waiting()) continue;
        auto c = std::make_unique<Connection>();
        c->fd = std::move(*accepted);
        c->waker = waker;
        {
            std::lock_guard lock(registry_mutex);
            registry.insert(c.get());
            ++open_connections;
        }
        conns.push_back(std::move(c));
        // One at a time: every loop polls the listening socket, so a burst of connections is
        // shared among the loops rather than taken by the first to wake.
        return true;
    }
}

bool AssetServer::Impl::evict_longest_waiting() {
    std::lock_guard lock(registry_mutex);
    Connection* oldest = nullptr;
    for (Connection* c : registry) {
        if (c->answering.load() || c->released.load()) continue;
        if (!oldest || c->waiting_since.load() < oldest->waiting_since.load()) oldest = c;
    }
    // Every place answering: the answer whose reader has taken nothing for the longest gives
    // way (readers that never read held every place for the 300 s of the stall timeout). An
    // answer waiting for its image does not: the decodes are bounded by the connections.
    if (!oldest) {
        for (Connection* c : registry) {
            if (!c->sending.load() || c->released.load()) continue;
            if (!oldest || c->sent_at.load() < oldest->sent_at.load()) oldest = c;
        }
    }
    if (!oldest) return false;
    // Its own loop sees the connection end and closes the descriptor; until then it stays open,
    // as the connection is still registered.
    oldest->released = true;
    --open_connections;
    platform::shut_down(oldest->fd.get(), platform::Shutdown::Both);
    return true;
}

void AssetServer::Impl::release(Connection& c) {
    // However the connection ends (its peer gone, a stall, the server stopping), a decode still
    // waiting for it is no longer wanted.
    if (c.pending) c.pending->abandoned.store(true, std::memory_order_release);
    std::lock_guard lock(registry_mutex);
    registry.erase(&c);
    if (!c.released.exchange(true)) --open_connections;
}

void AssetServer::Impl::on_readable(Connection& c) {
    char buf[16 * 1024];
    const auto got = platform::receive(c.fd.get(), buf, sizeof buf);
    if (!got) {
        const int code = got.error().code;
        if (code != EAGAIN && code != EWOULDBLOCK && code != EINTR) c.dead = true;
        return;
    }
    if (*got == 0) {
        c.dead = true;
        return;
    }
    c.last_progress = Clock::now();
    c.in.append(buf, *got);
    parse_requests(c);
}

void AssetServer::Impl::parse_requests(Connection& c) {
    while (!c.busy() && !c.dead) {
        if (c.discard > 0) {
            size_t drop = static_cast<size_t>(std::min<uint64_t>(c.discard, c.in.size()));
            c.in.erase(0, drop);
            c.discard -= drop;
            if (c.discard > 0) return;
        }
        if (c.close_after) {
            c.dead = true;
            return;
        }
        size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.in.size() > kMaxHeaderBytes) {
                c.close_after = true;
                answer_empty(c, 431);
                flush(c);
            }
            return;
        }
        if (end > kMaxHeaderBytes) {
            c.close_after = true;
            answer_empty(c, 431);
            flush(c);
            return;
        }
        auto req = http_request::parse_request_head(std::string_view(c.in.data(), end));
        c.in.erase(0, end + 4);
        if (!req) {
            c.close_after = true;
            answer_empty(c, 400);
            flush(c);
            return;
        }
        c.discard = req->body_length;
        std::string connection;
        if (auto it = req->headers.find("connection"); it != req->headers.end())
            connection = ascii_lower(it->second);
        if (req->version == "HTTP/1.0" || connection.find("close") != std::string::npos)
            c.close_after = true;
        respond(c, *req);
        flush(c);
    }
}

void AssetServer::Impl::respond(Connection& c, const http_request::RequestHead& req) {
    const bool is_head = req.method == "HEAD";
    auto target = check_request(req, host, token, *scope);
    if (!target) return send(c, std::move(target.error()));
    auto opened = open_in_scope(target->path, *scope);
    if (!opened) return send(c, std::move(opened.error()));
    const uint64_t length = static_cast<uint64_t>(opened->info.size);
    const std::string mime = asset_mime_type(target->path, opened->head);

    // A tile's image at the width it is drawn, or a PNG without the texts the page's engine
    // would keep; a range is always of the file itself.
    auto range = req.headers.find("range");
    if (range == req.headers.end()) {
        if (target->scale.kind == ScaleWidth::Kind::Width &&
            answer_scaled(c, *opened, mime, target->scale.width, is_head))
            return;
        if (target->scale.kind == ScaleWidth::Kind::None && answer_drawing_copy(c, *opened, mime, is_head))
            return;
    }
    std::optional<std::string_view> range_value;
    if (range != req.headers.end()) range_value = range->second;
    send(c, file_answer(opened->file, length, mime, range_value), is_head);
}

void AssetServer::Impl::flush(Connection& c) {
    // A fast reader of a large file must not keep the other connections of this loop waiting:
    // after a share of bytes the loop polls again.
    size_t budget = kFlushBudget;
    while (!c.dead) {
        if (c.chunk_pos >= c.chunk.size()) {
            c.chunk.clear();
            c.chunk_pos = 0;
            if (c.out.empty()) break;
            if (budget == 0) return;
            Piece& p = c.out.front();
            if (!p.file) {
                c.chunk = std::move(p.text);
                c.out.pop_front();
            } else {
                size_t want = static_cast<size_t>(std::min<uint64_t>(p.length, kChunk));
                c.chunk.resize(want);
                auto got = platform::read_at(p.file->get(), c.chunk.data(), want, p.offset);
                if (!got || *got == 0) {
                    // The file shrank or cannot be read: the promised length cannot be kept.
                    c.dead = true;
                    return;
                }
                c.chunk.resize(*got);
                p.offset += *got;
                p.length -= *got;
                if (p.length == 0) c.out.pop_front();
            }
            continue;
        }
        const auto sent = platform::send_now(c.fd.get(), std::string_view(c.chunk).substr(c.chunk_pos));
        if (!sent) {
            const int code = sent.error().code;
            if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) return;
            c.dead = true;
            return;
        }
        c.chunk_pos += *sent;
        budget -= std::min(budget, *sent);
        c.last_progress = Clock::now();
    }
    if (!c.dead && !c.busy() && c.close_after) {
        platform::shut_down(c.fd.get(), platform::Shutdown::Sending);
        c.dead = true;
    }
}

AssetServer::AssetServer() = default;

AssetServer::~AssetServer() { stop(); }

Status AssetServer::start(const shell::AssetScopeHandle& scope, std::string page_origin, int workers,
                          AssetServerLimits limits) {
    if (impl_) return fail("Failed to start asset server: already running");
    auto impl = std::make_unique<Impl>();
    impl->scope = &scope;
    impl->page_origin = std::move(page_origin);
    impl->limits = limits;
    impl->decoders = std::make_unique<DecodePool>(limits.decode_threads, limits.decode_budget);
    auto token = random_hex(16);
    if (!token) return fail("Failed to start asset server: " + token.error());
    impl->token = *token;
    auto listener = platform::listen_on_loopback(128);
    if (!listener) return fail("Failed to start asset server: " + listener.error());
    impl->listen_fd = std::move(listener->socket);
    auto wake = platform::make_pipe();
    if (!wake) return fail("Failed to start asset server: pipe: " + wake.error().message);
    impl->wake = std::move(*wake);
    const uint16_t port = listener->port;
    impl->host = "127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < std::max(1, workers); ++i)
        impl->loops.emplace_back([p = impl.get()] { p->run_loop(); });
    port_ = port;
    token_ = impl->token;
    impl_ = std::move(impl);
    return {};
}

std::string AssetServer::origin() const {
    return impl_ ? "http://127.0.0.1:" + std::to_string(port_) : std::string();
}

std::string AssetServer::base_url() const { return impl_ ? origin() + "/" + token_ : std::string(); }

void AssetServer::stop() {
    if (!impl_) return;
    impl_->stopping = true;
    (void)platform::write_all(impl_->wake.write_end.get(), "\x01");
    for (auto& t : impl_->loops)
        if (t.joinable()) t.join();
    // After the loops, so that none of them hands a decode to a stopped pool; the decodes still
    // running end, and those still queued are dropped.
    impl_->decoders->stop();
    impl_.reset();
    port_ = 0;
    token_.clear();
}

}  // namespace zelvora::asset_server
