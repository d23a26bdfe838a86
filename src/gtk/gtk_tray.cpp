#include "gtk/gtk_tray.h"

#include <gdk/gdkx.h>
#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
// Xlib names a type "Status" as a macro; this file means the shell's.
#undef Status

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "gtk/gtk_main_queue.h"
#include "gtk/gtk_trace.h"
#include "platform/file_ops.h"

namespace zelvora::gtk {

// ---- menu items -----------------------------------------------------------------------------

GtkShellMenuItem::GtkShellMenuItem(std::string id, const std::string& text, Post post)
    : id_(std::move(id)), text_(text), post_(std::move(post)) {
    widget_ = gtk_menu_item_new_with_label(text.c_str());
    g_object_ref_sink(widget_);
    gtk_widget_show(widget_);
}

GtkShellMenuItem::~GtkShellMenuItem() {
    // Released on the main thread only; a last reference dropped elsewhere happens at exit.
    if (is_main_thread()) g_object_unref(widget_);
}

std::string GtkShellMenuItem::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

Status GtkShellMenuItem::set_text(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        text_ = text;
    }
    if (is_main_thread()) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str());
        return {};
    }
    if (!post_) return fail("the menu item can only be changed on the main thread");
    GtkWidget* widget = widget_;
    g_object_ref(widget);
    return post_([widget, text] {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
        g_object_unref(widget);
    });
}

// ---- icon ---------------------------------------------------------------------------------

Status write_png(const shell::TrayIcon& icon, const std::string& path) {
    if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 ||
        icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return fail("the tray icon is not a valid RGBA image");
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 int(icon.width), int(icon.height),
                                                 int(icon.width) * 4, nullptr, nullptr);
    GError* error = nullptr;
    gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::string text = error ? error->message : "cannot write the icon";
        if (error) g_error_free(error);
        return fail("Failed to write tray icon: " + text);
    }
    return {};
}

// ---- tray host ------------------------------------------------------------------------------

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

// ---- tray -----------------------------------------------------------------------------------

struct GtkTray::Activation {
    shell::App* app;
    std::string item_id;
    std::shared_ptr<std::function<void(shell::App&, const std::string&)>> handler;
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<GtkTray::Activation*>(data);
    trace_step("click", activation->item_id);
    if (activation->handler && *activation->handler) {
        try {
            (*activation->handler)(*activation->app, activation->item_id);
        } catch (...) {
            // A failing selection handler does not take the loop down.
        }
    }
}

std::atomic<unsigned> g_icon_serial{0};

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(shell::App& app, shell::TrayConfig config, std::string icon_dir) {
    if (!is_main_thread()) return fail("the tray must be built on the main thread");
    std::unique_ptr<GtkTray> tray(new GtkTray());
    tray->id_ = config.id;

    std::string icon_name;
    if (config.icon) {
        if (g_mkdir_with_parents(icon_dir.c_str(), 0700) != 0)
            return fail("Failed to create the tray icon folder " + icon_dir);
        // A new name for each image, since hosts cache icons by name.
        icon_name = "tray-" + config.id + "-" + std::to_string(g_icon_serial++);
        std::string path = icon_dir + "/" + icon_name + ".png";
        if (auto ok = write_png(*config.icon, path); !ok) return std::unexpected(ok.error());
        tray->icon_path_ = path;
    }

    tray->indicator_ = app_indicator_new(config.id.c_str(), icon_name.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->indicator_) return fail("Failed to create the tray icon");
    if (!icon_name.empty()) {
        app_indicator_set_icon_theme_path(tray->indicator_, icon_dir.c_str());
        app_indicator_set_icon_full(tray->indicator_, icon_name.c_str(), config.tooltip.c_str());
    }
    // Hosts show the title where they have no tooltip; the ToolTip property is added on the bus
    // (watch_registration).
    app_indicator_set_title(tray->indicator_, config.tooltip.c_str());

    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    auto handler = std::make_shared<std::function<void(shell::App&, const std::string&)>>(
        std::move(config.on_menu_event));
    for (auto& entry : config.menu) {
        if (!entry.item) {
            GtkWidget* separator = gtk_separator_menu_item_new();
            gtk_widget_show(separator);
            gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), separator);
            continue;
        }
        auto* item = dynamic_cast<GtkShellMenuItem*>(entry.item.get());
        if (!item) return fail("the menu item was not made by this shell");
        if (gtk_widget_get_parent(item->widget()))
            return fail("the menu item " + item->id() + " is already in a menu");
        auto activation = std::make_unique<Activation>(Activation{&app, item->id(), handler});
        g_signal_connect(item->widget(), "activate", G_CALLBACK(on_activate), activation.get());
        tray->activations_.push_back(std::move(activation));
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item->widget());
        tray->items_.push_back(entry.item);
    }
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    tray->watch_registration(config.tooltip);
    return tray;
}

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

// ---- tooltip --------------------------------------------------------------------------------

