#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "asset_server/decode_pool.h"

using zelvora::asset_server::DecodePool;

namespace {

// A job that says it has begun, then waits until it is let go.
struct Gate {
    std::promise<void> begun, release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void()> job(std::atomic<int>& ran) {
        return [this, &ran] {
            begun.set_value();
            released.wait();
            ++ran;
        };
    }
};

}  // namespace

TEST(DecodePool, TheQueueIsBounded) {
    std::atomic<int> ran{0};
    Gate gate;
    {
        DecodePool pool(1, 2);
        ASSERT_TRUE(pool.try_submit(gate.job(ran)));
        gate.begun.get_future().wait();  // the thread is busy: what follows waits in the queue
        EXPECT_TRUE(pool.try_submit([&] { ++ran; }));
        EXPECT_TRUE(pool.try_submit([&] { ++ran; }));
        EXPECT_FALSE(pool.try_submit([&] { ++ran; }));
        gate.release.set_value();
        while (ran.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Room again once the queue has drained.
        EXPECT_TRUE(pool.try_submit([&] { ++ran; }));
        while (ran.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Stopping waits for the running jobs, drops the queued ones and refuses new ones.
TEST(DecodePool, StopWithJobsInFlight) {
    std::atomic<int> ran{0};
    std::atomic<int> queued_ran{0};
    Gate gate;
    DecodePool pool(1, 8);
    ASSERT_TRUE(pool.try_submit(gate.job(ran)));
    gate.begun.get_future().wait();
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owned;
    ASSERT_TRUE(pool.try_submit([&queued_ran, owned] { ++queued_ran; }));
    owned.reset();
    auto stopped = std::async(std::launch::async, [&] { pool.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.release.set_value();
    stopped.get();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(queued_ran.load(), 0);
    EXPECT_TRUE(watch.expired());  // the dropped job's captures are released
    EXPECT_FALSE(pool.try_submit([&] { ++ran; }));
    pool.stop();  // twice is harmless
}
