// A recording stand-in for the shell, for tests and the command driver.
//
// FakeApp implements shell::App without a display: windows record every call made on them,
// dialogs answer from a queue of scripted answers, jobs posted to the main thread wait in a queue
// that the test drains, and exit codes, restarts and the tray are recorded. Any operation can be
// told to fail with a given text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/app_context.h"
#include "shell_core/scope_patterns.h"

namespace zelvora::shell {

class FakeApp;

// ---- windows ------------------------------------------------------------------------------------

class FakeWindow : public Window {
public:
    FakeWindow(FakeApp* app, WindowConfig config);

    std::string label() const override;

    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status set_focus() override;
    Status center() override;
    Status unmaximize() override;
    Status set_fullscreen(bool on) override;
    Status set_decorations(bool on) override;
    Status set_shadow(bool on) override;
    Status set_skip_taskbar(bool skip) override;
    Status set_focusable(bool focusable) override;
    Status set_visible_on_all_workspaces(bool on) override;
    Status set_size_logical(double width, double height) override;
    Status set_position_physical(PhysicalPosition pos) override;
    Status set_size_physical(PhysicalSize size) override;
    Status set_background_color(Rgba color) override;
    Status set_webview_background_color(Rgba color) override;
    Status set_theme(std::optional<Theme> theme) override;
    Status set_title(const std::string& title) override;

    Result<bool> is_visible() const override;
    Result<bool> is_fullscreen() const override;
    Result<bool> is_maximized() const override;
    Result<PhysicalPosition> outer_position() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<std::vector<Monitor>> available_monitors() const override;
    Result<uint64_t> native_handle() const override;

    Status eval(const std::string& script) override;
    void on_event(std::function<void(const WindowEvent&)> handler) override;

    // ---- for tests ----

    // Every call in order, as text: "show()", "set_fullscreen(true)", "set_size_logical(800,600)",
    // "set_background_color(26,27,30,255)", "set_theme(dark)" / "set_theme(light)" /
    // "set_theme(none)", "set_title(Zelvora)", "eval(window.location.reload())", "is_visible()".
    // A call that failed is logged too.
    std::vector<std::string> calls() const;
    // The same without the queries (is_*, outer_position, inner_size, available_monitors,
    // native_handle).
    std::vector<std::string> actions() const;
    // The scripts given to eval, in order.
    std::vector<std::string> scripts() const;
    void clear_calls();
    // Calls made from a thread other than the app's main thread.
    std::vector<std::string> off_main_thread_calls() const;

    // Makes every later call of the operation (its method name, e.g. "set_fullscreen") fail with
    // the text, until cleared. `fail_once` fails only the next call.
    void fail(const std::string& operation, std::string text);
    void fail_once(const std::string& operation, std::string text);
    void clear_failure(const std::string& operation);

    // State the operations change and the queries report.
    const WindowConfig& config() const { return config_; }
    void set_visible(bool on);
    void set_fullscreen_state(bool on);
    void set_maximized(bool on);
    void set_minimized(bool on);
    bool visible() const;
    bool fullscreen() const;
    bool maximized() const;
    bool minimized() const;
    bool focused() const;
    std::optional<Theme> theme() const;
    std::optional<Rgba> background_color() const;
    std::optional<Rgba> webview_background_color() const;
    void set_monitors(std::vector<Monitor> monitors);
    void set_scale_factor(double scale);
    void set_native_handle(std::optional<uint64_t> handle);  // nothing: the query fails

    // Delivers an event to the handlers, on the calling thread.
    void emit(const WindowEvent& event);
    void emit(WindowEventKind kind);
    // A click on the close button: runs the handlers with a CloseRequested event; when none of
    // them prevents the close, the window is destroyed (Destroyed is delivered and the app
    // forgets it). Returns whether the window was destroyed.
    bool request_close();
    bool destroyed() const;
    size_t handler_count() const;

private:
    Status record(const std::string& operation, const std::string& text);
    void record_query(const std::string& operation, const std::string& text, Status* failure) const;

    FakeApp* app_;
    WindowConfig config_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    mutable std::vector<bool> is_query_;
    mutable std::vector<std::string> off_main_;
    std::vector<std::string> scripts_;
    std::map<std::string, std::string> failures_;
    mutable std::map<std::string, std::string> failures_once_;
    std::vector<std::function<void(const WindowEvent&)>> handlers_;

