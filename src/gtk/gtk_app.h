// The application object of the GTK 3 / WebKitGTK shell.
//
// Built in steps on the main thread: shared values go into state(), then the dialog facility, the
// setup hook and the command handler are registered, and run() builds the application from the
// context and runs the GTK main loop until exit() is asked.
//
// Every window holds exactly one web view. All web views share one WebKitWebContext whose website
// data (browser storage among it) persists under the application-data folder. The embedded page is
// served under "app://localhost/"; local files come from the asset server on 127.0.0.1. The page
// reaches the command handler through a script message handler (see gtk_bridge.h); calls are
// accepted only from the page origin, and navigation away from it is refused.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/app_context.h"
#include "gtk/gtk_main_queue.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zelvora::shell_core {
class AssetScope;
class PageServer;
}  // namespace zelvora::shell_core

namespace zelvora::asset_server {
class AssetServer;
}  // namespace zelvora::asset_server

namespace zelvora::gtk {

class GtkShellWindow;
class GtkTray;

class GtkApp final : public shell::App {
public:
    // `argv0` is the program as started (used to start it again); `args` the arguments after it.
    GtkApp(std::string argv0, std::vector<std::string> args);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    // ---- building ----
    // The native dialogs, with their page script that turns `alert` and `confirm` into calls of
    // the dialog plugin.
    void register_dialogs();
    void set_setup(std::function<Status(shell::App&)> setup);
    void set_command_handler(shell::CommandHandler handler);

    // Builds the application with the context on the calling thread, which becomes the main
    // thread, runs the setup hook and then the main loop. Returns the exit code asked through
    // exit(), or why the application could not be built ("Failed to setup app: ..." when the
    // setup hook failed).
    Result<int> run(shell::AppContext context);

    // ---- App ----
    const shell::AppContext& context() const override { return context_; }
    shell::StateRegistry& state() override { return state_; }
    shell::AssetScopeHandle& asset_scope() override;
    shell::Dialogs& dialogs() override;
    platform::Services& platform() override { return services_; }
    Result<std::string> app_data_dir() const override;
    std::vector<std::string> args() const override { return args_; }

    shell::WindowPtr get_window(const std::string& label) override;
    std::vector<shell::WindowPtr> windows() override;
    Result<shell::WindowPtr> create_window(const shell::WindowConfig& config) override;

    Status create_tray(shell::TrayConfig config) override;
    Result<shell::MenuItemPtr> create_menu_item(const std::string& id, const std::string& text) override;
    bool tray_host_present() override;

    Status post_to_main(std::function<void()> job) override;
    bool on_main_thread() const override;

    void exit(int code) override;
    void restart() override;

    // The base of asset URLs ("http://127.0.0.1:PORT/TOKEN"); empty before run().
    std::string asset_base() const;

    struct Internals;

private:
    Result<std::shared_ptr<GtkShellWindow>> build_window(const shell::WindowConfig& config, bool load);
    WebKitWebView* new_web_view();
    // A web view for a new window, with a reference the caller owns: with `spare`, the spare one
    // when it is ready (its web process already started), else a new one.
    WebKitWebView* take_web_view(bool spare);
    void prepare_spare_view_later();
    // The label of the window that holds the view; empty for none.
    std::string label_of(WebKitWebView* view);
    std::string tray_icon_dir();
    void quit_loop();

    std::string argv0_;
    std::vector<std::string> args_;
    shell::AppContext context_;
    shell::StateRegistry state_;
    platform::Services services_;
    MainQueue queue_;
    std::unique_ptr<shell::Dialogs> dialogs_;
    bool dialog_script_ = false;
    std::function<Status(shell::App&)> setup_;
    shell::CommandHandler handler_;

    std::unique_ptr<shell_core::AssetScope> scope_;
    std::unique_ptr<asset_server::AssetServer> asset_server_;
    std::unique_ptr<shell_core::PageServer> page_server_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitWebView* spare_view_ = nullptr;  // a reference is held
    unsigned spare_timer_ = 0;  // the source that makes the next spare view
    bool automation_ = false;

    mutable std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<GtkShellWindow>> windows_;
    std::map<std::string, std::unique_ptr<GtkTray>> trays_;
    std::string tray_dir_;

    bool loop_running_ = false;
    bool exit_requested_ = false;
    int exit_code_ = 0;
};

}  // namespace zelvora::gtk
