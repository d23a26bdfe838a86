// Command tasks: where their work runs, the failure texts, one answer on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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

// Many bodies below capture locals of their test by reference and run on other threads. Such a
// test has to wait for its answer before it returns, or the body would write to variables that no
// longer exist.
class TaskTest : public CommandRuntimeTest {};

// ---- blocking jobs -------------------------------------------------------------------------------

TEST_F(TaskTest, BlockingRowRunsTheBodyOnTheBlockingPool) {
    // Atomic because the body writes it on a pool thread while the test reads it on its own.
    std::atomic<bool> on_pool{false};
    auto row = app::blocking_row("scan_library", "Failed to run scan: ", Keys{"paths"},
                                 [&](const CommandContext&, std::vector<std::string> paths) -> Result<ScanSummary> {
                                     on_pool = runtime.on_blocking_thread();
                                     return ScanSummary{paths.size(), 0, 0, 1};
                                 });
    auto call = deliver(row, json::parse(R"({"paths":["/a","/b"]})"));
    ASSERT_TRUE(answered(call));
    EXPECT_TRUE(on_pool);
    // The two paths give indexed 2, and the final 1 of the initializer is total: the summary's
    // fields appear in the reply in the same order as in the braces.
    EXPECT_EQ(call.outcome->text, R"({"indexed":2,"skipped":0,"removed":0,"total":1})");
}

TEST_F(TaskTest, ArgumentsAreReadInsideTheTask) {
    std::atomic<bool> read_on_worker{false};
    auto row = app::task_row("check_app_update", Keys{}, [&](const CommandContext&) -> Status {
        // A task_row body runs on a runtime worker, whereas the blocking_row body above was seen
        // on a blocking thread. Long blocking work therefore belongs in blocking_row.
        read_on_worker = runtime.on_worker_thread();
        return {};
    });
    auto call = deliver(row);
    ASSERT_TRUE(answered(call));
    EXPECT_TRUE(read_on_worker);
    EXPECT_EQ(call.outcome->text, "null");
}

