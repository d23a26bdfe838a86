/*
 * Collects jobs from any thread and runs them from one idle source on the main loop. post()
 * schedules the source when none is pending, run_pending() takes the jobs out one by one, and
 * on_idle() keeps or removes the source by what is left. The mutex guards the jobs, the shutdown
 * flag and the source id, but is not held while a job runs, so jobs may post.
 */
#include "gtk/gtk_main_queue.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace zelvora::gtk {

namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

MainQueue::~MainQueue() {
    unsigned source = 0;
    {
        std::lock_guard lock(mutex_);
        source = source_;
        source_ = 0;
    }
    if (source != 0) g_source_remove(source);
}

Status MainQueue::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (shutdown_) return fail("the event loop is shutting down and accepts no more work");
    jobs_.push_back(std::move(job));
    if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::on_idle, this, nullptr);
    return {};
}

void MainQueue::begin_shutdown() {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
}

bool MainQueue::shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutdown_;
}

void MainQueue::drop_pending() {
    std::deque<std::function<void()>> dropped;
    unsigned source = 0;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(jobs_);
        source = source_;
        source_ = 0;
    }
    if (source != 0) g_source_remove(source);
    // Destroyed here, outside the lock: a job's captures may post again (and be refused).
    dropped.clear();
}

size_t MainQueue::run_pending() {
    // The count is fixed first so that jobs posting further jobs cannot hold up the loop: with 3
    // queued and the first posting another, 3 run and 1 waits.
    size_t count;
    {
        std::lock_guard lock(mutex_);
        count = jobs_.size();
    }
    size_t ran = 0;
    for (; ran < count; ++ran) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job's fault stays inside the job; the loop goes on with the next one.
        }
    }
    return ran;
}

size_t MainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

int MainQueue::on_idle(void* self) {
    auto* queue = static_cast<MainQueue*>(self);
    queue->run_pending();
    std::lock_guard lock(queue->mutex_);
    // Tested under the lock that post() takes, so a job posted now either is seen here or finds
    // source_ at 0 and schedules a new source.
    if (queue->jobs_.empty()) {
        queue->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace zelvora::gtk
