// A few threads that decode and scale tile images, so that the server's loops go on answering
// their other connections while a large image is decoded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvora::asset_server {

class DecodePool {
public:
    // `threads` threads (at least one), at most `max_queued` jobs waiting for one of them.
    DecodePool(int threads, size_t max_queued);
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // Queues a job; false, and the job is not kept, when the queue is full or the pool stopping.
    bool try_submit(std::function<void()> job);

    // Drops the jobs still queued (they never run) and waits for the running ones. Idempotent.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    size_t max_queued_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zelvora::asset_server
