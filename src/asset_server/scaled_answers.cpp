// The hand-off of a tile's image: answered from the cache, or decoded on the decode pool while the
// loop serves its other connections, then answered when the decode is done.
#include "asset_server/decode_cost.h"
#include "asset_server/server_impl.h"
#include "platform/system.h"

namespace zelvora::asset_server {

// A tile's image at the width it is drawn: answered from the cache, or decoded on the decode
// pool while the loop serves its other connections (the connection answers when the image is
// done). False when the file itself is to be answered.
bool AssetServer::Impl::answer_scaled(Connection& c, const OpenedFile& opened, const std::string& mime,
                                      int width, bool is_head) {
    auto content = sniff_content(opened.head);
    const uint64_t length = static_cast<uint64_t>(opened.info.size);
    if (!content || !is_scalable_content(*content) || length > kMaxScaleFileBytes) return false;
    const platform::FileInfo& info = opened.info;
    const ScaleKey key{info.device, info.inode, length, info.modified_ns, info.changed_ns, width};
    if (auto cached = scale_cache.find(key)) return answer_cached(c, *cached, is_head);
    // What the decode will cost, from the header alone: a broken header is answered with the
    // file as it is (as a broken file is), and an image that would cost more than one decode may
    // is refused before it is read, since the file itself would make the page decode it at full
    // size: the tile shows that it failed to load.
    const auto cost = estimate_scale_cost(opened.file->get(), length, opened.head, *content, width);
    if (!cost) return false;
    if (cost->bytes > limits.decode_limit || cost->work > limits.decode_work_limit) {
        send(c, empty_answer(kRefusedStatus), is_head);
        return true;
    }
    return start_pending(c, opened, mime, is_head, cost->bytes, cost->work > kSlowDecodeWork,
                         [this, key, content = *content, width, cost = *cost](PendingScale& p) {
                             return decode_scaled(p.file->get(), key, content, width, cost, p.refused, p.abandoned);
                         });
}

bool AssetServer::Impl::answer_cached(Connection& c, const std::shared_ptr<const ScaledImage>& cached,
                                      bool is_head) {
    if (!cached) return false;
    send(c, scaled_answer(*cached), is_head);
    return true;
}

bool AssetServer::Impl::start_pending(Connection& c, const OpenedFile& opened, const std::string& mime,
                                      bool is_head, uint64_t bytes, bool slow, PendingWork work) {
    auto pending = std::make_shared<PendingScale>();
    pending->file = opened.file;
    pending->length = static_cast<uint64_t>(opened.info.size);
    pending->mime = mime;
    pending->is_head = is_head;
    auto job = [pending, work = std::move(work), waker = c.waker] {
        try {
            pending->image = work(*pending);
        } catch (...) {
            pending->image = nullptr;  // out of memory: the file as it is
        }
        pending->done.store(true, std::memory_order_release);
        waker->wake();
    };
    // The work waits in the pool however many wait before it: each connection has at most one
    // there, so the connection limit bounds them, and the loop goes on serving meanwhile.
    std::shared_ptr<const std::atomic<bool>> abandoned(pending, &pending->abandoned);
    if (!decoders->submit({std::move(job), bytes, std::move(abandoned), slow})) return false;
    c.pending = std::move(pending);
    return true;
}

// Reads the file, scales it and caches the result; null when the file is answered as it is.
// `refused` is set when the file read costs more than the `admitted` estimate in memory or work
// (it changed since its header was read). Once the request is `abandoned` the work stops where it is and nothing is
// cached: on a starved machine a decode takes seconds, longer than a fast scroll shows its tile,
// and those of tiles already gone held the decode threads while the tiles on screen waited.
std::shared_ptr<const ScaledImage> AssetServer::Impl::decode_scaled(int fd, const ScaleKey& key,
                                                                    SniffedContent content, int width,
                                                                    DecodeCost admitted, bool& refused,
                                                                    const std::atomic<bool>& abandoned) {
    if (limits.on_decode_start) limits.on_decode_start(width);
    auto gone = [&abandoned] { return abandoned.load(std::memory_order_acquire); };
    std::string bytes(key.size, '\0');
    // A file that shrank or cannot be read is answered, or fails, as it stands.
    auto got = platform::read_at(fd, bytes.data(), bytes.size(), 0);
    if (!got || *got < bytes.size() || gone()) return nullptr;
    // The bytes read are the ones decoded: their own header must fit what was admitted.
    const auto cost = estimate_scale_cost(fd, bytes.size(), bytes, content, width);
    if (!cost) return nullptr;
    if (cost->bytes > admitted.bytes || cost->work > admitted.work) {
        refused = true;
        return nullptr;
    }
    std::shared_ptr<const ScaledImage> image;
    if (auto out = scale_image(bytes, content, width, &abandoned))
        image = std::make_shared<const ScaledImage>(std::move(*out));
    if (gone()) return nullptr;  // cut short: not the file's answer
    scale_cache.put(key, image);
    return image;
}

bool AssetServer::Impl::answer_drawing_copy(Connection& c, const OpenedFile& opened, const std::string& mime,
                                            bool is_head) {
    const uint64_t length = static_cast<uint64_t>(opened.info.size);
    if (sniff_content(opened.head) != SniffedContent::Png || length > kMaxScaleFileBytes) return false;
    // Only the chunks before the image data are walked: the file is read whole only when they
    // hold more than an ordinary PNG does, or are too many to walk here (2,000 compressed texts
    // would cost the page more than 999 did), and it is then told from all its chunks.
    const auto chunks = read_png_chunks(opened.file->get(), length, opened.head);
    if (chunks && chunks->undrawn_bytes <= kMaxUndrawnPngBytes) return false;
    const platform::FileInfo& info = opened.info;
    const ScaleKey key{info.device, info.inode, length, info.modified_ns, info.changed_ns, 0};
    if (auto cached = scale_cache.find(key)) return answer_cached(c, *cached, is_head);
    // The file read whole and its copy, which is never longer.
    const DecodeCost cost{2 * length, 0};
    if (cost.bytes > limits.decode_limit) {
        send(c, empty_answer(kRefusedStatus), is_head);
        return true;
    }
    return start_pending(c, opened, mime, is_head, cost.bytes, false, [this, key](PendingScale& p) {
        return copy_drawing_chunks(p.file->get(), key, p.abandoned);
    });
}

// Reads the PNG and caches its copy without the chunks its drawing leaves out; null when the file
// is answered as it is (it shrank, or now that it is read whole it is no PNG, or those chunks
// come to no more than kMaxUndrawnPngBytes).
std::shared_ptr<const ScaledImage> AssetServer::Impl::copy_drawing_chunks(int fd, const ScaleKey& key,
                                                                          const std::atomic<bool>& abandoned) {
    if (limits.on_decode_start) limits.on_decode_start(key.width);
    auto gone = [&abandoned] { return abandoned.load(std::memory_order_acquire); };
    std::string bytes(key.size, '\0');
    auto got = platform::read_at(fd, bytes.data(), bytes.size(), 0);
    if (!got || *got < bytes.size() || gone()) return nullptr;
    std::shared_ptr<const ScaledImage> image;
    if (sniff_content(bytes) == SniffedContent::Png)
        if (auto kept = png_drawing_chunks(bytes); kept && bytes.size() - kept->size() > kMaxUndrawnPngBytes)
            image = std::make_shared<const ScaledImage>(ScaledImage{std::move(*kept), "image/png"});
    if (gone()) return nullptr;
    scale_cache.put(key, image);
    return image;
}

void AssetServer::Impl::finish_scaled(Connection& c) {
    auto done = std::move(c.pending);
    c.last_progress = Clock::now();
    if (done->image) return send(c, scaled_answer(*done->image), done->is_head);
    if (done->refused) return send(c, empty_answer(kRefusedStatus), done->is_head);
    send(c, file_answer(done->file, done->length, done->mime, std::nullopt), done->is_head);
}

}  // namespace zelvora::asset_server