// The indicator library exports no ToolTip property on its StatusNotifierItem (its interface has
// only the title). A filter on the tray's bus connection supplies it: a Get of ToolTip on the
// item is answered here, and the library's answer to a GetAll of the item's properties gets the
// ToolTip added. The filter runs on the bus's worker thread; what it shares with the tray is
// fixed when it is added, except the requests waiting for their GetAll answer.
namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

struct ToolTipFilter {
    std::string item_path;
    std::string title;
    std::mutex mutex;
    std::set<std::pair<std::string, guint32>> pending_get_all;  // sender and serial of each request
};

// The ToolTip value, (sa(iiay)ss): no icon name, no icon image, the title, no description.
GVariant* tooltip_value(const std::string& title) {
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         title.c_str(), "");
}

bool is_item_properties_call(GDBusMessage* message, const ToolTipFilter& filter, const char* member) {
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
           g_strcmp0(g_dbus_message_get_interface(message), kPropertiesInterface) == 0 &&
           g_strcmp0(g_dbus_message_get_member(message), member) == 0 &&
           g_strcmp0(g_dbus_message_get_path(message), filter.item_path.c_str()) == 0;
}

// The body's first text is the item's interface (and, for Get, the second is the property).
bool asks_item_interface(GDBusMessage* message, const char* type, const char* property) {
    GVariant* body = g_dbus_message_get_body(message);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(type))) return false;
    const char* interface = nullptr;
    g_variant_get_child(body, 0, "&s", &interface);
    if (g_strcmp0(interface, kItemInterface) != 0) return false;
    if (!property) return true;
    const char* name = nullptr;
    g_variant_get_child(body, 1, "&s", &name);
    return g_strcmp0(name, property) == 0;
}

GDBusMessage* with_tooltip(GDBusMessage* reply, const std::string& title) {
    GVariant* body = g_dbus_message_get_body(reply);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return reply;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    GVariant* old = g_variant_get_child_value(body, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, old);
    const char* name = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        if (g_strcmp0(name, "ToolTip") != 0) g_variant_builder_add(&properties, "{sv}", name, value);
        g_variant_unref(value);
    }
    g_variant_unref(old);
    g_variant_builder_add(&properties, "{sv}", "ToolTip", tooltip_value(title));
    GError* error = nullptr;
    GDBusMessage* copy = g_dbus_message_copy(reply, &error);
    if (!copy) {
        g_error_free(error);
        g_variant_builder_clear(&properties);
        return reply;
    }
    g_dbus_message_set_body(copy, g_variant_new("(a{sv})", &properties));
    g_object_unref(reply);
    return copy;
}

GDBusMessage* filter_tooltip(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* filter = static_cast<ToolTipFilter*>(data);
    if (incoming) {
        if (is_item_properties_call(message, *filter, "Get") && asks_item_interface(message, "(ss)", "ToolTip")) {
            GDBusMessage* reply = g_dbus_message_new_method_reply(message);
            g_dbus_message_set_body(reply, g_variant_new("(v)", tooltip_value(filter->title)));
            g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
            g_object_unref(reply);
            g_object_unref(message);
            return nullptr;  // answered: the library does not see it
        }
        if (is_item_properties_call(message, *filter, "GetAll") && asks_item_interface(message, "(s)", nullptr)) {
            std::lock_guard lock(filter->mutex);
            const char* sender = g_dbus_message_get_sender(message);
            filter->pending_get_all.emplace(sender ? sender : "", g_dbus_message_get_serial(message));
        }
        return message;
    }
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return message;
    {
        std::lock_guard lock(filter->mutex);
        if (filter->pending_get_all.empty()) return message;
        const char* destination = g_dbus_message_get_destination(message);
        auto it = filter->pending_get_all.find({destination ? destination : "", g_dbus_message_get_reply_serial(message)});
        if (it == filter->pending_get_all.end()) return message;
        filter->pending_get_all.erase(it);
    }
    return with_tooltip(message, filter->title);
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
        auto* filter = new ToolTipFilter{path, tooltip, {}, {}};
        g_free(path);
        tooltip_filter_ = g_dbus_connection_add_filter(
            bus_, filter_tooltip, filter, [](gpointer data) { delete static_cast<ToolTipFilter*>(data); });
    }
    registration_ = g_cancellable_new();
    GtkTrayRegistration::start(this);
    watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    GtkTrayRegistration::watcher_appeared, nullptr, this, nullptr);
}

GtkTray::~GtkTray() {
    if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
    if (registration_timer_) g_source_remove(registration_timer_);
    if (registration_) {
        g_cancellable_cancel(registration_);
        g_object_unref(registration_);
    }
    if (bus_) {
        if (tooltip_filter_) g_dbus_connection_remove_filter(bus_, tooltip_filter_);
        g_object_unref(bus_);
    }
    for (auto& item : items_)
        if (auto* gtk_item = dynamic_cast<GtkShellMenuItem*>(item.get()))
            g_signal_handlers_disconnect_matched(gtk_item->widget(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 (gpointer)on_activate, nullptr);
    if (indicator_) g_object_unref(indicator_);
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    if (!icon_path_.empty()) (void)platform::remove_entry_at(AT_FDCWD, icon_path_, platform::EntryKind::File);
}

}  // namespace zelvora::gtk
