// Runs a call that might never return (a read of a FIFO without a writer) on a thread of its own.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace zelvora::testing {

// The call's result, or nothing when it has not returned within `limit`; the thread is then left
// behind, and the test should release what it waits on (for a FIFO: open it for writing).
template <class F>
auto answer_within(std::chrono::milliseconds limit, F call) -> std::optional<decltype(call())> {
    using T = decltype(call());
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    std::thread([promise, call = std::move(call)]() mutable { promise->set_value(call()); }).detach();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace zelvora::testing
