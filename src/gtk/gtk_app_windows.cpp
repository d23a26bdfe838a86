// GtkApp's windows: the web views kept ready for them, and the building of a window around one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/gtk_app_internals.h"
#include "gtk/gtk_bridge.h"
#include "gtk/gtk_trace.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_window.h"

namespace zelvora::gtk {

namespace {

// How long a window built to show once its page has drawn waits at most for the page to say so.
constexpr unsigned kFirstScreenWaitMs = 1500;
// From a window's build, or the loop's start, to the next spare web view.
constexpr unsigned kSpareViewDelayMs = 1000;

std::string page_address(const std::string& url) {
    if (url.starts_with(std::string(kPageScheme) + ":")) return url;
    std::string_view rest = url;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(kPageOrigin) + "/" + std::string(rest);
}

}  // namespace

shell::WindowPtr GtkApp::get_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<shell::WindowPtr> GtkApp::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<shell::WindowPtr> out;
    for (auto& [label, window] : windows_) out.push_back(window);
    return out;
}

Result<shell::WindowPtr> GtkApp::create_window(const shell::WindowConfig& config) {
    auto window = build_window(config, true);
    if (!window) return std::unexpected(window.error());
    return shell::WindowPtr(*window);
}

WebKitWebView* GtkApp::new_web_view() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [content](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(bridge_script(asset_base()));
    if (dialog_script_) add_script(dialog_page_script());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kFirstScreenHandlerName);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content,
                                              "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Internals::on_decide_policy), this);
    g_signal_connect(view, "close", G_CALLBACK(&Internals::on_view_close), this);
    return view;
}

WebKitWebView* GtkApp::take_web_view(bool spare) {
    WebKitWebView* view = spare ? spare_view_ : nullptr;
    if (view) spare_view_ = nullptr;
    if (!view) {
        view = new_web_view();
        draw_without_compositing(view);
        g_object_ref_sink(view);
    }
    return view;
}

// A window's first page waited about 0.3 s for its web process to start (bench/window_open.py).
// One web view is kept ready with its process started on a page of the embedded origin, so that
// the next window's page loads in that process: a load within the origin keeps it. A new one is
// made a while after each window takes it, when the window's own page is no longer loading.
//
// Not under automation: the driver would list the spare view among the program's pages.
void GtkApp::prepare_spare_view_later() {
    if (spare_view_ || spare_timer_ || !web_context_ || exit_requested_ || automation_) return;
    spare_timer_ = g_timeout_add(kSpareViewDelayMs, [](gpointer data) -> gboolean {
        auto* app = static_cast<GtkApp*>(data);
        app->spare_timer_ = 0;
        if (app->spare_view_ || app->exit_requested_) return G_SOURCE_REMOVE;
        WebKitWebView* view = app->new_web_view();
        draw_without_compositing(view);
        g_object_ref_sink(view);
        webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/" + kSparePagePath).c_str());
        app->spare_view_ = view;
        trace_step("spare", "ready");
        return G_SOURCE_REMOVE;
    }, this);
}

Result<std::shared_ptr<GtkShellWindow>> GtkApp::build_window(const shell::WindowConfig& config, bool load) {
    if (!is_main_thread()) return fail("windows can only be built on the main thread");
    if (!web_context_) return fail("the application is not running");
    if (config.label.empty()) return fail("a window needs a label");
    if (get_window(config.label)) return fail("a window with the label " + config.label + " already exists");
    if (!(config.width >= 1 && config.height >= 1)) return fail("invalid window size");

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(widget);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, int(config.width + 0.5), int(config.height + 0.5));
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_decorated(gtk_window, config.decorations);
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);

    WebKitWebView* view = take_web_view(load);
    GtkWidget* staging = nullptr;
    if (config.show_when_drawn && load) {
        // The page loads and draws its first screen in an offscreen window of the window's size;
        // the window comes on screen once the view has moved in (GtkShellWindow::page_drawn).
        staging = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(staging), int(config.width + 0.5), int(config.height + 0.5));
        gtk_container_add(GTK_CONTAINER(staging), GTK_WIDGET(view));
    } else {
        gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    }
    g_object_unref(view);  // the container holds it
    gtk_widget_show(GTK_WIDGET(view));

    auto window = std::make_shared<GtkShellWindow>(config.label, gtk_window, view, [this](const std::string& label) {
        std::shared_ptr<GtkShellWindow> gone;  // released after the lock
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it != windows_.end()) {
            gone = std::move(it->second);
            windows_.erase(it);
        }
    });
    auto* link = new Internals::ViewLink{this, view, window};
    g_signal_connect_data(webkit_web_view_get_user_content_manager(view),
                          (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                          G_CALLBACK(&Internals::on_message), link,
                          [](gpointer p, GClosure*) { delete static_cast<Internals::ViewLink*>(p); },
                          GConnectFlags(0));
    g_signal_connect_data(webkit_web_view_get_user_content_manager(view),
                          (std::string("script-message-received::") + kFirstScreenHandlerName).c_str(),
                          G_CALLBACK(&Internals::on_first_screen), new std::weak_ptr<GtkShellWindow>(window),
                          [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(p); },
                          GConnectFlags(0));
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(&Internals::on_web_process_terminated),
                          new Internals::RestartLink{config.label, load ? page_address(config.url) : "",
                                                     window, shell_core::PageRestartLimit()},
                          [](gpointer p, GClosure*) { delete static_cast<Internals::RestartLink*>(p); },
                          GConnectFlags(0));
    {
        std::lock_guard lock(windows_mutex_);
        windows_[config.label] = window;
    }
    auto free_label = [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); };
    g_signal_connect_data(view, "load-changed", G_CALLBACK(&Internals::on_load_changed), new std::string(config.label),
                          free_label, GConnectFlags(0));
    g_signal_connect_data(widget, "map-event", G_CALLBACK(&Internals::on_mapped), new std::string(config.label),
                          free_label, GConnectFlags(0));

    window->set_min_size(config.min_width, config.min_height);
    window->set_functions(config.maximizable, config.minimizable, config.closable);
    if (!config.focusable) (void)window->set_focusable(false);
    if (!config.shadow) (void)window->set_shadow(false);
    if (config.skip_taskbar) (void)window->set_skip_taskbar(true);
    if (config.visible_on_all_workspaces) (void)window->set_visible_on_all_workspaces(true);
    if (config.background_color) {
        (void)window->set_background_color(*config.background_color);
        (void)window->set_webview_background_color(*config.background_color);
    }
    if (config.theme) (void)window->set_theme(config.theme);
    gtk_widget_realize(widget);  // the native handle exists from now on

    if (staging) {
        window->stage(staging, kFirstScreenWaitMs);
        gtk_widget_show_all(staging);
    }
    if (load) webkit_web_view_load_uri(view, page_address(config.url).c_str());
    if (config.visible) (void)window->show();
    trace_step("built", config.label);
    prepare_spare_view_later();
    return window;
}

std::string GtkApp::label_of(WebKitWebView* view) {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, window] : windows_)
        if (window->web_view() == view) return label;
    return "";
}

}  // namespace zelvora::gtk
