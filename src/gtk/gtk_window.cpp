/*
 * Drives one GtkWindow and its web view for the shell, and turns GTK signals into
 * shell::WindowEvents. Methods that return a Status or Result first ask alive(), so off the main
 * thread or after destruction they fail instead of touching GTK. While staging_ is set, the view
 * sits in an off-screen widget: show() and set_focus() only record promises, which page_drawn()
 * redeems once the page is drawn or the wait runs out. Settings that need a native window are
 * stored and applied again on realize. The physical units of the interface are converted to GTK's
 * logical ones by the window's scale.
 */
#include "gtk/gtk_window.h"

#include <gdk/gdkx.h>
// Xlib names a type "Status" as a macro; this file means the shell's.
#undef Status

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gtk/gtk_main_queue.h"

namespace zelvora::gtk {

namespace {

GdkRGBA to_gdk(shell::Rgba c) {
    // Channels go from 0..255 to GDK's 0..1: 51 becomes 0.2 and 255 becomes 1.0.
    return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

int to_logical(int64_t physical, int scale) {
    // Rounds down rather than toward zero, so positions left of or above the origin follow the
    // same rule as the others: at scale 2, 5 gives 2 and -3 gives -2.
    return static_cast<int>(std::floor(static_cast<double>(physical) / std::max(scale, 1)));
}

}  // namespace

GtkShellWindow::GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view,
                               std::function<void(const std::string&)> on_destroyed)
    : label_(std::move(label)), window_(window), view_(view), on_destroyed_(std::move(on_destroyed)) {
    // The handlers get a raw pointer to this object, so they must be disconnected before it goes;
    // the destructor and on_destroy both do so.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShellWindow::on_window_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkShellWindow::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkShellWindow::on_focus_out), this);
    g_signal_connect(window_, "realize", G_CALLBACK(&GtkShellWindow::on_realize), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
}

GtkShellWindow::~GtkShellWindow() {
    // The timer's callback holds this object's address, so it must not outlive the object.
    if (staging_timer_) g_source_remove(staging_timer_);
    if (staging_) gtk_widget_destroy(staging_);
    if (window_) {
        // Disconnected before the destroy, so on_destroy does not run on a half-destroyed object;
        // dropping the wrapper this way emits no Destroyed event and does not call on_destroyed_.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (css_) g_object_unref(css_);
}

Status GtkShellWindow::alive() const {
    // The thread is checked first, so window_ is read only on the main thread, where on_destroy
    // clears it.
    if (!is_main_thread()) return fail("window operations must run on the main thread");
    if (!window_) return fail("the window has been destroyed");
    return {};
}

int GtkShellWindow::scale() const {
    // At least 1, also without a window, so callers can divide and multiply by it unchecked.
    return window_ ? std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window_)), 1) : 1;
}

void GtkShellWindow::emit(shell::WindowEventKind kind, std::function<void()> prevent_close) {
    // Copied: a handler may attach another handler while it runs.
    auto handlers = handlers_;
    // All handlers get the same event, and with it the same prevent_close; only CloseRequested
    // passes one.
    shell::WindowEvent event{kind, std::move(prevent_close)};
    for (auto& handler : handlers) {
        try {
            handler(event);
        } catch (...) {
            // One handler's fault does not keep the others from the event.
        }
    }
}

// ---- operations ---------------------------------------------------------------------------

void GtkShellWindow::stage(GtkWidget* offscreen, unsigned wait_ms) {
    // From here until page_drawn() the view is expected inside this widget, which now belongs to
    // this object. The wait is not counted from here but from the first show().
    staging_ = offscreen;
    staging_wait_ms_ = wait_ms;
}

