// The queue through which other threads hand work to the main thread.
//
// Jobs are run one at a time by the GLib main loop of the default main context, in the order they
// were posted. Once shutdown has begun the queue refuses new jobs; jobs still queued when the
// loop has ended are destroyed without running, which closes whatever channel they carry so that
// nobody waits for them forever.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "shared/result.h"

namespace zelvora::gtk {

// The main thread is the one that called mark_main_thread() (the thread that runs the loop).
void mark_main_thread();
bool is_main_thread();

class MainQueue {
public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue();

    // Callable from any thread. Fails once shutdown has begun; the job is then destroyed in the
    // calling thread.
    Status post(std::function<void()> job);

    // From now on post() fails.
    void begin_shutdown();
    bool shutting_down() const;

    // Destroys every job still queued, without running it. Call on the main thread after the
    // loop has ended (jobs may own objects that must be released there).
    void drop_pending();

    // Runs the jobs queued at the time of the call; used by the idle source. Returns the number
    // of jobs run.
    size_t run_pending();

    size_t pending() const;

private:
    static int on_idle(void* self);

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    unsigned source_ = 0;  // the idle source while one is scheduled
};

}  // namespace zelvora::gtk
