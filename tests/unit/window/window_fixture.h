// A FakeApp with a database in a temporary folder, the shared window states registered as start-up
// registers them, and a keep-awake service that counts its requests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/runtime.h"
#include "window/fullscreen.h"
#include "platform/keep_awake.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "storage/config_store.h"

namespace zelvora::test {

class CountingKeepAwake : public platform::KeepAwakeService {
public:
    Status set_active(bool on) override {
        requests.push_back(on);
        if (failure) return fail(*failure);
        return {};
    }
    std::vector<bool> requests;  // every request, in order
    std::optional<std::string> failure;
};

// A fake shell whose tray host can come and go.
class TrayHostApp : public shell::FakeApp {
public:
    bool tray_host_present() override {
        ++host_queries;
        return host;
    }
    void exit(int code) override {
        exits.push_back(code);
        shell::FakeApp::exit(code);
    }
    bool host = true;
    int host_queries = 0;
    std::vector<int> exits;  // every exit asked, in order
};

template <class AppT = shell::FakeApp>
class WindowTestOf : public ::testing::Test {
protected:
    void SetUp() override {
        app.set_app_data_dir(dir_.string());
        restore = std::make_shared<window::FullscreenRestoreState>();
        keep_awake = std::make_shared<window::KeepAwake>();
        app.state().manage(restore);
        app.state().manage(keep_awake);
        app.platform().keep_awake = &service;
        runtime_.emplace(2);
        use_runtime_.emplace(*runtime_);
    }
    void TearDown() override {
        // Main-thread jobs still queued are dropped so that no task waits for them; the runtime
        // then finishes its jobs (the start-up clean-up among them) while the app and its folder
        // still exist.
        app.begin_shutdown();
        runtime_.reset();
        use_runtime_.reset();
    }

    void store(std::string_view key, std::string_view value) {
        auto db = storage::open_database(app);
        ASSERT_TRUE(db) << db.error();
        auto written = storage::write_config(*db, key, value);
        ASSERT_TRUE(written) << written.error();
    }
    std::optional<std::string> stored(std::string_view key) {
        auto db = storage::open_database(app);
        if (!db) return std::nullopt;
        auto value = storage::read_stored_config(*db, key);
        return value ? *value : std::nullopt;
    }
    // Makes the database impossible to open: the application-data folder cannot be found.
    void break_database() { app.fail_app_data_dir("no home folder"); }

    bool restoring(const std::string& label) {
        std::lock_guard lock(restore->mutex);
        return restore->labels.contains(label);
    }

    ::zelvora::testing::TempDir tmp_{"window-test"};
    const std::filesystem::path dir_ = tmp_;
    AppT app;
    CountingKeepAwake service;
    std::shared_ptr<window::FullscreenRestoreState> restore;
    std::shared_ptr<window::KeepAwake> keep_awake;

private:
    std::optional<app::Runtime> runtime_;
    std::optional<app::RuntimeOverride> use_runtime_;
};

using WindowTest = WindowTestOf<>;

}  // namespace zelvora::test
