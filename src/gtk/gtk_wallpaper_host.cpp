// The wallpaper host on X11: the window becomes a desktop-type window below everything else.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro; ours is zelvora::Status

#include "gtk/gtk_wallpaper_host.h"

namespace zelvora::gtk {
namespace {

GtkWindow* toplevel_for_xid(uint64_t xid) {
    GtkWindow* found = nullptr;
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l; l = l->next) {
        GtkWidget* widget = GTK_WIDGET(l->data);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gdk && GDK_IS_X11_WINDOW(gdk) && GDK_WINDOW_XID(gdk) == xid) {
            found = GTK_WINDOW(widget);
            break;
        }
    }
    g_list_free(list);
    return found;
}

class X11WallpaperHost : public platform::WallpaperHost {
public:
    Status attach(uint64_t native_handle, platform::HostBounds bounds) override {
        GtkWindow* window = toplevel_for_xid(native_handle);
        if (!window) return fail("Failed to find the desktop background window");
        GtkWidget* widget = GTK_WIDGET(window);
        // The window type is read by the window manager when the window is mapped, so a shown
        // window is withdrawn and mapped again with the new type.
        bool shown = gtk_widget_get_visible(widget);
        if (shown) gtk_widget_hide(widget);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DESKTOP);
        gtk_window_set_keep_below(window, TRUE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_stick(window);
        gtk_widget_show(widget);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return fail("The desktop background window has no native window");
        int scale = gdk_window_get_scale_factor(gdk);
        if (scale < 1) scale = 1;
        gtk_window_move(window, bounds.x / scale, bounds.y / scale);
        gtk_window_resize(window, static_cast<int>(bounds.width) / scale, static_cast<int>(bounds.height) / scale);
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
        gdk_window_lower(gdk);
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::WallpaperHost> make_x11_wallpaper_host() { return std::make_unique<X11WallpaperHost>(); }

}  // namespace zelvora::gtk
