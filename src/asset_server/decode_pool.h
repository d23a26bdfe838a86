// A few threads that decode and scale tile images, so that the server's loops go on answering
// their other connections while a large image is decoded.
//
// Jobs wait in the pool, never in a loop: a loop hands every decode over at once. A free thread
// takes the newest job waiting, since the newest request is the tile most likely still on screen
// (a fast scroll leaves a trail of requests for tiles already gone), unless a job has waited
// `max_wait` or longer: then the oldest such job goes first. Newest first alone let a page's
// steady stream of new requests keep its first ones waiting: on a starved machine, tiles asked
// for at the end of a scroll waited 12 to 14 s while those asked for after them took 1 to 5 s.
// A free thread also drops, unstarted, every job whose owner has marked it abandoned. Each job
// carries an estimate of the memory its decode takes at its peak; a job starts only while the
// estimates of the jobs running, with its own, stay within the pool's budget (a job alone may
// always start, so that none waits forever for a budget it can never fit). A job marked slow (a
// decode of seconds) starts only while fewer than half the threads run slow ones, so that a few
// costly images keep no thread from the screen's ordinary photos.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvora::asset_server {

struct DecodeJob {
    std::function<void()> run;
    uint64_t cost = 0;  // bytes the decode holds at its peak, estimated
    // Set by the job's owner once nobody waits for the result: the job is then dropped if it has
    // not started. May be null.
    std::shared_ptr<const std::atomic<bool>> abandoned;
    bool slow = false;  // takes at most half the threads (at least one) with the other slow jobs
    std::chrono::steady_clock::time_point queued{};  // set by submit
};

// How long a job may wait before it goes ahead of newer ones.
inline constexpr std::chrono::milliseconds kMaxDecodeWait{1000};

class DecodePool {
public:
    // `threads` threads (at least one); the jobs running at once cost at most `budget` bytes.
    DecodePool(int threads, uint64_t budget, std::chrono::milliseconds max_wait = kMaxDecodeWait);
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // Queues a job; false, and the job is not kept, once the pool is stopping.
    bool submit(DecodeJob job);

    // Drops the jobs still queued (they never run) and waits for the running ones. Idempotent.
    void stop();

    // The estimates of the jobs running now, and the jobs waiting (abandoned ones included until
    // a thread drops them).
    uint64_t running_cost() const;
    size_t waiting() const;

private:
    void run();
    // The oldest job that has waited max_wait_ and fits the budget, else the newest that fits,
    // taken out of the queue, with the abandoned jobs moved to `dropped`; false when none may
    // start now. Under the lock.
    bool take(DecodeJob& job, std::vector<DecodeJob>& dropped);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<DecodeJob> queue_;  // oldest first
    uint64_t budget_;
    std::chrono::milliseconds max_wait_;
    uint64_t running_cost_ = 0;
    size_t running_ = 0;
    size_t running_slow_ = 0;
    size_t max_slow_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zelvora::asset_server
