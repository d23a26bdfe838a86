// The inside of GtkApp shared by its files: the signal handlers of its web views, its web context
// and its automation sessions, with what the handlers are given.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "gtk/gtk_app.h"
#include "shell_core/page_restart.h"

namespace zelvora::gtk {

inline constexpr const char* kPageScheme = "app";
// What the spare view loads: an empty document of the embedded origin, answered by the shell
// itself (the page server would answer the page), so that no page script runs in it.
inline constexpr const char* kSparePagePath = "spare";

// What a web view's signal handlers need; owned by the view.
struct GtkApp::Internals {
    struct ViewLink {
        GtkApp* app;
        WebKitWebView* view;  // not owned
        std::weak_ptr<GtkShellWindow> window;
    };

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);

    // A window whose web process ended is blank until its page is loaded again.
    struct RestartLink {
        std::string label;
        std::string address;  // the page the window was built with, or empty
        std::weak_ptr<GtkShellWindow> window;
        shell_core::PageRestartLimit limit;
    };

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer label);
    static gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer label);
    static void on_first_screen(WebKitUserContentManager*, JSCValue*, gpointer data);
    static void on_view_close(WebKitWebView* view, gpointer);
    static void on_page_request(WebKitURISchemeRequest* request, gpointer data);

#ifdef ZELVORA_TEST_BUILD
    // Automation: WebKitWebDriver asks for web views through the session; each one gets a window.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
#endif
};

}  // namespace zelvora::gtk