TEST_F(TaskTest, BlockingJobOutcomes) {
    struct Case {
        const char* name;
        std::function<Result<ScanSummary>()> job;
        std::string error;
    };
    // The row's prefix goes only in front of exceptions that escape the job. An error that the job
    // returns itself already carries its full text and must not be prefixed twice. A thrown int
    // has no what(), so a fixed text takes its place.
    const Case cases[] = {
        {"escaped_exception_gets_the_prefix", []() -> Result<ScanSummary> { throw std::runtime_error("disk gone"); },
         "Failed to run scan: disk gone"},
        {"unknown_exception_gets_the_prefix", []() -> Result<ScanSummary> { throw 42; },
         "Failed to run scan: the job ended with an unknown exception"},
        {"own_error_passes_unchanged", []() -> Result<ScanSummary> { return fail("Failed to start scan: locked"); },
         "Failed to start scan: locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for the row's lambda, so the body owns its job and does not refer to the loop
        // variable.
        auto job = c.job;
        auto row = app::blocking_row("scan_library", "Failed to run scan: ", Keys{"paths"},
                                     [job](const CommandContext&, std::vector<std::string>) { return job(); });
        auto call = deliver(row, json::parse(R"({"paths":[]})"));
        ASSERT_TRUE(answered(call));
        EXPECT_EQ(error_of(call), c.error);
        EXPECT_EQ(call.outcome->answers, 1);
    }
}

TEST_F(TaskTest, ArgumentErrorStartsNoJob) {
    // Shared by both bodies; it has to remain 0, since a body needs its arguments and these calls
    // have none that can be read.
    std::atomic<int> runs{0};
    auto scan = app::blocking_row("scan_library", "Failed to run scan: ", Keys{"paths"},
                                  [&](const CommandContext&, std::vector<std::string>) -> Status {
                                      ++runs;
                                      return {};
                                  });
    auto open = app::window_row("open_app_window", "open window", Keys{"label"},
                                [&](const CommandContext&, std::string) -> Status {
                                    ++runs;
                                    return {};
                                });
    // Delivered without a paths argument, so reading fails on a missing key; the next call fails
    // on a null instead.
    auto scan_call = deliver(scan);
    auto open_call = deliver(open, json::parse(R"({"label":null})"));
    ASSERT_TRUE(answered(scan_call));
    ASSERT_TRUE(answered(open_call));
    EXPECT_EQ(error_of(scan_call),
              "invalid args `paths` for command `scan_library`: command scan_library missing required key paths");
    EXPECT_EQ(error_of(open_call),
              "invalid args `label` for command `open_app_window`: invalid type: null, expected a string");
    EXPECT_EQ(runs, 0);
    // Beyond the bodies not running, no blocking thread was ever occupied: the arguments are read
    // before a job is handed to the pool.
    EXPECT_EQ(runtime.blocking_peak(), 0u);
    // The same holds for window work: the bad label is found before anything is posted to the main
    // thread.
    EXPECT_EQ(app.posted_count(), 0u);
}

TEST_F(TaskTest, TwoCallsOfOneCommandRunAsTwoTasks) {
    // Each body waits here for the other. If calls of one command were queued behind each other,
    // the first would wait alone and met could not reach 2.
    Rendezvous both(2);
    std::atomic<int> met{0};
    auto row = app::blocking_row("repair_image_extensions", "Failed to run extension repair: ", Keys{"paths"},
                                 [&](const CommandContext&, std::vector<std::string>) -> Result<RepairSummary> {
                                     if (both.arrive_and_wait()) ++met;  // both calls are running at once
                                     return RepairSummary{};
                                 });
    auto first = deliver(row, json::parse(R"({"paths":[]})"));
    auto second = deliver(row, json::parse(R"({"paths":[]})"));
    ASSERT_TRUE(answered(first));
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(met, 2);
    EXPECT_EQ(first.outcome->answers, 1);
    EXPECT_EQ(second.outcome->answers, 1);
}

TEST_F(TaskTest, BlockingPoolGrowsBeyondTheWorkers) {
    // Every job keeps its thread until all 12 have arrived, so a pool that stopped growing below
    // 12 threads could not bring them together.
    constexpr int kJobs = 12;
    Rendezvous all(kJobs);
    std::atomic<int> met{0};
    auto row = app::blocking_row("pick_source_folders", "Failed to open folder picker: ", Keys{},
                                 [&](const CommandContext&) -> Result<std::vector<std::string>> {
                                     if (all.arrive_and_wait()) ++met;
                                     return std::vector<std::string>{};
                                 });
    std::vector<shell::FakeCall> calls;
    // All calls are delivered before the first wait. Waiting inside this loop would block on a job
    // that itself waits for the other eleven.
    for (int i = 0; i < kJobs; ++i) calls.push_back(deliver(row));
    for (auto& call : calls) ASSERT_TRUE(answered(call));
    EXPECT_EQ(met, kJobs);
    // The peak is a lower bound here: with all jobs held at the meeting point, at least 12 threads
    // were in use at the same moment.
    EXPECT_GE(runtime.blocking_peak(), static_cast<size_t>(kJobs));
}

// ---- window work ---------------------------------------------------------------------------------------

TEST_F(TaskTest, WindowRowRunsItsJobOnTheMainThreadAndAnswersAfterIt) {
    std::atomic<int> ran{0};
    std::atomic<bool> on_main{false};
    auto row = app::window_row("open_app_window", "open window", Keys{"label"},
                               [&](const CommandContext& c, const std::string& label) -> Status {
                                   on_main = c.app.on_main_thread();
                                   EXPECT_EQ(label, "carousel");
                                   ++ran;
                                   return {};
                               });
    auto first = deliver(row, json::parse(R"({"label":"carousel"})"));
    auto second = deliver(row, json::parse(R"({"label":"carousel"})"));
    // Each call posts its own job; nothing answers before the main thread has run them.
    ASSERT_TRUE(eventually([&] { return app.pending() == 2; }));
    // At this point both jobs are posted but not run, so neither call may have an answer. They run
    // during the waits that follow, and ran goes from 0 to 2.
    EXPECT_FALSE(first.outcome->answered());
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(answered(first));
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(on_main);
    // Two calls with the same label make two posts; they are not merged into one.
    EXPECT_EQ(app.posted_count(), 2u);
    EXPECT_EQ(first.outcome->text, "null");
}

TEST_F(TaskTest, WindowJobOutcomes) {
    struct Case {
        const char* name;
        std::function<Status()> job;
        std::string error;
    };
    // An error returned by the job passes unchanged. An exception is answered as the job name plus
    // "panicked", and its own text, "bad state", is not sent, unlike in blocking rows, which
    // append it to their prefix.
    const Case cases[] = {
        {"own_error_unchanged", [] { return Status(fail("Unknown window label: Settings")); },
         "Unknown window label: Settings"},
        {"exception_is_a_panic", []() -> Status { throw std::runtime_error("bad state"); }, "open window panicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = c.job;
        auto row = app::window_row("open_app_window", "open window", Keys{"label"},
                                   [job](const CommandContext&, std::string) { return job(); });
        auto call = deliver(row, json::parse(R"({"label":"x"})"));
        ASSERT_TRUE(answered(call));
        EXPECT_EQ(error_of(call), c.error);
    }
}

TEST_F(TaskTest, WindowCommandDuringShutdownNeverHangs) {
    auto row = app::window_row("open_zelvora_from_settings", "open zelvora from settings", Keys{},
                               [](const CommandContext&) -> Status { return {}; });

    // Posted, then the loop stops before running it: the job is dropped unexecuted.
    auto dropped = deliver(row);
    // Shutdown must begin only after the job is queued. Any earlier, the post itself could be
    // refused and the answer would be the "Failed to schedule" text checked further down.
    ASSERT_TRUE(eventually([&] { return app.pending() == 1; }));
    app.begin_shutdown();
    ASSERT_TRUE(dropped.outcome->wait(5s));
    // Only the beginning is compared, which leaves the wording of the cause open; the streamed
    // text shows the full error if the check fails.
    EXPECT_TRUE(error_of(dropped).starts_with("Failed to receive open zelvora from settings: ")) << error_of(dropped);

    // The loop accepts no more work.
    auto refused = deliver(row);
    // The refusal has to come as an answer too. Without one, the page would wait forever for a
    // call that can no longer run.
    ASSERT_TRUE(refused.outcome->wait(5s));
    EXPECT_EQ(error_of(refused), "Failed to schedule open zelvora from settings: the event loop is shutting down");
    EXPECT_EQ(refused.outcome->answers, 1);
}

TEST_F(TaskTest, FailedPostNamesTheCause) {
    // Set before the delivery, because the post happens while the call is being handled. The cause
    // given here comes back after the row's "Failed to schedule" text.
    app.fail_post("queue full");
    auto row = app::window_row("open_carousel_from_settings", "open carousel from settings", Keys{},
                               [](const CommandContext&) -> Status { return {}; });
    auto call = deliver(row);
    ASSERT_TRUE(call.outcome->wait(5s));
    EXPECT_EQ(error_of(call), "Failed to schedule open carousel from settings: queue full");
}

// ---- coroutine bodies ----------------------------------------------------------------------------------

TEST_F(TaskTest, CoroutineBodyAwaitsABlockingJobThenWindowWork) {
    // The steps are noted from two places, the blocking job and the main thread job, hence the
    // mutex around the vector.
    std::vector<std::string> steps;
    std::mutex steps_mutex;
    auto note = [&](std::string step) {
        std::lock_guard lock(steps_mutex);
        steps.push_back(std::move(step));
    };
    // The coroutine takes the context and the paths by value, so they live in its frame across
    // each co_await. References to the caller's arguments could dangle once the body is first
    // suspended.
    auto row = app::async_row(
        "scan_library", Keys{"paths"},
        [&note](CommandContext ctx, std::vector<std::string> paths) -> app::Task<Result<ScanSummary>> {
            // paths is copied into the job, because the job runs on another thread, while note is
            // captured by reference and must outlive the call.
            auto scan = app::blocking_job("Failed to run scan: ", [&note, paths] {
                note("scan");
                return Result<ScanSummary>(ScanSummary{paths.size(), 0, 0, 0});
            });
            Result<ScanSummary> summary = co_await scan;
            // A failed scan ends the command here with its own error, and the windows are not
            // reloaded.
            if (!summary) co_return summary;
            auto reload = app::run_on_main_thread(ctx.app, "reload windows", [&note](shell::App&) {
                note("reload");
                return Status{};
            });
            Status reloaded = co_await reload;
            // Status and Result<ScanSummary> are different types, so the error text is wrapped
            // again for the return.
            if (!reloaded) co_return fail(reloaded.error());
            co_return summary;
        });
    auto call = deliver(row, json::parse(R"({"paths":["/a"]})"));
    ASSERT_TRUE(answered(call));
    EXPECT_EQ(call.outcome->text, R"({"indexed":1,"skipped":0,"removed":0,"total":0})");
    // Read without the mutex: both steps ended before the call was answered. The order is fixed
    // because the reload is created only after the scan has been awaited.
    EXPECT_EQ(steps, (std::vector<std::string>{"scan", "reload"}));
}

}  // namespace
}  // namespace zelvora::test
