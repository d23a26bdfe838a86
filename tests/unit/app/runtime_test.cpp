// The runtime of the command tasks: a wait for the main thread holds no worker, the destructor
// runs what is queued, a plain thread waits for the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "app/runtime.h"
#include "command_fixture.h"

namespace zelvora::test {
namespace {

using app::CommandContext;
using app::Keys;
using nlohmann::json;

class OneWorker : public CommandRuntimeTest {
protected:
    OneWorker() : CommandRuntimeTest(1) {}
};

// The only worker stays free while a window command waits for the main thread.
TEST_F(OneWorker, WaitForTheMainThreadHoldsNoWorker) {
    auto open = app::window_row("open_app_window", "open window", Keys{"label"},
                                [](const CommandContext&, std::string) -> Status { return {}; });
    auto check = app::task_row("check_app_update", Keys{}, [](const CommandContext&) -> Result<bool> { return true; });
    auto waiting = deliver(open, json::parse(R"({"label":"zelvora"})"));
    auto other = deliver(check);
    ASSERT_TRUE(other.outcome->wait(5s));  // answered without the main thread doing anything
    EXPECT_EQ(other.outcome->text, "true");
    EXPECT_FALSE(waiting.outcome->answered());
    ASSERT_TRUE(answered(waiting));
    EXPECT_EQ(waiting.outcome->text, "null");
}

TEST(Runtime, DestructorRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        app::Runtime runtime(1);
        for (int i = 0; i < 20; ++i) {
            runtime.spawn([&] { ++ran; });
            runtime.spawn_blocking([&runtime, &ran] { runtime.spawn([&ran] { ++ran; }); });
        }
    }
    EXPECT_EQ(ran, 40);
}

TEST(Runtime, WaitOnMainThreadFromAPlainThread) {
    shell::FakeApp app;
    Status outcome;
    std::thread waiter([&] {
        outcome = app::wait_on_main_thread(app, "reload zelvora window", [](shell::App&) -> Status {
            return fail("Failed to reload zelvora window: gone");
        });
    });
    ASSERT_TRUE(app.run_until([&] { return app.posted_count() == 1 && app.pending() == 0; }, 5s));
    waiter.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Failed to reload zelvora window: gone");

    app.begin_shutdown();
    Status refused = app::wait_on_main_thread(app, "reload zelvora window", [](shell::App&) { return Status{}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to schedule reload zelvora window: the event loop is shutting down");
}

}  // namespace
}  // namespace zelvora::test
