#include "gtk/gtk_tray.h"

#include <cstring>
#include <string>

#include "gtk/gtk_tray_tooltip.h"

namespace zelvora::gtk {

// The indicator library registers its item with the StatusNotifier watcher, and gives up on the
// first failure. Two failures were seen: when the watcher's answer to the library's look for it
// comes before the library's bus connection, the library never makes its proxy for the watcher;
// and a watcher that takes its bus name a moment before it serves its object (as one starting
// after the program may) refuses the registration. Either way the item is exported on the bus, but
// the watcher never learns of it and no host shows the icon. So for a minute after start, and for a
// minute after every appearance of a watcher, the tray looks once a second, and when twice in a
// row the watcher runs, the item is exported and the watcher does not list it, the tray registers
// the item with the watcher itself.
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr guint kRegistrationTickMs = 1000;
constexpr unsigned kRegistrationTicks = 60;

struct RegistrationStep {
    GtkTray* tray;
    GCancellable* cancellable;  // a reference is held
    std::string item_path;
};

// The bus answer of one step, or nothing when it failed or the tray is gone.
GVariant* finish(GObject* bus, GAsyncResult* result, RegistrationStep* step) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (error) g_error_free(error);
    if (g_cancellable_is_cancelled(step->cancellable) && reply) {
        g_variant_unref(reply);
        reply = nullptr;
    }
    return reply;
}

void free_step(RegistrationStep* step) {
    g_object_unref(step->cancellable);
    delete step;
}

}  // namespace

struct GtkTrayRegistration {
    static void count(GtkTray* tray, bool unregistered) {
        if (!tray->registration_timer_) return;  // no longer looking
        tray->unregistered_ticks_ = unregistered ? tray->unregistered_ticks_ + 1 : 0;
        if (tray->unregistered_ticks_ < 2) return;
        tray->unregistered_ticks_ = 0;
        gchar* path = item_path(tray);
        if (!path) return;
        g_dbus_connection_call(tray->bus_, kWatcher, "/StatusNotifierWatcher", kWatcher,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", path), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, tray->registration_, nullptr, nullptr);
        g_free(path);
    }

    // The object path of the indicator's item: its menu's path less the last element.
    static gchar* item_path(GtkTray* tray) {
        GObject* server = nullptr;
        g_object_get(tray->indicator_, "dbus-menu-server", &server, nullptr);
        if (!server) return nullptr;
        gchar* menu = nullptr;
        g_object_get(server, "dbus-object", &menu, nullptr);
        g_object_unref(server);
        gchar* slash = menu ? strrchr(menu, '/') : nullptr;
        if (!slash || slash == menu) {
            g_free(menu);
            return nullptr;
        }
        *slash = '\0';
        return menu;
    }

    static void stop(GtkTray* tray) {
        if (tray->registration_timer_) g_source_remove(tray->registration_timer_);
        tray->registration_timer_ = 0;
    }

    // Looks again, once a second for a minute from now.
    static void start(GtkTray* tray) {
        tray->registration_ticks_ = 0;
        tray->unregistered_ticks_ = 0;
        if (!tray->registration_timer_)
            tray->registration_timer_ = g_timeout_add(kRegistrationTickMs, GtkTrayRegistration::tick, tray);
    }

    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        start(static_cast<GtkTray*>(data));
    }

    static gboolean tick(gpointer data) {
        auto* tray = static_cast<GtkTray*>(data);
        if (++tray->registration_ticks_ > kRegistrationTicks) {
            tray->registration_timer_ = 0;
            return G_SOURCE_REMOVE;
        }
        gchar* path = item_path(tray);
        if (!path) return G_SOURCE_CONTINUE;
        auto* step = new RegistrationStep{tray, G_CANCELLABLE(g_object_ref(tray->registration_)), path};
        g_free(path);
        // Which items does the watcher list? Fails when no watcher runs.
        g_dbus_connection_call(tray->bus_, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, tray->registration_,
                               watcher_answered, step);
        return G_SOURCE_CONTINUE;
    }

    // Whether the watcher's list names this connection's item: "NAME" or "NAME/PATH".
    static bool listed(GVariant* reply, const char* unique_name) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        bool found = false;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
            GVariantIter iter;
            g_variant_iter_init(&iter, value);
            const char* entry = nullptr;
            const size_t length = strlen(unique_name);
            while (!found && g_variant_iter_next(&iter, "&s", &entry))
                found = strncmp(entry, unique_name, length) == 0 && (entry[length] == '\0' || entry[length] == '/');
        }
        g_variant_unref(value);
        return found;
    }

    static void watcher_answered(GObject* bus, GAsyncResult* result, gpointer data) {
        auto* step = static_cast<RegistrationStep*>(data);
        GVariant* reply = finish(bus, result, step);
        if (!reply) {
            if (!g_cancellable_is_cancelled(step->cancellable)) count(step->tray, false);
            return free_step(step);
        }
        bool registered = listed(reply, g_dbus_connection_get_unique_name(step->tray->bus_));
        g_variant_unref(reply);
        if (registered) {
            stop(step->tray);
            return free_step(step);
        }
        // Is the item exported? The library exports it once it has its connection.
        g_dbus_connection_call(step->tray->bus_, g_dbus_connection_get_unique_name(step->tray->bus_),
                               step->item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, step->cancellable, item_answered, step);
    }

    static void item_answered(GObject* bus, GAsyncResult* result, gpointer data) {
        auto* step = static_cast<RegistrationStep*>(data);
        GVariant* reply = finish(bus, result, step);
        if (!g_cancellable_is_cancelled(step->cancellable)) count(step->tray, reply != nullptr);
        if (reply) g_variant_unref(reply);
        free_step(step);
    }
};

void GtkTray::watch_registration(const std::string& tooltip) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    if (gchar* path = GtkTrayRegistration::item_path(this)) {
        tooltip_filter_ = add_tooltip_filter(bus_, path, tooltip);
        g_free(path);
    }
    registration_ = g_cancellable_new();
    GtkTrayRegistration::start(this);
    watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    GtkTrayRegistration::watcher_appeared, nullptr, this, nullptr);
}

}  // namespace zelvora::gtk
