/*
 * Runs jobs on two pools that share one mutex: fixed workers take from work_, and threads started
 * on demand take from blocking_. A coroutine crosses between them: its awaiter suspends it, a
 * blocking job gets the result, and that job spawns the resumption back onto a worker. Main-thread
 * jobs add an OutcomeChannel, filled on the main thread and read by the waiting thread; it closes
 * empty when the job is dropped. Thread-local values record which runtime and pool a thread
 * serves, so follow-up work stays on the same runtime.
 */
#include "app/runtime.h"

#include <algorithm>
#include <atomic>

#include "platform/system.h"

namespace zelvora::app {

namespace {

thread_local Runtime* tls_runtime = nullptr;
thread_local bool tls_blocking = false;
// Atomic because global() may read it on one thread while a RuntimeOverride swaps it on another.
std::atomic<Runtime*> override_runtime{nullptr};

}  // namespace

// A max_blocking of 0 becomes 1; otherwise spawn_blocking could never start a thread and its jobs
// would wait for ever.
Runtime::Runtime(size_t workers, size_t max_blocking, std::chrono::milliseconds keep_alive)
    : worker_count_(std::max<size_t>(workers, 1)),
      max_blocking_(std::max<size_t>(max_blocking, 1)),
      keep_alive_(keep_alive) {
    workers_.reserve(worker_count_);
    // Workers use the mutex, queues and counters at once, so they start in the body, after every
    // member has been initialised.
    for (size_t i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
    {
        std::unique_lock lock(mutex_);
        // Everything queued runs, and so does whatever it queues in turn.
        idle_.wait(lock, [this] {
            return work_.empty() && blocking_.empty() && busy_workers_ == 0 && blocking_busy_ == 0;
        });
        // Set only once both queues are empty and no job runs, because worker_loop returns as soon
        // as it sees stopping_ with no work left.
        stopping_ = true;
    }
    work_ready_.notify_all();
    blocking_ready_.notify_all();
    for (auto& thread : workers_) thread.join();
    // Blocking threads are detached and cannot be joined, so their count must reach zero before
    // the members they use go away.
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return blocking_alive_ == 0; });
}

void Runtime::spawn(MoveOnlyFunction<void()> job) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(job));
    }
    work_ready_.notify_one();
}

// blocking_idle_ falls only when a thread takes a job, not when it is notified. With one idle
// thread, a first job gives 1 < 1 and wakes it; a second job queued before it wakes gives 1 < 2
// and starts another thread. At the max_blocking_ limit the job stays queued until a running
// thread comes back for it.
void Runtime::spawn_blocking(MoveOnlyFunction<void()> job) {
    bool start_thread = false;
    {
        std::lock_guard lock(mutex_);
        blocking_.push_back(std::move(job));
        // One new thread for each job that finds no idle thread waiting for it.
        if (blocking_idle_ < blocking_.size() && blocking_alive_ < max_blocking_) {
            ++blocking_alive_;
            ++blocking_idle_;  // counted idle until it takes its first job
            blocking_peak_ = std::max(blocking_peak_, blocking_alive_);
            start_thread = true;
        }
    }
    if (start_thread) {
        std::thread([this] { blocking_loop(); }).detach();
    } else {
        blocking_ready_.notify_one();
    }
}

void Runtime::worker_loop() {
    tls_runtime = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        if (work_.empty()) return;  // stopping
        auto job = std::move(work_.front());
        work_.pop_front();
        ++busy_workers_;
        lock.unlock();
        job();
        // Destroys the captures while the mutex is free, since their destructors may call spawn,
        // which locks it. The worker still counts as busy, so ~Runtime waits for this too.
        job = nullptr;
        lock.lock();
        --busy_workers_;
        if (work_.empty() && busy_workers_ == 0) idle_.notify_all();
    }
}

// Under the mutex, blocking_alive_ equals blocking_idle_ plus blocking_busy_; every step here must
// move the counters together to keep that true.
void Runtime::blocking_loop() {
    tls_runtime = this;
    tls_blocking = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        // False means keep_alive_ ran out with the queue still empty and no stop requested; the
        // thread then ends.
        bool ready = blocking_ready_.wait_for(lock, keep_alive_,
                                              [this] { return stopping_ || !blocking_.empty(); });
        if (blocking_.empty()) {
            if (stopping_ || !ready) {
                --blocking_idle_;
                --blocking_alive_;
                idle_.notify_all();
                return;
            }
            continue;
        }
        auto job = std::move(blocking_.front());
        blocking_.pop_front();
        --blocking_idle_;
        ++blocking_busy_;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --blocking_busy_;
        ++blocking_idle_;
        // ~Runtime may be waiting for blocking_busy_ to reach zero, and later for blocking_alive_.
        idle_.notify_all();
    }
}

size_t Runtime::blocking_peak() const {
    std::lock_guard lock(mutex_);
    return blocking_peak_;
}

// False on a thread of another runtime, even if that thread is a worker there.
bool Runtime::on_worker_thread() const { return tls_runtime == this && !tls_blocking; }
bool Runtime::on_blocking_thread() const { return tls_runtime == this && tls_blocking; }

Runtime& Runtime::global() {
    if (Runtime* chosen = override_runtime.load()) return *chosen;
    // Never destroyed: command tasks may still be running when the process ends.
    static Runtime* runtime = new Runtime(std::max(2u, platform::usable_cpu_count()));
    return *runtime;
}

Runtime& Runtime::current() { return tls_runtime ? *tls_runtime : global(); }

// Keeps the pointer it replaces, so nested overrides must end in reverse order to restore the
// right one.
RuntimeOverride::RuntimeOverride(Runtime& runtime) : previous_(override_runtime.exchange(&runtime)) {}
RuntimeOverride::~RuntimeOverride() { override_runtime.store(previous_); }

