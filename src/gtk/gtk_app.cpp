#include "gtk/gtk_app.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/app_dirs.h"
#include "shell_core/bridge.h"
#include "shell_core/scope_patterns.h"
#include "asset_server/asset_server.h"
#include "gtk/gtk_bridge.h"
#include "gtk/gtk_dialogs.h"
#include "gtk/gtk_trace.h"
#include "gtk/gtk_tray.h"
#include "gtk/gtk_web_context.h"
#include "gtk/gtk_window.h"
#include "shell_core/page_protocol.h"
#include "shell_core/page_restart.h"

namespace zelvora::gtk {

using nlohmann::json;

namespace {

constexpr const char* kPageScheme = "app";
// How long a window built to show once its page has drawn waits at most for the page to say so.
constexpr unsigned kFirstScreenWaitMs = 1500;
// From a window's build, or the loop's start, to the next spare web view.
constexpr unsigned kSpareViewDelayMs = 1000;
// What the spare view loads: an empty document of the embedded origin, answered by the shell
// itself (the page server would answer the page), so that no page script runs in it.
constexpr const char* kSparePagePath = "spare";
// It draws a few words in the page's font stack, so that the process has looked up its fonts,
// the system's CJK font among them, before a page needs them.
constexpr const char* kSparePage =
    "<!doctype html><meta charset=\"utf-8\"><title></title>"
    "<body style=\"font-family: 'HarmonyOS Sans SC', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', "
    "sans-serif\"><p>设置 瀑布流 走马灯 Zelvora 0123456789</p><p style=\"font-weight: 600\">保存 添加文件夹</p>";

// Stands in until the dialog facility is registered.
class NoDialogs final : public shell::Dialogs {
public:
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
    Status ask(shell::MessageDialogOptions, std::function<void(bool)>) override {
        return fail("no dialog facility is registered");
    }
};

// The page's answer channel: a script message reply, answered on the main thread with the reply
// envelope as text alone, through the reply's message text (the page's script parses it; see
// gtk_bridge.h). No script value is made here: a value must live in one of the process's script
// machines, and WebKit rebuilds it in its own shared one, which it lets go after a pause and makes
// anew. A value made in the context of the call's message, held across a long job, came from a
// machine WebKit had already replaced; one made in a context of the shell's own crossed machines
// on every answer. Driven for a minute, the program died in the engine's allocator under
// webkit_script_message_reply_return_value that way; with text alone it did not.
class PendingReply {
public:
    explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
    ~PendingReply() {
        // Released on the main thread only: a reply released unanswered answers the page itself,
        // through WebKit's script context. One dropped elsewhere goes with the process.
        if (is_main_thread()) webkit_script_message_reply_unref(reply_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The envelope goes as the reply's message text, which WebKit carries through its error
    // path: the page's script reads every answer, success or failure, from there.
    void send_envelope_as_message_text(const std::string& envelope) {
        if (!g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr)) {
            webkit_script_message_reply_return_error_message(reply_, "The answer is not valid JSON");
            return;
        }
        webkit_script_message_reply_return_error_message(reply_, envelope.c_str());
    }

private:
    WebKitScriptMessageReply* reply_;
};

std::string uri_of(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
}

std::string page_address(const std::string& url) {
    if (url.starts_with(std::string(kPageScheme) + ":")) return url;
    std::string_view rest = url;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(kPageOrigin) + "/" + std::string(rest);
}

GdkPixbuf* pixbuf_of(const shell::TrayIcon& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return nullptr;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

// What a web view's signal handlers need; owned by the view.
struct GtkApp::Internals {
    struct ViewLink {
        GtkApp* app;
        WebKitWebView* view;  // not owned
        std::weak_ptr<GtkShellWindow> window;
    };

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* link = static_cast<ViewLink*>(data);
        GtkApp* app = link->app;
        auto pending = std::make_shared<PendingReply>(reply);
        auto refuse = [&](const std::string& text) {
            pending->send_envelope_as_message_text(shell_core::reply_envelope(false, text));
        };

        std::shared_ptr<GtkShellWindow> window = link->window.lock();
        if (!window || window->destroyed()) {
            refuse("The calling window is gone");
            return TRUE;
        }
        if (!is_page_origin(uri_of(link->view))) {
            refuse("Calls are accepted only from the embedded page");
            return TRUE;
        }
        if (!jsc_value_is_string(value)) {
            refuse("The bridge received a message that is not text");
            return TRUE;
        }
        char* text = jsc_value_to_string(value);
        auto message = shell_core::parse_bridge_message(text ? text : "");
        g_free(text);
        if (!message) {
            refuse(message.error());
            return TRUE;
        }

        // Called once. The reply moves into the job that sends it, so that its last reference
        // goes on the main thread, whichever thread lets the responder go.
        std::function<void(std::string)> sink = [pending, app](std::string envelope) mutable {
            std::shared_ptr<PendingReply> reply = std::move(pending);
            if (!reply) return;
            if (is_main_thread()) {
                reply->send_envelope_as_message_text(envelope);
                return;
            }
            // Refused only once the loop is ending, and the page ends with it.
            (void)app->post_to_main([reply = std::move(reply), envelope = std::move(envelope)] {
                reply->send_envelope_as_message_text(envelope);
            });
        };
        const std::string traced = window->label() + " " + message->name;
        trace_step("call", traced);
        sink = [sink = std::move(sink), traced](std::string envelope) mutable {
            trace_step("answer", traced);
            sink(std::move(envelope));
        };
        shell::Invoke call;
        call.name = message->name;
        call.payload = std::move(message->payload);
        call.window = window;
        call.responder = std::make_shared<shell_core::SinkResponder>(message->name, std::move(sink));
        shell_core::route_call(*app, call, app->handler_);
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (!uri || !is_navigation_allowed(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    // A window whose web process ended is blank until its page is loaded again.
    struct RestartLink {
        std::string label;
        std::string address;  // the page the window was built with, or empty
        std::weak_ptr<GtkShellWindow> window;
        shell_core::PageRestartLimit limit;
    };

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        auto* link = static_cast<RestartLink*>(data);
        std::string why = shell_core::page_end_reason(int(reason));
        // A page that ended before its first screen will not say it drew one.
        if (auto window = link->window.lock()) window->page_drawn();
        // A process that ends before its page was committed leaves no page to reload.
        std::string uri = uri_of(view);
        if (uri.empty()) uri = link->address;
        if (!link->limit.allow(shell_core::PageRestartLimit::Clock::now())) {
            std::fprintf(stderr,
                         "The page of the window %s ended (%s); not loading it again after %zu reloads "
                         "within %lld s until the window is chosen again\n",
                         link->label.c_str(), why.c_str(), shell_core::PageRestartLimit::kDefaultRestarts,
                         static_cast<long long>(shell_core::PageRestartLimit::kDefaultWindow.count()));
            // The limit holds only the reloads nobody asked for: a user who chooses the window
            // again (the tray, its command, the desktop-background toggle) shows it, and that
            // brings its page back.
            if (auto window = link->window.lock()) window->reload_page_when_shown(uri);
            return;
        }
        std::fprintf(stderr, "The page of the window %s ended (%s); loading it again\n", link->label.c_str(),
                     why.c_str());
        if (!uri.empty()) webkit_web_view_load_uri(view, uri.c_str());
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer label) {
        const char* step = event == WEBKIT_LOAD_STARTED     ? "load-started"
                           : event == WEBKIT_LOAD_COMMITTED ? "load-committed"
                           : event == WEBKIT_LOAD_FINISHED  ? "load-finished"
                                                            : "load-redirected";
        trace_step(step, *static_cast<std::string*>(label));
    }

    static gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer label) {
        trace_step("mapped", *static_cast<std::string*>(label));
        return FALSE;
    }

    static void on_first_screen(WebKitUserContentManager*, JSCValue*, gpointer data) {
        auto window = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock();
        if (!window || window->destroyed()) return;
        if (window->staged()) trace_step("first-screen", window->label());
        window->page_drawn();
    }

    static void on_view_close(WebKitWebView* view, gpointer) {
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
    }

    static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* app = static_cast<GtkApp*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        shell_core::PageResponse response;
        if (!uri || !is_page_origin(uri) || !app->page_server_) {
            response.status = 404;
            response.mime = "text/plain";
        } else {
            const char* path = webkit_uri_scheme_request_get_path(request);
            trace_step("page-request", app->label_of(webkit_uri_scheme_request_get_web_view(request)) + " " +
                                           (path ? path : "/"));
            if (path && std::string_view(path) == std::string("/") + kSparePagePath) {
                response.status = 200;
                response.mime = "text/html";
                response.body = kSparePage;
            } else {
                response = app->page_server_->serve(path ? path : "/");
            }
        }
        auto* body = new std::string(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); },
                                                   body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* answer =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
        if (!response.mime.empty()) webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Given as a header as well, so that the page's own requests see it.
        if (!response.mime.empty()) soup_message_headers_replace(headers, "Content-Type", response.mime.c_str());
        for (auto& [name, value] : response.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

#ifdef ZELVORA_TEST_BUILD
    // Automation: WebKitWebDriver asks for web views through the session; each one gets a window.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        auto* app = static_cast<GtkApp*>(data);
        const char* wanted = std::getenv("ZELVORA_AUTOMATION_WINDOW");
        std::string base = wanted && *wanted ? wanted : "automation";
        std::string label = base;
        for (int n = 2; app->get_window(label); ++n) label = base + "-" + std::to_string(n);
        shell::WindowConfig config;
        config.label = label;
        config.title = label;
        config.width = 1024;
        config.height = 768;
        auto window = app->build_window(config, false);
        if (!window) {
            std::fprintf(stderr, "Failed to create automation window: %s\n", window.error().c_str());
            return nullptr;
        }
        return (*window)->web_view();
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* app = static_cast<GtkApp*>(data);
        unsigned major = 0, minor = 0, micro = 0;
        std::sscanf(app->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "zelvora");
        webkit_application_info_set_version(info, major, minor, micro);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
    }
#endif
};

// ---- building ---------------------------------------------------------------------------------

GtkApp::GtkApp(std::string argv0, std::vector<std::string> args)
    : argv0_(std::move(argv0)), args_(std::move(args)), dialogs_(std::make_unique<NoDialogs>()) {
    mark_main_thread();
}

GtkApp::~GtkApp() {
    trays_.clear();
    if (asset_server_) asset_server_->stop();
    if (!tray_dir_.empty()) g_rmdir(tray_dir_.c_str());
}

void GtkApp::register_dialogs() {
    dialogs_ = std::make_unique<GtkDialogs>([this](std::function<void()> job) { return post_to_main(std::move(job)); });
    dialog_script_ = true;
}

void GtkApp::set_setup(std::function<Status(shell::App&)> setup) { setup_ = std::move(setup); }

void GtkApp::set_command_handler(shell::CommandHandler handler) { handler_ = std::move(handler); }

Result<int> GtkApp::run(shell::AppContext context) {
    mark_main_thread();
    context_ = std::move(context);
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (GTK could not be initialised)");

    auto data_dir = app_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());

