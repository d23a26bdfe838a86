#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "asset_server/decode_pool.h"

using zelvora::asset_server::DecodeJob;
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

// Jobs that note their names in the order they run.
struct Order {
    std::mutex mutex;
    std::vector<int> ran;
    std::function<void()> job(int name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            ran.push_back(name);
        };
    }
    std::vector<int> wait_for(size_t count) {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (ran.size() >= count) return ran;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(mutex);
        return ran;
    }
};

}  // namespace

// The newest job waiting starts first, and one abandoned before it starts never runs.
TEST(DecodePool, NewestFirstAndAbandonedDropped) {
    std::atomic<int> ran{0};
    Gate gate;
    Order order;
    DecodePool pool(1, 1000);
    ASSERT_TRUE(pool.submit({gate.job(ran)}));
    gate.begun.get_future().wait();  // the thread is busy: what follows waits
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owned;
    for (int name = 1; name <= 5; ++name) {
        DecodeJob job{order.job(name)};
        if (name == 3) {
            job.run = [&order, owned] { order.job(3)(); };
            job.abandoned = gone;
        }
        ASSERT_TRUE(pool.submit(std::move(job)));
    }
    owned.reset();
    // Many more than the old bounded queue would take: none is refused.
    EXPECT_EQ(pool.waiting(), 5u);
    gone->store(true);
    gate.release.set_value();
    EXPECT_EQ(order.wait_for(4), (std::vector<int>{5, 4, 2, 1}));
    pool.stop();
    EXPECT_EQ(order.ran.size(), 4u);
    EXPECT_TRUE(watch.expired());  // the dropped job's captures are released
}

// A job that has waited long goes ahead of newer ones, so that a stream of new requests cannot
// keep it waiting; among the others the newest still goes first.
TEST(DecodePool, AJobThatWaitedLongGoesFirst) {
    std::atomic<int> ran{0};
    Gate gate;
    Order order;
    DecodePool pool(1, 1000, std::chrono::milliseconds(300));
    ASSERT_TRUE(pool.submit({gate.job(ran)}));
    gate.begun.get_future().wait();
    ASSERT_TRUE(pool.submit({order.job(1)}));
    ASSERT_TRUE(pool.submit({order.job(2)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    ASSERT_TRUE(pool.submit({order.job(3)}));
    ASSERT_TRUE(pool.submit({order.job(4)}));
    gate.release.set_value();
    // 1 and 2 have waited: the oldest first; then the newest of the two that have not.
    EXPECT_EQ(order.wait_for(4), (std::vector<int>{1, 2, 4, 3}));
}

// A job starts only while the estimates of the jobs running, with its own, fit the budget; the
// newest job that fits goes first, and a job over the whole budget runs alone.
TEST(DecodePool, JobsStartWithinTheBudget) {
    std::atomic<int> ran{0};
    Gate gate;
    Order order;
    DecodePool pool(3, 100);
    ASSERT_TRUE(pool.submit({gate.job(ran), 60}));
    gate.begun.get_future().wait();
    EXPECT_EQ(pool.running_cost(), 60u);
    ASSERT_TRUE(pool.submit({order.job(1), 50}));   // does not fit beside the running one
    ASSERT_TRUE(pool.submit({order.job(2), 500}));  // over the whole budget
    ASSERT_TRUE(pool.submit({order.job(3), 40}));   // fits
    EXPECT_EQ(order.wait_for(1), (std::vector<int>{3}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(order.wait_for(1), (std::vector<int>{3}));
    EXPECT_EQ(pool.waiting(), 2u);
    gate.release.set_value();
    auto all = order.wait_for(3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], 3);
    // The two left start one after the other or together as the budget allows: 2 needs the
    // pool to itself, so 1 never runs beside it.
    EXPECT_EQ(pool.running_cost(), 0u);
}

// Slow jobs take at most half the threads: with four slow jobs running or waiting, a quick job
// asked for after them still starts at once, and the slow ones left start as the others end.
TEST(DecodePool, SlowJobsLeaveThreadsToTheOthers) {
    std::atomic<int> ran{0};
    Gate slow[4];
    Order order;
    DecodePool pool(4, 1000);
    for (auto& gate : slow) ASSERT_TRUE(pool.submit({gate.job(ran), 1, nullptr, true}));
    ASSERT_TRUE(pool.submit({order.job(1), 1}));
    EXPECT_EQ(order.wait_for(1), (std::vector<int>{1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.waiting(), 2u) << "two slow jobs wait";
    EXPECT_EQ(pool.running_cost(), 2u);
    for (auto& gate : slow) gate.release.set_value();
    for (int i = 0; i < 5000 && ran < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), 4);
    // One thread: a slow job runs on it.
    DecodePool single(1, 1000);
    Order alone;
    ASSERT_TRUE(single.submit({alone.job(7), 1, nullptr, true}));
    EXPECT_EQ(alone.wait_for(1), (std::vector<int>{7}));
}

// Stopping waits for the running jobs, drops the queued ones and refuses new ones.
TEST(DecodePool, StopWithJobsInFlight) {
    std::atomic<int> ran{0};
    std::atomic<int> queued_ran{0};
    Gate gate;
    DecodePool pool(1, 1000);
    ASSERT_TRUE(pool.submit({gate.job(ran)}));
    gate.begun.get_future().wait();
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owned;
    ASSERT_TRUE(pool.submit({[&queued_ran, owned] { ++queued_ran; }}));
    owned.reset();
    auto stopped = std::async(std::launch::async, [&] { pool.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.release.set_value();
    stopped.get();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(queued_ran.load(), 0);
    EXPECT_TRUE(watch.expired());  // the dropped job's captures are released
    EXPECT_FALSE(pool.submit({[&] { ++ran; }}));
    pool.stop();  // twice is harmless
}