void GtkShellWindow::page_drawn() {
    // Does nothing on a second call or for a window that was never staged, so the drawn page and
    // the timer may both lead here, in either order.
    if (!staging_ || !window_) return;
    if (staging_timer_) g_source_remove(staging_timer_);
    staging_timer_ = 0;
    GtkWidget* view = GTK_WIDGET(view_);
    // Removing the view from its container drops the container's reference; this one keeps the
    // view alive until the window has taken it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(staging_), view);
    gtk_container_add(GTK_CONTAINER(window_), view);
    g_object_unref(view);
    // Only after the view has moved out, as destroying a container destroys its children too.
    gtk_widget_destroy(staging_);
    staging_ = nullptr;
    if (show_promised_) {
        show_promised_ = false;
        gtk_widget_show_all(GTK_WIDGET(window_));
        // Focus is given only along with a promised show; a set_focus() without a show() is
        // forgotten below.
        if (focus_promised_) gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    }
    focus_promised_ = false;
    // GTK set its own theme variant again when the view came in after the window was realized.
    apply_theme_variant();
}

Status GtkShellWindow::show() {
    if (auto ok = alive(); !ok) return ok;
    if (staging_) {
        show_promised_ = true;
        // Started once: further calls to show() while staged do not lengthen the wait.
        if (!staging_timer_) {
            staging_timer_ = g_timeout_add(staging_wait_ms_, [](gpointer data) -> gboolean {
                auto* self = static_cast<GtkShellWindow*>(data);
                // Cleared before page_drawn(), which would otherwise remove the source that is
                // running now; returning G_SOURCE_REMOVE ends it.
                self->staging_timer_ = 0;
                self->page_drawn();
                return G_SOURCE_REMOVE;
            }, this);
        }
        return {};
    }
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (reload_when_shown_) {
        std::string address = std::move(*reload_when_shown_);
        // Emptied before the load, so one request leads to one load and later shows leave the page
        // alone.
        reload_when_shown_.reset();
        if (!address.empty()) webkit_web_view_load_uri(view_, address.c_str());
    }
    return {};
}

void GtkShellWindow::reload_page_when_shown(std::string address) { reload_when_shown_ = std::move(address); }

Status GtkShellWindow::hide() {
    if (auto ok = alive(); !ok) return ok;
    // Takes back a show still waiting for the page. A running staging timer goes on and moves the
    // view into the window, but then nothing is shown.
    show_promised_ = focus_promised_ = false;
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Status GtkShellWindow::unminimize() {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_deiconify(window_);
    return {};
}

Status GtkShellWindow::set_focus() {
    if (auto ok = alive(); !ok) return ok;
    if (staging_) {
        // Presenting the window now would map it before its page is drawn, so the wish is kept for
        // page_drawn().
        focus_promised_ = true;
        return {};
    }
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return {};
}

Status GtkShellWindow::center() {
    if (auto ok = alive(); !ok) return ok;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        // Not on screen yet: the window is placed in the middle when it is first shown.
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        return {};
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    // Falls back from the window's monitor to the primary one, then to the first, because a
    // display need not name a primary monitor.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail("no monitor to centre the window on");
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The outer size: the size asked last (a resize may still be on its way) plus the frame.
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // Frame extents include the window manager's borders and title bar, so the difference from the
    // client size is the decoration alone; it is kept from going negative.
    int frame_w = std::max(frame.width - gdk_window_get_width(gdk), 0);
    int frame_h = std::max(frame.height - gdk_window_get_height(gdk), 0);
    // The pending size is positive from a set_size call until a configure event reports that very
    // size.
    if (pending_width_ > 0) {
        width = pending_width_;
        height = pending_height_;
    }
    // On a 1920x1080 monitor at 0,0, an 800x600 window with a frame of 2x30 goes to x = (1920 -
    // 802) / 2 = 559 and y = (1080 - 630) / 2 = 225. The monitor's own offset is added, so the
    // window stays on that monitor.
    int x = area.x + (area.width - (width + frame_w)) / 2;
    int y = area.y + (area.height - (height + frame_h)) / 2;
    gtk_window_move(window_, x, y);
    return {};
}

Status GtkShellWindow::unmaximize() {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_unmaximize(window_);
    return {};
}

Status GtkShellWindow::set_fullscreen(bool on) {
    if (auto ok = alive(); !ok) return ok;
    if (on)
        gtk_window_fullscreen(window_);
    else
        gtk_window_unfullscreen(window_);
    return {};
}

Status GtkShellWindow::set_decorations(bool on) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_decorated(window_, on);
    return {};
}

