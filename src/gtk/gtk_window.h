// A native window with exactly one web view, on GTK 3 and WebKitGTK.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace zelvora::gtk {

class GtkShellWindow final : public shell::Window {
public:
    // Takes over a toplevel window and the web view inside it (both already built). `on_destroyed`
    // runs once, on the main thread, when GTK destroys the window.
    GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view,
                   std::function<void(const std::string&)> on_destroyed);
    ~GtkShellWindow() override;

    std::string label() const override { return label_; }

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
    Status set_position_physical(shell::PhysicalPosition pos) override;
    Status set_size_physical(shell::PhysicalSize size) override;
    Status set_background_color(shell::Rgba color) override;
    Status set_webview_background_color(shell::Rgba color) override;
    Status set_theme(std::optional<shell::Theme> theme) override;
    Status set_title(const std::string& title) override;

    Result<bool> is_visible() const override;
    Result<bool> is_fullscreen() const override;
    Result<bool> is_maximized() const override;
    Result<shell::PhysicalPosition> outer_position() const override;
    Result<shell::PhysicalSize> inner_size() const override;
    Result<std::vector<shell::Monitor>> available_monitors() const override;
    Result<uint64_t> native_handle() const override;

    Status eval(const std::string& script) override;
    void on_event(std::function<void(const shell::WindowEvent&)> handler) override;

    // Build-time settings that need the realized native window.
    void set_min_size(std::optional<double> width, std::optional<double> height);
    // The window-manager functions offered: maximise, minimise, close.
    void set_functions(bool maximizable, bool minimizable, bool closable);

    // The web process ended and the page was not loaded again (automatic reloads are limited):
    // the next show() loads `address` (nothing when it is empty), so that a window the user
    // chooses again never comes forward blank.
    void reload_page_when_shown(std::string address);

    // Holds the web view in an offscreen window, where its page loads and draws, until
    // page_drawn() moves it into the window; show() until then only promises the showing. Called
    // once, at build, before anything is shown. After `wait_ms` from the first show() the view is
    // moved in even when the page has said nothing.
    void stage(GtkWidget* offscreen, unsigned wait_ms);
    // The page has drawn its first screen (or cannot): the view goes into the window, which comes
    // on screen when it was shown meanwhile. Does nothing once the view is in.
    void page_drawn();
    bool staged() const { return staging_ != nullptr; }

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    bool destroyed() const { return window_ == nullptr; }

private:
    Status alive() const;
    void emit(shell::WindowEventKind kind, std::function<void()> prevent_close = {});
    void apply_theme_variant();
    void apply_functions();
    int scale() const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    std::string label_;
    GtkWindow* window_;
    WebKitWebView* view_;
    GtkCssProvider* css_ = nullptr;
    std::function<void(const std::string&)> on_destroyed_;
    std::vector<std::function<void(const shell::WindowEvent&)>> handlers_;
    std::optional<shell::Theme> theme_;
    bool maximizable_ = true, minimizable_ = true, closable_ = true;
    int last_width_ = -1, last_height_ = -1, last_x_ = 0, last_y_ = 0;
    int pending_width_ = -1, pending_height_ = -1;  // the size asked last, until it is reported
    GdkWindowState last_state_ = GdkWindowState(0);
    std::optional<std::string> reload_when_shown_;
    GtkWidget* staging_ = nullptr;  // the offscreen window holding the view until page_drawn()
    unsigned staging_wait_ms_ = 0;
    guint staging_timer_ = 0;
    bool show_promised_ = false;   // show() was asked while staged
    bool focus_promised_ = false;  // set_focus() was asked while staged
};

}  // namespace zelvora::gtk
