#include "gtk/gtk_tray.h"

#include <gdk/gdkx.h>
// Xlib names a type "Status" as a macro; this file means the shell's.
#undef Status

#include <optional>
#include <string>

namespace zelvora::gtk {

namespace {

constexpr int kHostQueryTimeoutMs = 500;

// Whether a name has an owner on the bus; nothing when the bus does not answer.
std::optional<bool> name_has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kHostQueryTimeoutMs,
                                                  nullptr, nullptr);
    if (!reply) return std::nullopt;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// The watcher's IsStatusNotifierHostRegistered; nothing when it cannot be read.
std::optional<bool> watcher_has_host(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kHostQueryTimeoutMs, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    std::optional<bool> registered;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return registered;
}

bool xembed_tray_present(GdkDisplay* display) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

}  // namespace

bool tray_host_present(GdkDisplay* display) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::optional<bool> watcher = bus ? name_has_owner(bus, "org.kde.StatusNotifierWatcher") : std::optional<bool>(false);
    std::optional<bool> host;
    if (watcher.value_or(false)) host = watcher_has_host(bus);
    if (bus) g_object_unref(bus);
    // A bus or a watcher that does not answer is given the benefit of the doubt: hiding a window
    // to a tray that turns out to be missing is the smaller harm than ending the program.
    if (!watcher) return true;
    if (*watcher) return host.value_or(true);
    return xembed_tray_present(display);
}

}  // namespace zelvora::gtk