Status GtkShellWindow::set_shadow(bool) {
    // Shadows of X11 windows belong to the window manager and the compositor.
    if (auto ok = alive(); !ok) return ok;
    return {};
}

Status GtkShellWindow::set_skip_taskbar(bool skip) {
    if (auto ok = alive(); !ok) return ok;
    // Both hints go together: a window left out of the taskbar is left out of the workspace pager
    // too.
    gtk_window_set_skip_taskbar_hint(window_, skip);
    gtk_window_set_skip_pager_hint(window_, skip);
    return {};
}

Status GtkShellWindow::set_focusable(bool focusable) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_accept_focus(window_, focusable);
    // Besides refusing focus when clicked or switched to, such a window must not ask for it when
    // it is mapped.
    gtk_window_set_focus_on_map(window_, focusable);
    return {};
}

Status GtkShellWindow::set_visible_on_all_workspaces(bool on) {
    if (auto ok = alive(); !ok) return ok;
    if (on)
        gtk_window_stick(window_);
    else
        gtk_window_unstick(window_);
    return {};
}

Status GtkShellWindow::set_size_logical(double width, double height) {
    if (auto ok = alive(); !ok) return ok;
    // Written as a negated >= so that NaN, for which every comparison is false, is refused too.
    // The upper bound keeps the conversion to int in range.
    if (!(width >= 1 && height >= 1) || width > 1e6 || height > 1e6)
        return fail("invalid window size");
    // Kept because the resize is only a request: center() called right afterwards would otherwise
    // reckon with the old size.
    pending_width_ = static_cast<int>(std::lround(width));
    pending_height_ = static_cast<int>(std::lround(height));
    gtk_window_resize(window_, pending_width_, pending_height_);
    return {};
}

Status GtkShellWindow::set_position_physical(shell::PhysicalPosition pos) {
    if (auto ok = alive(); !ok) return ok;
    int s = scale();
    // Positions lose what the scale cannot express: at scale 2, x = 101 becomes 50, which is
    // physical 100.
    gtk_window_move(window_, to_logical(pos.x, s), to_logical(pos.y, s));
    return {};
}

Status GtkShellWindow::set_size_physical(shell::PhysicalSize size) {
    if (auto ok = alive(); !ok) return ok;
    int s = scale();
    // Sizes are raised to 1 after the division, as GTK accepts no zero size: 1 physical pixel at
    // scale 2 would floor to 0.
    int width = std::max(to_logical(size.width, s), 1);
    int height = std::max(to_logical(size.height, s), 1);
    pending_width_ = width;
    pending_height_ = height;
    gtk_window_resize(window_, width, height);
    return {};
}

Status GtkShellWindow::set_background_color(shell::Rgba color) {
    if (auto ok = alive(); !ok) return ok;
    // One provider is attached on the first call and reloaded on later ones, so style rules do not
    // pile up on the window.
    if (!css_) {
        css_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[160];
    std::snprintf(css, sizeof css,
                  "window { background-color: rgba(%u, %u, %u, %.4f); background-image: none; }",
                  color.r, color.g, color.b, color.a / 255.0);
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(css_, css, -1, &error)) {
        std::string text = error ? error->message : "invalid colour";
        if (error) g_error_free(error);
        return fail(text);
    }
    return {};
}

Status GtkShellWindow::set_webview_background_color(shell::Rgba color) {
    if (auto ok = alive(); !ok) return ok;
    GdkRGBA rgba = to_gdk(color);
    // The view paints over the window, so its background is separate from that of
    // set_background_color().
    webkit_web_view_set_background_color(view_, &rgba);
    return {};
}

Status GtkShellWindow::set_theme(std::optional<shell::Theme> theme) {
    if (auto ok = alive(); !ok) return ok;
    // Stored even when there is no native window yet; on_realize applies it then.
    theme_ = theme;
    apply_theme_variant();
    return {};
}

