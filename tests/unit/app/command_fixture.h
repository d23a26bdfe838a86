// A recording app and a runtime of its own for command tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "app/runtime.h"
#include "support/fake_app.h"

namespace zelvora::test {

using namespace std::chrono_literals;

class CommandRuntimeTest : public ::testing::Test {
protected:
    explicit CommandRuntimeTest(size_t workers = 2) : runtime(workers), use_runtime(runtime) {}

    void TearDown() override {
        // Queued main-thread jobs are dropped so that no task waits for them; the runtime then
        // finishes what is left while the app still exists.
        app.begin_shutdown();
    }

    // Delivers a call of the row through the route a page's call takes (FakeApp::deliver), with
    // the row standing for the command table.
    shell::FakeCall deliver(const app::CommandRow& row, nlohmann::json args = nlohmann::json::object()) {
        shell::FakeCall call = shell::make_call(std::string(row.name), std::move(args), window);
        app.set_command_handler([&row](shell::App& a, shell::Invoke& c) {
            if (c.name != row.name) return false;
            row.run(a, c);
            return true;
        });
        app.deliver(call.invoke);
        app.set_command_handler(nullptr);
        call.invoke.responder.reset();  // the delivery lets go of the answer channel
        return call;
    }

    // Waits for the answer while acting as the main thread.
    bool answered(const shell::FakeCall& call, std::chrono::milliseconds timeout = 5s) {
        return app.run_until([&] { return call.outcome->answered(); }, timeout);
    }

    // Waits, without running main-thread jobs, until the condition holds.
    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::string error_of(const shell::FakeCall& call) { return call.outcome->error().value_or("<no error>"); }

    shell::FakeApp app;
    shell::FakeWindowPtr window = app.add_window("settings");
    app::Runtime runtime;
    app::RuntimeOverride use_runtime;
};

// Lets a number of threads meet; every wait gives up after a while so a failing test cannot hang.
class Rendezvous {
public:
    explicit Rendezvous(int count) : remaining_(count) {}
    bool arrive_and_wait(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        if (--remaining_ <= 0) changed_.notify_all();
        return changed_.wait_for(lock, timeout, [this] { return remaining_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int remaining_;
};

}  // namespace zelvora::test