// ---- tasks ------------------------------------------------------------------------------------

void spawn_task(Runtime& runtime, Task<void> task) {
    // Owns the suspended coroutine until the worker job runs, so a job destroyed without running
    // still frees the frame.
    struct Starter {
        Task<void>::Handle handle;
        ~Starter() {
            if (handle) handle.destroy();  // dropped before it started
        }
    };
    auto starter = std::make_shared<Starter>();
    starter->handle = task.release();
    // Must be set before spawn: the task may finish on a worker at once, and FinalAwaiter frees
    // the frame only if it sees this flag.
    starter->handle.promise().detached = true;
    // The handle is emptied before resume, because the finished coroutine destroys its own frame
    // and ~Starter must not destroy it again.
    runtime.spawn([starter] { std::exchange(starter->handle, {}).resume(); });
}

// Rethrows to reach the exception's text. A null pointer, or an exception not derived from
// std::exception, gives the fixed text at the end.
std::string describe_exception(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "the job ended with an unknown exception";
}

// ---- main-thread jobs ---------------------------------------------------------------------------

namespace detail {

// The one-slot channel between a main-thread job and its waiter.
class OutcomeChannel {
public:
    // The first send or close settles the channel: a later send is dropped, and a close after a
    // send leaves the outcome in place.
    void send(Status outcome) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            outcome_ = std::move(outcome);
            closed_ = true;
        }
        changed_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // Nothing when the channel closed without an outcome.
    std::optional<Status> receive() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return closed_; });
        // Moves the outcome out, so a channel serves one receive.
        return std::move(outcome_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Status> outcome_;
    bool closed_ = false;
};

}  // namespace detail

namespace {

using detail::OutcomeChannel;

// The sending end: closes the channel when released without having sent.
class OutcomeSender {
public:
    explicit OutcomeSender(std::shared_ptr<OutcomeChannel> channel) : channel_(std::move(channel)) {}
    OutcomeSender(const OutcomeSender&) = delete;
    OutcomeSender& operator=(const OutcomeSender&) = delete;
    ~OutcomeSender() {
        if (channel_) channel_->close();
    }
    void send(Status outcome) {
        if (auto channel = std::exchange(channel_, nullptr)) channel->send(std::move(outcome));
    }

private:
    std::shared_ptr<OutcomeChannel> channel_;
};

const char* const kClosedChannel = "the main-thread job was dropped before it sent its result";

// Posts the job; on success the channel gets its outcome, or closes when the job is dropped.
Status post_job(shell::App& app, const std::string& action, MainThreadJob job,
                std::shared_ptr<OutcomeChannel> channel) {
    // Shared so that copies of the closure hold one sender; the channel closes unsent only when
    // the last of them is gone.
    auto sender = std::make_shared<OutcomeSender>(std::move(channel));
    auto posted = app.post_to_main([&app, action, job = std::move(job), sender]() {
        Status outcome;
        try {
            outcome = job(app);
        } catch (...) {
            // Turns an exception into an outcome, so it does not leave the posted closure: action
            // "show window" gives "show window panicked".
            outcome = fail(action + " panicked");
        }
        sender->send(std::move(outcome));
    });
    if (!posted) return fail("Failed to schedule " + action + ": " + posted.error());
    return {};
}

Status receive_outcome(OutcomeChannel& channel, const std::string& action) {
    std::optional<Status> outcome = channel.receive();
    if (!outcome) return fail("Failed to receive " + action + ": " + kClosedChannel);
    return std::move(*outcome);
}

}  // namespace

MainThreadAwaiter::MainThreadAwaiter(shell::App& app, std::string action, MainThreadJob job)
    : app_(&app), action_(std::move(action)), job_(std::move(job)) {}

// The job may run before await_suspend is reached; the channel holds its outcome until someone
// receives it. If posting fails, returning true skips the suspension and await_resume hands out
// the error stored here.
bool MainThreadAwaiter::await_ready() {
    channel_ = std::make_shared<OutcomeChannel>();
    if (auto posted = post_job(*app_, action_, std::move(job_), channel_); !posted) {
        outcome_ = std::move(posted);
        channel_.reset();
        return true;
    }
    return false;
}

void MainThreadAwaiter::await_suspend(std::coroutine_handle<> caller) {
    Runtime& runtime = Runtime::current();
    // As in BlockingAwaiter: nothing of this object is touched after spawn_blocking returns.
    runtime.spawn_blocking([this, caller, &runtime] {
        try {
            outcome_ = receive_outcome(*channel_, action_);
        } catch (...) {
            outcome_ = fail("Failed to wait for " + action_ + ": " + describe_exception(std::current_exception()));
        }
        // Resuming through spawn puts the coroutine back on a worker and frees this blocking
        // thread. outcome_ is written first, since the awaiter may be gone afterwards.
        runtime.spawn([caller] { caller.resume(); });
    });
}

// outcome_ is set on each path here: refused post, received outcome or exception while waiting.
Status MainThreadAwaiter::await_resume() { return std::move(*outcome_); }

MainThreadAwaiter run_on_main_thread(shell::App& app, std::string action, MainThreadJob job) {
    return MainThreadAwaiter(app, std::move(action), std::move(job));
}

// Uses no pool thread, unlike MainThreadAwaiter: the caller itself sleeps in receive until the job
// has sent or been dropped.
Status wait_on_main_thread(shell::App& app, const std::string& action, MainThreadJob job) {
    auto channel = std::make_shared<OutcomeChannel>();
    if (auto posted = post_job(app, action, std::move(job), channel); !posted) return posted;
    return receive_outcome(*channel, action);
}

}  // namespace zelvora::app
