// A recording stand-in for the shell, for tests and the command driver.
//
// FakeApp implements shell::App without a display: windows record every call made on them,
// dialogs answer from a queue of scripted answers, jobs posted to the main thread wait in a queue
// that the test drains, and exit codes, restarts and the tray are recorded. Any operation can be
// told to fail with a given text.
//
// Each fake has a file of its own: support/fake_window.h, fake_dialogs.h, fake_menu_item.h,
// fake_asset_scope.h and fake_responder.h; this header includes them all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/app_context.h"
#include "support/fake_asset_scope.h"
#include "support/fake_dialogs.h"
#include "support/fake_menu_item.h"
#include "support/fake_responder.h"
#include "support/fake_window.h"

namespace zelvora::shell {

class FakeApp : public App {
public:
    // The main thread is the thread that makes the FakeApp (see set_main_thread).
    FakeApp();
    explicit FakeApp(AppContext context);
    ~FakeApp() override;  // drops the jobs still queued

    const AppContext& context() const override;
    StateRegistry& state() override;
    AssetScopeHandle& asset_scope() override;
    Dialogs& dialogs() override;
    platform::Services& platform() override;

    // The folder given with set_app_data_dir, else platform::app_data_dir_from_env().
    Result<std::string> app_data_dir() const override;
    std::vector<std::string> args() const override;

    WindowPtr get_window(const std::string& label) override;
    std::vector<WindowPtr> windows() override;
    Result<WindowPtr> create_window(const WindowConfig& config) override;

    Status create_tray(TrayConfig config) override;
    Result<MenuItemPtr> create_menu_item(const std::string& id, const std::string& text) override;

    Status post_to_main(std::function<void()> job) override;
    bool on_main_thread() const override;

    void exit(int code) override;
    void restart() override;

    // ---- for tests ----
    // Calls from a page: the handler takes the program's own commands, and deliver() routes a
    // call as every shell does (shell_core/bridge.h), access check included.
    void set_command_handler(CommandHandler handler);
    void deliver(Invoke& call);

    AppContext& mutable_context() { return context_; }
    FakeDialogs& fake_dialogs() { return dialogs_; }
    FakeAssetScope& fake_asset_scope() { return scope_; }

    void set_app_data_dir(std::string dir);
    void fail_app_data_dir(std::optional<std::string> text);
    void set_args(std::vector<std::string> args);

    // A window made as the shell would have made it (recorded like create_window, but never
    // failing and not counted in created_configs).
    FakeWindowPtr add_window(WindowConfig config);
    FakeWindowPtr add_window(const std::string& label);
    FakeWindowPtr fake_window(const std::string& label);
    std::vector<WindowConfig> created_configs() const;
    // create_window fails with the text until cleared.
    void fail_create_window(std::optional<std::string> text);
    void forget_window(const std::string& label);  // as when the window is destroyed

    // Tray.
    const std::optional<TrayConfig>& tray() const { return tray_; }
    void fail_create_tray(std::optional<std::string> text);
    void fail_create_menu_item(std::optional<std::string> text);
    std::vector<FakeMenuItemPtr> menu_items() const;
    FakeMenuItemPtr menu_item(const std::string& id) const;
    // Delivers a menu selection to the tray's handler, on the calling thread.
    void select_tray_item(const std::string& item_id);

    // The main-thread queue.
    size_t run_pending();  // runs the jobs queued at the time of the call, on the calling thread
    size_t pending() const;
    size_t posted_count() const;  // every job accepted so far
    // Runs queued jobs as they arrive until `done` holds, exit was called, or the time is up.
    // Returns whether `done` holds.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // From now on post_to_main fails; the jobs still queued are dropped without running.
    void begin_shutdown();
    bool shutting_down() const;
    // post_to_main fails with the text (without shutting down) until cleared.
    void fail_post(std::optional<std::string> text);
    void set_main_thread(std::thread::id id = std::this_thread::get_id());

    std::optional<int> exit_code() const;
    int restart_count() const;

private:
    AppContext context_;
    StateRegistry state_;
    FakeAssetScope scope_;
    FakeDialogs dialogs_;
    platform::Services services_;
    CommandHandler handler_;

    mutable std::mutex mutex_;
    std::condition_variable queue_changed_;
    std::optional<std::string> app_data_dir_;
    std::optional<std::string> app_data_dir_failure_;
    std::vector<std::string> args_;
    std::vector<FakeWindowPtr> windows_;
    std::vector<WindowConfig> created_;
    std::optional<std::string> create_window_failure_;
    std::optional<TrayConfig> tray_;
    std::optional<std::string> tray_failure_;
    std::optional<std::string> menu_item_failure_;
    std::vector<FakeMenuItemPtr> menu_items_;
    std::deque<std::function<void()>> jobs_;
    size_t posted_ = 0;
    bool shutdown_ = false;
    std::optional<std::string> post_failure_;
    std::thread::id main_thread_;
    std::optional<int> exit_code_;
    int restarts_ = 0;
};

// The context a test app runs with: product "Zelvora", version "0.2.2", identifier
// "com.nolt.zelvora2".
AppContext minimal_app_context();

}  // namespace zelvora::shell
