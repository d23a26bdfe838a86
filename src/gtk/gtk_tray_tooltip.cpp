/*
 * Splices a ToolTip into the D-Bus property traffic of one object path. filter_tooltip sees
 * messages in both directions: an incoming Get of ToolTip is answered on the spot and swallowed,
 * while an incoming GetAll passes on and is noted in pending_get_all. When a method return leaves
 * for a noted request, with_tooltip swaps it for a copy whose property map holds the ToolTip. The
 * ToolTipFilter behind this is made by add_tooltip_filter and lives as long as its registration on
 * the connection.
 */
#include "gtk/gtk_tray_tooltip.h"

#include <mutex>
#include <set>
#include <utility>

namespace zelvora::gtk {

namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

struct ToolTipFilter {
    std::string item_path;
    std::string title;
    // Guards pending_get_all alone; item_path and title are not written after construction.
    std::mutex mutex;
    std::set<std::pair<std::string, guint32>> pending_get_all;  // sender and serial of each request
};

// The ToolTip value, (sa(iiay)ss): no icon name, no icon image, the title, no description.
GVariant* tooltip_value(const std::string& title) {
    // An empty array has no element to take a type from, so its type is named. The result is
    // floating: the container it is put into takes ownership.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         title.c_str(), "");
}

bool is_item_properties_call(GDBusMessage* message, const ToolTipFilter& filter, const char* member) {
    // Header fields may be absent and come back as null, which g_strcmp0 compares without a crash.
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
           g_strcmp0(g_dbus_message_get_interface(message), kPropertiesInterface) == 0 &&
           g_strcmp0(g_dbus_message_get_member(message), member) == 0 &&
           g_strcmp0(g_dbus_message_get_path(message), filter.item_path.c_str()) == 0;
}

// The body's first text is the item's interface (and, for Get, the second is the property).
bool asks_item_interface(GDBusMessage* message, const char* type, const char* property) {
    GVariant* body = g_dbus_message_get_body(message);
    // The type is checked before any child is read, since the body comes from another program and
    // g_variant_get_child needs an index and format that fit.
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
        // An existing ToolTip is left out so that the map does not end up with the key twice.
        if (g_strcmp0(name, "ToolTip") != 0) g_variant_builder_add(&properties, "{sv}", name, value);
        g_variant_unref(value);
    }
    g_variant_unref(old);
    g_variant_builder_add(&properties, "{sv}", "ToolTip", tooltip_value(title));
    GError* error = nullptr;
    // A message on its way out may be locked against changes; the copy is unlocked and keeps the
    // headers, among them the reply serial by which the caller matches the answer.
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
            // Serials are unique only per sender: two clients may both send serial 7, so the pair
            // is the key.
            filter->pending_get_all.emplace(sender ? sender : "", g_dbus_message_get_serial(message));
        }
        return message;
    }
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return message;
    {
        std::lock_guard lock(filter->mutex);
        if (filter->pending_get_all.empty()) return message;
        const char* destination = g_dbus_message_get_destination(message);
        // A reply goes to the request's sender and carries the request's serial, so these two
        // rebuild the key stored for the GetAll.
        auto it = filter->pending_get_all.find({destination ? destination : "", g_dbus_message_get_reply_serial(message)});
        if (it == filter->pending_get_all.end()) return message;
        filter->pending_get_all.erase(it);
    }
    return with_tooltip(message, filter->title);
}

}  // namespace

guint add_tooltip_filter(GDBusConnection* bus, const std::string& item_path, const std::string& title) {
    auto* filter = new ToolTipFilter{item_path, title, {}, {}};
    // The connection owns the filter from here on and deletes it through this callback once the
    // filter is removed.
    return g_dbus_connection_add_filter(bus, filter_tooltip, filter,
                                        [](gpointer data) { delete static_cast<ToolTipFilter*>(data); });
}

}  // namespace zelvora::gtk
