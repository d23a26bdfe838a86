// The asynchronous runtime of the command tasks.
//
// A fixed set of worker threads runs command tasks (coroutines of type Task); a separate blocking
// pool, which grows by one thread whenever no thread is idle, runs blocking jobs: file-system
// walks, waits for a dialog's answer, waits for a main-thread job. A command task awaits a
// blocking job with `co_await blocking(...)` and resumes on a worker when it ends, so a worker is
// never held by a wait for the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/move_only_function.h"
#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::app {

class Runtime {
public:
    // `workers` threads for command tasks (at least one); at most `max_blocking` blocking-pool
    // threads at a time (further jobs wait for a free one). Idle blocking threads end after
    // `keep_alive`.
    explicit Runtime(size_t workers, size_t max_blocking = 512,
                     std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Runs every job still queued and everything it leads to, then stops the threads.
    ~Runtime();

    // Runs a job on a worker thread.
    void spawn(MoveOnlyFunction<void()> job);
    // Runs a job on the blocking pool.
    void spawn_blocking(MoveOnlyFunction<void()> job);

    size_t blocking_peak() const;  // most blocking-pool threads alive at once
    bool on_worker_thread() const;
    bool on_blocking_thread() const;

    // The runtime the command tasks run on: the one set with RuntimeOverride, else one made on
    // first use with a worker per processor (at least two) that lives until the process ends.
    static Runtime& global();
    // The runtime whose worker or blocking thread calls, else global().
    static Runtime& current();

private:
    friend class RuntimeOverride;
    void worker_loop();
    void blocking_loop();

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable blocking_ready_;
    std::condition_variable idle_;
    std::deque<MoveOnlyFunction<void()>> work_;
    std::deque<MoveOnlyFunction<void()>> blocking_;
    size_t worker_count_;
    size_t max_blocking_;
    std::chrono::milliseconds keep_alive_;
    size_t busy_workers_ = 0;
    size_t blocking_alive_ = 0;
    size_t blocking_idle_ = 0;
    size_t blocking_busy_ = 0;
    size_t blocking_peak_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Makes `Runtime::global()` answer the given runtime while it lives (tests).
class RuntimeOverride {
public:
    explicit RuntimeOverride(Runtime& runtime);
    ~RuntimeOverride();
    RuntimeOverride(const RuntimeOverride&) = delete;
    RuntimeOverride& operator=(const RuntimeOverride&) = delete;

private:
    Runtime* previous_;
};

// ---- Task -----------------------------------------------------------------------------------

template <class T>
class Task;

namespace detail {

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    bool detached = false;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            TaskPromiseBase& promise = self.promise();
            if (promise.continuation) return promise.continuation;
            if (promise.detached) self.destroy();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object();
    void return_void() {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

// A coroutine that starts when awaited (or when spawned with spawn_task) and gives a T.
template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    struct Awaiter {
        Handle handle;
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
            handle.promise().continuation = caller;
            return handle;
        }
        T await_resume() { return handle.promise().take(); }
    };
    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

    // Gives up ownership (spawn_task).
    Handle release() { return std::exchange(handle_, {}); }

private:
    Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts the task on a worker of the runtime; nobody waits for it. An exception that escapes
// the task is lost, so a command task catches everything itself.
void spawn_task(Runtime& runtime, Task<void> task);

// ---- blocking jobs ----------------------------------------------------------------------------

// What a blocking job gave: its result, or the description of its abnormal end (the text of the
// exception that escaped it).
template <class R>
using JobOutcome = std::expected<R, std::string>;

// The text that describes an exception, for the failure texts of abnormal ends.
std::string describe_exception(std::exception_ptr error);

template <class R>
class BlockingAwaiter {
public:
    explicit BlockingAwaiter(MoveOnlyFunction<R()> job) : job_(std::move(job)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> caller) {
        Runtime& runtime = Runtime::current();
        // Nothing of this object may be touched after spawn_blocking: the caller may already be
        // resumed (and this awaiter gone) on a worker when it returns.
        runtime.spawn_blocking([this, caller, &runtime] {
            try {
                if constexpr (std::is_void_v<R>) {
                    job_();
                    outcome_.emplace();
                } else {
                    outcome_.emplace(job_());
                }
            } catch (...) {
                outcome_.emplace(std::unexpected(describe_exception(std::current_exception())));
            }
            job_ = nullptr;
            runtime.spawn([caller] { caller.resume(); });
        });
    }
    JobOutcome<R> await_resume() { return std::move(*outcome_); }

private:
    MoveOnlyFunction<R()> job_;
    std::optional<JobOutcome<R>> outcome_;
};

// co_await blocking(job): runs the job on the blocking pool and gives its JobOutcome.
//
// Inside a coroutine, make the awaiter a named object first and then await it:
//     auto scan = blocking_job("Failed to run scan: ", [paths] { return run_scan(paths); });
//     Result<ScanSummary> summary = co_await scan;
// g++ 12 can destroy a temporary closure with captures twice when it stands inside the co_await
// expression itself (co_await blocking_job("...", [paths] {...})).
template <class F>
auto blocking(F job) {
    using R = std::invoke_result_t<F&>;
    return BlockingAwaiter<R>(MoveOnlyFunction<R()>(std::move(job)));
}

// co_await blocking_job(prefix, job) for a job that gives a Result<T> (or a Status): the job's own
// error text passes unchanged; an abnormal end becomes the prefix followed by its description,
// e.g. "Failed to run scan: " + cause.
template <class R>
class BlockingJobAwaiter {
public:
    BlockingJobAwaiter(std::string failure_prefix, MoveOnlyFunction<R()> job)
        : inner_(std::move(job)), prefix_(std::move(failure_prefix)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> caller) { inner_.await_suspend(caller); }
    R await_resume() {
        JobOutcome<R> outcome = inner_.await_resume();
        if (!outcome) return R(std::unexpected(prefix_ + outcome.error()));
        return std::move(*outcome);
    }

private:
    BlockingAwaiter<R> inner_;
    std::string prefix_;
};

template <class F>
auto blocking_job(std::string failure_prefix, F job) {
    using R = std::invoke_result_t<F&>;
    return BlockingJobAwaiter<R>(std::move(failure_prefix), MoveOnlyFunction<R()>(std::move(job)));
}

// ---- main-thread jobs ---------------------------------------------------------------------------

using MainThreadJob = std::function<Status(shell::App& app)>;

namespace detail {
class OutcomeChannel;
}

// Awaits a window operation done on the main thread (see run_on_main_thread).
class MainThreadAwaiter {
public:
    MainThreadAwaiter(shell::App& app, std::string action, MainThreadJob job);
    // Posts the job; ready at once when the main thread refuses it.
    bool await_ready();
    // Waits for the outcome on the blocking pool, then resumes the caller on a worker.
    void await_suspend(std::coroutine_handle<> caller);
    Status await_resume();

private:
    shell::App* app_;
    std::string action_;
    MainThreadJob job_;
    std::shared_ptr<detail::OutcomeChannel> channel_;
    std::optional<Status> outcome_;
};

// co_await run_on_main_thread(app, action, job): has a window operation done on the main thread
// and awaits its outcome without holding a worker: the job is posted to the main thread with the
// sending end of a one-slot channel, and a blocking job waits on the receiving end. The outcome
// is the job's own (nothing or its error text), or:
//   "Failed to schedule " + action + ": " + cause  when the main thread accepts no more work;
//   "Failed to receive " + action + ": " + cause   when the job was dropped without running;
//   "Failed to wait for " + action + ": " + cause  when the waiting blocking job ended abnormally;
//   action + " panicked"                           when the job threw.
MainThreadAwaiter run_on_main_thread(shell::App& app, std::string action, MainThreadJob job);

// The same for a caller that may block (a blocking job, a plain thread): posts the job and waits
// for its outcome on the calling thread. Never call it on the main thread.
Status wait_on_main_thread(shell::App& app, const std::string& action, MainThreadJob job);

}  // namespace zelvora::app