void GtkShellWindow::apply_theme_variant() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;  // applied once the window is realized
    const char* variant = nullptr;
    // Without a theme the variant stays null, so neither dark nor light is asked for.
    if (theme_) variant = *theme_ == shell::Theme::Dark ? "dark" : "light";
    gdk_x11_window_set_theme_variant(gdk, const_cast<char*>(variant));
}

Status GtkShellWindow::set_title(const std::string& title) {
    if (auto ok = alive(); !ok) return ok;
    gtk_window_set_title(window_, title.c_str());
    return {};
}

void GtkShellWindow::set_min_size(std::optional<double> width, std::optional<double> height) {
    // With neither bound given, no hint is set. With one given, the other becomes 0, which sets no
    // lower limit of its own.
    if (!window_ || (!width && !height)) return;
    GdkGeometry geometry{};
    geometry.min_width = width ? static_cast<int>(std::lround(*width)) : 0;
    geometry.min_height = height ? static_cast<int>(std::lround(*height)) : 0;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void GtkShellWindow::set_functions(bool maximizable, bool minimizable, bool closable) {
    maximizable_ = maximizable;
    minimizable_ = minimizable;
    closable_ = closable;
    // The close button is GTK's own setting and works before realization; the other limits need
    // the GdkWindow and wait in the fields for on_realize.
    if (window_) gtk_window_set_deletable(window_, closable);
    apply_functions();
}

void GtkShellWindow::apply_functions() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk || (maximizable_ && minimizable_ && closable_)) return;
    // Functions are given as the full list of what is allowed, so resizing and moving must be
    // named or they would be lost. With only maximizing denied, the list is resize, move, minimize
    // and close.
    int functions = GDK_FUNC_RESIZE | GDK_FUNC_MOVE;
    if (maximizable_) functions |= GDK_FUNC_MAXIMIZE;
    if (minimizable_) functions |= GDK_FUNC_MINIMIZE;
    if (closable_) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk, GdkWMFunction(functions));
}

// ---- queries --------------------------------------------------------------------------------

Result<bool> GtkShellWindow::is_visible() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    // While staged, the promise counts as visible, so a caller that has just called show() reads
    // true although nothing is mapped yet.
    if (staging_) return show_promised_;
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<bool> GtkShellWindow::is_fullscreen() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // An unrealized window has no state to read and is reported as not fullscreen.
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkShellWindow::is_maximized() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    // GtkWindow learns of a new state only after the handlers of its state event have run; the
    // GdkWindow's state is already the new one there, as for is_fullscreen.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)))
        return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return static_cast<bool>(gtk_window_is_maximized(window_));
}

Result<shell::PhysicalPosition> GtkShellWindow::outer_position() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    int s = scale();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int x = 0, y = 0;
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        GdkRectangle frame;
        // Gives the corner of the frame rather than of the client area, the corner gtk_window_move
        // also places under the default gravity.
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
    } else {
        gtk_window_get_position(window_, &x, &y);
    }
    return shell::PhysicalPosition{x * s, y * s};
}

Result<shell::PhysicalSize> GtkShellWindow::inner_size() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    int s = scale();
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    // The logical client size, without the frame, times the window's scale: 800x600 at scale 2
    // gives 1600x1200.
    return shell::PhysicalSize{static_cast<uint32_t>(std::max(width, 0) * s),
                        static_cast<uint32_t>(std::max(height, 0) * s)};
}

Result<std::vector<shell::Monitor>> GtkShellWindow::available_monitors() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!display) return fail("the window has no display");
    std::vector<shell::Monitor> out;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        // Each monitor is converted with its own scale, not the window's: a logical 1280x720 at
        // scale 2 is reported as 2560x1440.
        int s = std::max(gdk_monitor_get_scale_factor(monitor), 1);
        shell::Monitor m;
        const char* model = gdk_monitor_get_model(monitor);
        // The model may be unknown; the index then serves as the name, such as "monitor 0" for the
        // first.
        m.name = model ? model : "monitor " + std::to_string(i);
        m.position = {area.x * s, area.y * s};
        m.size = {static_cast<uint32_t>(std::max(area.width, 0) * s),
                  static_cast<uint32_t>(std::max(area.height, 0) * s)};
        m.scale_factor = s;
        out.push_back(std::move(m));
    }
    return out;
}