    scope_ = std::make_unique<shell_core::AssetScope>(context_.asset_scope, shell_core::scope_folders_from_env(context_.identifier));
    asset_server_ = std::make_unique<asset_server::AssetServer>();
    if (auto started = asset_server_->start(*scope_, kPageOrigin); !started)
        return std::unexpected(started.error());
    page_server_ = std::make_unique<shell_core::PageServer>(context_, shell_core::PolicyOrigins{"", asset_server_->origin()});

    web_context_ = new_web_context(*data_dir);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    webkit_web_context_register_uri_scheme(web_context_, kPageScheme, &Internals::on_page_request, this, nullptr);

#ifdef ZELVORA_TEST_BUILD
    if (const char* flag = std::getenv("ZELVORA_AUTOMATION"); flag && std::strcmp(flag, "1") == 0) {
        automation_ = true;
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Internals::on_automation_started), this);
    }
#endif

    if (GdkPixbuf* icon = pixbuf_of(context_.default_window_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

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

    if (!exit_requested_) {
        prepare_spare_view_later();
        loop_running_ = true;
        gtk_main();
        loop_running_ = false;
    }
    if (spare_timer_) g_source_remove(spare_timer_);
    spare_timer_ = 0;
    if (spare_view_) {
        gtk_widget_destroy(GTK_WIDGET(spare_view_));
        g_object_unref(spare_view_);
        spare_view_ = nullptr;
    }
    queue_.begin_shutdown();
    queue_.drop_pending();
    trays_.clear();
    if (!tray_dir_.empty()) g_rmdir(tray_dir_.c_str());
    return exit_code_;
}

// ---- App --------------------------------------------------------------------------------------

shell::AssetScopeHandle& GtkApp::asset_scope() {
    if (!scope_) scope_ = std::make_unique<shell_core::AssetScope>();
    return *scope_;
}

shell::Dialogs& GtkApp::dialogs() { return *dialogs_; }

Result<std::string> GtkApp::app_data_dir() const {
    std::string dir = platform::app_data_dir_from_env();
    if (dir.empty() || dir.front() != '/') return fail("Failed to resolve the application-data folder");
    return dir;
}

std::string GtkApp::asset_base() const { return asset_server_ ? asset_server_->base_url() : std::string(); }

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

Status GtkApp::post_to_main(std::function<void()> job) { return queue_.post(std::move(job)); }

bool GtkApp::on_main_thread() const { return is_main_thread(); }

}  // namespace zelvora::gtk
