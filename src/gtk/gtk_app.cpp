/*
 * Builds the GTK side of the application, runs its main loop and takes it down again. run brings
 * up the asset scope, the asset server, the page server and the web context in that order, since
 * each server needs what came before it, then calls the setup hook and enters the loop. The
 * register and set methods only store what later steps use, so the setup hook must be stored
 * before run. Work from elsewhere reaches the loop through queue_, which run closes on its way
 * out.
 */
#include "gtk/gtk_app.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "platform/app_dirs.h"
#include "shell_core/scope_patterns.h"
#include "asset_server/asset_server.h"
#include "gtk/gtk_app_internals.h"
#include "gtk/gtk_bridge.h"
#include "gtk/gtk_dialogs.h"
#include "gtk/gtk_tray.h"
#include "gtk/gtk_web_context.h"
#include "shell_core/page_protocol.h"

namespace zelvora::gtk {

namespace {

// Stands in until the dialog facility is registered.
class NoDialogs final : public shell::Dialogs {
public:
    // done is called before this returns, with the same empty value for each picker, so callers
    // must cope with an answer that arrives inside the call.
    void pick_folder(shell::FileDialogOptions, std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void pick_folders(shell::FileDialogOptions,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::nullopt);
    }
    void pick_files(shell::FileDialogOptions,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::nullopt);
    }
    // The callback is never called here; the returned failure is the only answer.
    Status ask(shell::MessageDialogOptions, std::function<void(bool)>) override {
        return fail("no dialog facility is registered");
    }
};

// Gives null unless the buffer holds exactly four bytes per pixel: a 32 by 32 icon needs 4096. The
// caller owns the returned reference.
GdkPixbuf* pixbuf_of(const shell::TrayIcon& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return nullptr;
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's lifetime. The
    // pixbuf keeps its own reference to the bytes, hence the unref below.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

// ---- building ---------------------------------------------------------------------------------

GtkApp::GtkApp(std::string argv0, std::vector<std::string> args)
    : argv0_(std::move(argv0)), args_(std::move(args)), dialogs_(std::make_unique<NoDialogs>()) {
    mark_main_thread();
}

// Repeats part of the clean-up in run, because run returns early on errors. g_rmdir removes only
// an empty folder, so it comes after the trays are cleared.
GtkApp::~GtkApp() {
    trays_.clear();
    if (asset_server_) asset_server_->stop();
    if (!tray_dir_.empty()) g_rmdir(tray_dir_.c_str());
}

void GtkApp::register_dialogs() {
    // The job poster captures this, so the dialogs must not outlive the app.
    dialogs_ = std::make_unique<GtkDialogs>([this](std::function<void()> job) { return post_to_main(std::move(job)); });
    dialog_script_ = true;
}

void GtkApp::set_setup(std::function<Status(shell::App&)> setup) { setup_ = std::move(setup); }

void GtkApp::set_command_handler(shell::CommandHandler handler) { handler_ = std::move(handler); }

Result<int> GtkApp::run(shell::AppContext context) {
    mark_main_thread();
    context_ = std::move(context);
    // Unlike gtk_init, this reports a missing display to the caller and does not end the process.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (GTK could not be initialised)");

    auto data_dir = app_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());

    scope_ = std::make_unique<shell_core::AssetScope>(context_.asset_scope, shell_core::scope_folders_from_env(context_.identifier));
    asset_server_ = std::make_unique<asset_server::AssetServer>();
    if (auto started = asset_server_->start(*scope_, kPageOrigin); !started)
        return std::unexpected(started.error());
    // The page policy names the asset server's origin, so this must follow a successful start.
    page_server_ = std::make_unique<shell_core::PageServer>(context_, shell_core::PolicyOrigins{"", asset_server_->origin()});

    web_context_ = new_web_context(*data_dir);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    // The handler gets this as a bare pointer with no destroy notification, so the app must stay
    // alive while the context can still request pages.
    webkit_web_context_register_uri_scheme(web_context_, kPageScheme, &Internals::on_page_request, this, nullptr);

#ifdef ZELVORA_TEST_BUILD
    if (const char* flag = std::getenv("ZELVORA_AUTOMATION"); flag && std::strcmp(flag, "1") == 0) {
        automation_ = true;
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Internals::on_automation_started), this);
    }
#endif

    if (GdkPixbuf* icon = pixbuf_of(context_.default_window_icon)) {
        // GTK takes its own reference to the icon, so ours is released right after.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    // Runs once the servers and the web context exist but before the loop, so the hook can already
    // use asset_base. A std::exception from it becomes an ordinary error with the same prefix.
    if (setup_) {
        const std::string prefix = "Failed to setup app: error encountered during setup hook: ";
        Status ok;
        try {
            ok = setup_(*this);
        } catch (const std::exception& e) {
            ok = fail(e.what());
        }
        if (!ok) return fail(prefix + ok.error());
    }

    // An exit requested during setup must skip the loop: quitting before gtk_main has started
    // would not stop a loop entered later.
    if (!exit_requested_) {
        prepare_spare_view_later();
        loop_running_ = true;
        gtk_main();
        loop_running_ = false;
    }
    // Removes the timer so that it cannot fire after the loop; zero means none is pending.
    if (spare_timer_) g_source_remove(spare_timer_);
    spare_timer_ = 0;
    if (spare_view_) {
        // Destroying the widget does not release the app's own reference, so the unref is needed
        // as well.
        gtk_widget_destroy(GTK_WIDGET(spare_view_));
        g_object_unref(spare_view_);
        spare_view_ = nullptr;
    }
    // Shutdown begins before the pending jobs are dropped; in the other order, a job posted
    // between the two calls could stay queued.
    queue_.begin_shutdown();
    queue_.drop_pending();
    trays_.clear();
    if (!tray_dir_.empty()) g_rmdir(tray_dir_.c_str());
    return exit_code_;
}

// ---- App --------------------------------------------------------------------------------------

shell::AssetScopeHandle& GtkApp::asset_scope() {
    // Allows use before run, with a default scope. run replaces that object, so a reference
    // obtained earlier must not be kept across it.
    if (!scope_) scope_ = std::make_unique<shell_core::AssetScope>();
    return *scope_;
}

shell::Dialogs& GtkApp::dialogs() { return *dialogs_; }

Result<std::string> GtkApp::app_data_dir() const {
    std::string dir = platform::app_data_dir_from_env();
    // Only an absolute path is accepted, so the folder never depends on the working directory. run
    // stops on this error before any server starts.
    if (dir.empty() || dir.front() != '/') return fail("Failed to resolve the application-data folder");
    return dir;
}

// Empty until run has created the asset server.
std::string GtkApp::asset_base() const { return asset_server_ ? asset_server_->base_url() : std::string(); }

Status GtkApp::post_to_main(std::function<void()> job) { return queue_.post(std::move(job)); }

bool GtkApp::on_main_thread() const { return is_main_thread(); }

}  // namespace zelvora::gtk