    bool visible_ = true;
    bool fullscreen_ = false;
    bool maximized_ = false;
    bool minimized_ = false;
    bool focused_ = false;
    bool destroyed_ = false;
    std::optional<Theme> theme_;
    std::optional<Rgba> background_;
    std::optional<Rgba> webview_background_;
    PhysicalPosition position_;
    PhysicalSize size_;
    double scale_ = 1.0;
    std::vector<Monitor> monitors_;
    std::optional<uint64_t> native_handle_;
};

using FakeWindowPtr = std::shared_ptr<FakeWindow>;

// ---- dialogs --------------------------------------------------------------------------------------

// What a dialog was asked with.
struct DialogRequest {
    std::string kind;  // "pick_folder", "pick_folders", "pick_files" or "ask"
    std::string title;
    std::string message;       // ask only
    std::string ok_label;      // ask only
    std::string cancel_label;  // ask only
    std::string owner;         // the owner window's label, empty when none
};

// Answers dialogs from a queue. An answer is a JSON value: null (cancelled), a text (one path
// or URL), an array of texts (several), or a boolean (the ok or cancel button of `ask`). A picker
// given a text where it picks several gets a list of one; a single picker given an array gets its
// first element. An empty queue answers as cancelled. Callable from any thread; the answer is
// given on the calling thread unless answers are held.
class FakeDialogs : public Dialogs {
public:
    void pick_folder(FileDialogOptions opts,
                     std::function<void(std::optional<std::string>)> done) override;
    void pick_folders(FileDialogOptions opts,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void pick_files(FileDialogOptions opts,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override;
    Status ask(MessageDialogOptions opts, std::function<void(bool)> done) override;

    // ---- for tests ----
    void push_answer(nlohmann::json answer);
    void set_answers(const nlohmann::json& array);  // replaces the queue with the array's elements
    std::vector<DialogRequest> requests() const;
    size_t request_count() const;
    // `ask` fails with the text (and never answers) until cleared.
    void fail_ask(std::optional<std::string> text);
    // While held, answers wait until release_answers(), which gives them on the calling thread.
    void hold_answers(bool hold);
    size_t release_answers();
    size_t held_count() const;

private:
    nlohmann::json next_answer(DialogRequest request);
    void deliver(std::function<void()> answer);

    mutable std::mutex mutex_;
    std::deque<nlohmann::json> answers_;
    std::vector<DialogRequest> requests_;
    std::optional<std::string> ask_failure_;
    bool hold_ = false;
    std::vector<std::function<void()>> held_;
};

// ---- tray -----------------------------------------------------------------------------------------

class FakeMenuItem : public MenuItem {
public:
    FakeMenuItem(std::string id, std::string text);
    std::string id() const override;
    std::string text() const override;
    Status set_text(const std::string& text) override;

    // ---- for tests ----
    std::vector<std::string> texts_set() const;       // every text given to set_text, in order
    void fail_set_text(std::optional<std::string> text);  // nothing: succeed again

private:
    mutable std::mutex mutex_;
    std::string id_;
    std::string text_;
    std::vector<std::string> history_;
    std::optional<std::string> failure_;
};

using FakeMenuItemPtr = std::shared_ptr<FakeMenuItem>;

// ---- asset scope ----------------------------------------------------------------------------------

// Records the folders allowed and answers is_allowed with the shell's own scope rules
// (shell_core::AssetScope: everything below a folder allowed recursively, never through a component
// that begins with ".").
class FakeAssetScope : public AssetScopeHandle {
public:
    struct Entry {
        std::string path;
        bool recursive = true;
        bool operator==(const Entry&) const = default;
    };

    Status allow_directory(const std::string& path, bool recursive) override;
    bool is_allowed(const std::string& path) const override;

    std::vector<Entry> allowed() const;
    std::vector<std::string> allowed_paths() const;
    // allow_directory fails with the text until cleared.
    void fail_allow(std::optional<std::string> text);

private:
    mutable std::mutex mutex_;
    shell_core::AssetScope scope_;
    std::vector<Entry> allowed_;
    std::optional<std::string> failure_;
};

// ---- responder --------------------------------------------------------------------------------------

// What a call was answered with, kept apart from the responder so that it outlives it.
struct CallOutcome {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int answers = 0;  // every answer given, also the ignored later ones
    bool ok = false;
    std::string text;    // the compact JSON of the first answer
    bool dropped = false;  // the responder went away unanswered

    bool answered() const;
    // Waits until answered; false on timeout.
    bool wait(std::chrono::milliseconds timeout) const;
    // The error text when the call was rejected with a JSON string, else nothing.
    std::optional<std::string> error() const;
    // The first answer's JSON value.
    nlohmann::json value() const;
};

// Records the first answer; later answers are counted and ignored. Destroyed unanswered, it
// rejects with "command <name> was dropped without an answer" and marks the outcome dropped.
class FakeResponder : public Responder {
public:
    explicit FakeResponder(std::string command = {},
                           std::shared_ptr<CallOutcome> outcome = std::make_shared<CallOutcome>());
    ~FakeResponder() override;
    void resolve(const nlohmann::json& value) override;
    void reject(const nlohmann::json& value) override;
    void resolve_json_text(const std::string& text) override;

    const std::shared_ptr<CallOutcome>& outcome() const { return outcome_; }

private:
    void answer(bool ok, std::string text);
    std::string command_;
    std::shared_ptr<CallOutcome> outcome_;
};

// A call as the shell would deliver it, with a recording responder.
struct FakeCall {
    Invoke invoke;
    std::shared_ptr<CallOutcome> outcome;
};
FakeCall make_call(std::string name, nlohmann::json args = nlohmann::json::object(),
                   WindowPtr window = nullptr);
// The same with a raw byte payload.
FakeCall make_raw_call(std::string name, std::string bytes, WindowPtr window = nullptr);

// ---- the application ------------------------------------------------------------------------------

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
