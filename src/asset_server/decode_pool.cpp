#include "asset_server/decode_pool.h"

#include <algorithm>
#include <mutex>

#include "platform/memory.h"

namespace zelvora::asset_server {

namespace {

// Buffers of this size and more (a decoded image at its reduced size, the file's bytes, a
// progressive JPEG's coefficients) are mapped on their own and given back when freed. Left to
// itself, the allocator raises this threshold to the largest block freed so far (up to 32 MB),
// after which such buffers come from each decode thread's arena, which keeps its high-water
// mark: four arenas of 30 to 56 MB stayed resident after a scroll through camera photos.
constexpr size_t kMapThreshold = 1 << 20;

}  // namespace

DecodePool::DecodePool(int threads, uint64_t budget, std::chrono::milliseconds max_wait)
    : budget_(budget), max_wait_(max_wait), max_slow_(size_t(std::max(1, threads / 2))) {
    static std::once_flag tuned;
    std::call_once(tuned, [] { platform::map_large_blocks_from(kMapThreshold); });
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { run(); });
}

DecodePool::~DecodePool() { stop(); }

bool DecodePool::submit(DecodeJob job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        job.queued = std::chrono::steady_clock::now();
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void DecodePool::stop() {
    std::deque<DecodeJob> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    // The dropped jobs' captures are released here, outside the lock.
}

uint64_t DecodePool::running_cost() const {
    std::lock_guard lock(mutex_);
    return running_cost_;
}

size_t DecodePool::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool DecodePool::take(DecodeJob& job, std::vector<DecodeJob>& dropped) {
    for (size_t i = queue_.size(); i-- > 0;) {
        DecodeJob& candidate = queue_[i];
        if (candidate.abandoned && candidate.abandoned->load(std::memory_order_acquire)) {
            dropped.push_back(std::move(candidate));
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    auto fits = [&](const DecodeJob& candidate) {
        if (candidate.slow && running_slow_ >= max_slow_) return false;
        return running_ == 0 || candidate.cost <= budget_ - std::min(budget_, running_cost_);
    };
    auto take_at = [&](size_t i) {
        job = std::move(queue_[i]);
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    };
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < queue_.size() && now - queue_[i].queued >= max_wait_; ++i)
        if (fits(queue_[i])) return take_at(i);
    for (size_t i = queue_.size(); i-- > 0;)
        if (fits(queue_[i])) return take_at(i);
    return false;
}

void DecodePool::run() {
    while (true) {
        DecodeJob job;
        std::vector<DecodeJob> dropped;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || take(job, dropped); });
            if (stopping_) return;
            running_cost_ += job.cost;
            ++running_;
            running_slow_ += job.slow ? 1 : 0;
        }
        dropped.clear();  // their captures released outside the lock
        job.run();
        job.run = nullptr;
        bool idle;
        {
            std::lock_guard lock(mutex_);
            running_cost_ -= job.cost;
            --running_;
            running_slow_ -= job.slow ? 1 : 0;
            idle = running_ == 0 && queue_.empty();
        }
        // What this job held may let a waiting one fit the budget.
        ready_.notify_all();
        // At the end of a burst of decodes, the pages freed inside the arenas go back to the
        // system too (smaller blocks, and what fragmentation left between them).
        if (idle) platform::return_free_memory();
    }
}

}  // namespace zelvora::asset_server
