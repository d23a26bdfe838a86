#include "gtk/gtk_app_internals.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>

#include "shell_core/bridge.h"
#include "shell_core/page_protocol.h"
#include "gtk/gtk_bridge.h"
#include "gtk/gtk_main_queue.h"
#include "gtk/gtk_trace.h"
#include "gtk/gtk_window.h"

namespace zelvora::gtk {

namespace {

// The spare page draws a few words in the page's font stack, so that the process has looked up its fonts,
// the system's CJK font among them, before a page needs them.
constexpr const char* kSparePage =
    "<!doctype html><meta charset=\"utf-8\"><title></title>"
    "<body style=\"font-family: 'HarmonyOS Sans SC', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', "
    "sans-serif\"><p>设置 瀑布流 走马灯 Zelvora 0123456789</p><p style=\"font-weight: 600\">保存 添加文件夹</p>";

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

}  // namespace

gboolean GtkApp::Internals::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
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

gboolean GtkApp::Internals::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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

void GtkApp::Internals::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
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

void GtkApp::Internals::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer label) {
    const char* step = event == WEBKIT_LOAD_STARTED     ? "load-started"
                       : event == WEBKIT_LOAD_COMMITTED ? "load-committed"
                       : event == WEBKIT_LOAD_FINISHED  ? "load-finished"
                                                        : "load-redirected";
    trace_step(step, *static_cast<std::string*>(label));
}

gboolean GtkApp::Internals::on_mapped(GtkWidget*, GdkEvent*, gpointer label) {
    trace_step("mapped", *static_cast<std::string*>(label));
    return FALSE;
}

void GtkApp::Internals::on_first_screen(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto window = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock();
    if (!window || window->destroyed()) return;
    if (window->staged()) trace_step("first-screen", window->label());
    window->page_drawn();
}

void GtkApp::Internals::on_view_close(WebKitWebView* view, gpointer) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
}

void GtkApp::Internals::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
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
WebKitWebView* GtkApp::Internals::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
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

void GtkApp::Internals::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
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

}  // namespace zelvora::gtk