Result<uint64_t> GtkShellWindow::native_handle() const {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // The X11 id exists only once the window is realized, so a caller that needs it early must be
    // ready for this failure.
    if (!gdk) return fail("the window has no native window yet");
    if (!GDK_IS_X11_WINDOW(gdk)) return fail("the window is not an X11 window");
    return static_cast<uint64_t>(gdk_x11_window_get_xid(gdk));
}

Status GtkShellWindow::eval(const std::string& script) {
    if (auto ok = alive(); !ok) return ok;
    // Returns before the script has run. With no callback given, its result and its errors are not
    // reported, and success here means only that it was handed over.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

void GtkShellWindow::on_event(std::function<void(const shell::WindowEvent&)> handler) {
    // Handlers run in the order they were added. One added while an event is being sent first
    // hears the next event, since emit() walks a copy.
    handlers_.push_back(std::move(handler));
}

// ---- signals --------------------------------------------------------------------------------

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Shared with the closure, so a handler may keep prevent_close beyond this call; only a call
    // made before emit() returns has an effect.
    auto prevented = std::make_shared<bool>(false);
    self->emit(shell::WindowEventKind::CloseRequested, [prevented] { *prevented = true; });
    // TRUE stops GTK's default for the delete event, which is to destroy the window; FALSE lets it
    // go ahead and on_destroy follows.
    return *prevented ? TRUE : FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // One configure event can report a move, a resize, both or neither. Comparing with the last
    // values sends only what changed, and these are stored before any handler runs.
    bool resized = event->width != self->last_width_ || event->height != self->last_height_;
    bool moved = event->x != self->last_x_ || event->y != self->last_y_;
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    self->last_x_ = event->x;
    self->last_y_ = event->y;
    // The asked size has arrived, so center() can rely on the window's own size again.
    if (self->pending_width_ == event->width && self->pending_height_ == event->height)
        self->pending_width_ = self->pending_height_ = -1;
    if (resized) self->emit(shell::WindowEventKind::Resized);
    if (moved && self->window_) self->emit(shell::WindowEventKind::Moved);
    return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // Maximising and fullscreen change the size; the configure event that follows may carry a
    // size seen before, so the change of state is reported as a resize as well.
    constexpr int kSizeStates = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    // changed_mask holds the bits that flipped, so leaving either state counts just like entering
    // it, while a mere focus or minimize change does not.
    bool changed = (event->changed_mask & kSizeStates) != 0;
    self->last_state_ = event->new_window_state;
    if (changed) self->emit(shell::WindowEventKind::Resized);
    return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkShellWindow*>(data)->emit(shell::WindowEventKind::Focused);
    return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkShellWindow*>(data)->emit(shell::WindowEventKind::Unfocused);
    return FALSE;
}

void GtkShellWindow::on_realize(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // The first moment the GdkWindow exists, so a theme or function limits set earlier take effect
    // here. A window realized anew gets a new GdkWindow and needs them again.
    self->apply_theme_variant();
    self->apply_functions();
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->window_) return;
    // GTK may emit "destroy" more than once for a widget; with the handlers gone and window_ null,
    // the work below runs once.
    g_signal_handlers_disconnect_by_data(self->window_, self);
    if (self->staging_timer_) g_source_remove(self->staging_timer_);
    self->staging_timer_ = 0;
    if (self->staging_) gtk_widget_destroy(self->staging_);
    self->staging_ = nullptr;
    // Cleared before the Destroyed event, so a handler that calls back into this object gets an
    // error from alive(), and the destructor does not destroy the window a second time.
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->css_) {
        g_object_unref(self->css_);
        self->css_ = nullptr;
    }
    self->emit(shell::WindowEventKind::Destroyed);
    // May release the last reference to this object: nothing of it is touched afterwards.
    auto notify = std::move(self->on_destroyed_);
    std::string label = self->label_;
    if (notify) notify(label);
}

}  // namespace zelvora::gtk
