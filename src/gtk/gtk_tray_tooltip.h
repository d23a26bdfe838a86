// The ToolTip of the tray's item on the session bus.
//
// The indicator library exports no ToolTip property on its StatusNotifierItem (its interface has
// only the title). A filter on the tray's bus connection supplies it: a Get of ToolTip on the
// item is answered here, and the library's answer to a GetAll of the item's properties gets the
// ToolTip added. The filter runs on the bus's worker thread; what it shares with the tray is
// fixed when it is added, except the requests waiting for their GetAll answer.
#pragma once

#include <gio/gio.h>

#include <string>

namespace zelvora::gtk {

// Adds the filter to `bus` for the item at `item_path`, whose ToolTip shows `title`; returns the
// filter's id for g_dbus_connection_remove_filter, which also frees what the filter holds.
guint add_tooltip_filter(GDBusConnection* bus, const std::string& item_path, const std::string& title);

}  // namespace zelvora::gtk
