// The main-thread queue: order, the shutdown refusal and the dropping of jobs left queued.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtk/gtk_main_queue.h"

using namespace zelvora::gtk;

namespace {

// Runs the default main context until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The condition is tested before the first turn, so one that already holds returns true at
    // once. With a condition that never holds, the function just turns the loop for the time
    // given, which is how the tests below give an unwanted job its chance to run.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sets a flag when the last copy of the job that owns it is destroyed.
struct DropWitness {
    // The flag is shared with the tokens, so it can still be read after the job and its token are
    // gone.
    std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
    struct Token {
        explicit Token(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
        ~Token() { flag->store(true); }
        std::shared_ptr<std::atomic<bool>> flag;
    };
    // Jobs hold the token through a shared_ptr, so copying a job copies only the pointer, and the
    // flag is set once the last copy goes.
    std::shared_ptr<Token> token() const { return std::make_shared<Token>(destroyed); }
};

}  // namespace

TEST(MainQueue, RunsJobsInPostingOrderFromTheLoop) {
    MainQueue queue;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.post([&order, i] { order.push_back(i); }));
    EXPECT_TRUE(order.empty()) << "posting never runs the job at once";
    ASSERT_TRUE(spin_until([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.pending(), 0u);
}

// All four threads are joined before the loop is turned, so the 400 jobs are queued from outside
// and then run on this thread.
TEST(MainQueue, JobsPostedFromOtherThreadsWakeTheLoop) {
    MainQueue queue;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // A failed assertion in a lambda returns from that lambda only: the thread stops
            // posting, and the count then never reaches 400.
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.post([&ran] { ran++; }));
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(spin_until([&] { return ran.load() == 400; }));
}

// The throwing job is first in the queue, so the flag can turn true only if the queue catches the
// exception and goes on to the next job.
TEST(MainQueue, AJobThatThrowsDoesNotStopTheOthers) {
    MainQueue queue;
    bool after = false;
    ASSERT_TRUE(queue.post([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(queue.post([&after] { after = true; }));
    ASSERT_TRUE(spin_until([&] { return after; }));
}

TEST(MainQueue, RefusesWorkOnceShutdownHasBegun) {
    MainQueue queue;
    queue.begin_shutdown();
    EXPECT_TRUE(queue.shutting_down());
    DropWitness witness;
    bool ran = false;
    // The closure holds the only token, so the flag tells whether any copy of the job survived the
    // refusal.
    auto posted = queue.post([token = witness.token(), &ran] { ran = true; });
    ASSERT_FALSE(posted);
    EXPECT_FALSE(posted.error().empty());
    EXPECT_TRUE(witness.destroyed->load()) << "a refused job is destroyed, not kept";
    spin_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
}

// Shutdown has two steps: begin_shutdown closes the queue to new work but keeps the queued jobs
// alive, and drop_pending then destroys them unrun.
TEST(MainQueue, DropsQueuedJobsWithoutRunningThem) {
    MainQueue queue;
    DropWitness witness;
    bool ran = false;
    ASSERT_TRUE(queue.post([token = witness.token(), &ran] { ran = true; }));
    queue.begin_shutdown();
    EXPECT_FALSE(witness.destroyed->load());
    queue.drop_pending();
    EXPECT_TRUE(witness.destroyed->load()) << "whatever the job owned (a result channel) is released";
    EXPECT_EQ(queue.pending(), 0u);
    spin_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
}

// A nested job joins the end of the queue. "second" is already waiting when "first" posts
// "nested", so "nested" runs last.
TEST(MainQueue, AJobPostingDuringItsOwnRunIsRunLater) {
    MainQueue queue;
    std::vector<std::string> order;
    ASSERT_TRUE(queue.post([&] {
        order.push_back("first");
        (void)queue.post([&] { order.push_back("nested"); });
    }));
    ASSERT_TRUE(queue.post([&] { order.push_back("second"); }));
    ASSERT_TRUE(spin_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested"}));
}

TEST(MainQueue, MainThreadIsTheMarkedOne) {
    mark_main_thread();
    EXPECT_TRUE(is_main_thread());
    // Starts as true, so the check passes only if the other thread really wrote false.
    bool other = true;
    std::thread([&] { other = is_main_thread(); }).join();
    EXPECT_FALSE(other);
}
