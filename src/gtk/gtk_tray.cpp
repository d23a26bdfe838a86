/*
 * Puts an icon with a menu into the desktop's tray through an AppIndicator and routes menu clicks
 * back to the application. create() writes the icon to a file, builds the indicator, fills the
 * menu with ready-made items and connects each item to an Activation that leads to the one shared
 * handler. The tray holds items and activations until its destructor undoes the connections. An
 * item's text can be set from other threads, in which case the label change is posted to the main
 * thread.
 */
#include "gtk/gtk_tray.h"

#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "gtk/gtk_main_queue.h"
#include "gtk/gtk_trace.h"
#include "platform/file_ops.h"

namespace zelvora::gtk {

// ---- menu items -----------------------------------------------------------------------------

GtkShellMenuItem::GtkShellMenuItem(std::string id, const std::string& text, Post post)
    : id_(std::move(id)), text_(text), post_(std::move(post)) {
    widget_ = gtk_menu_item_new_with_label(text.c_str());
    // A new widget's reference is floating; sinking it gives the item a reference of its own, so
    // the widget outlives a menu it is put in.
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
        // Stored first, so text() gives the new text at once even while the label change is still
        // queued.
        std::lock_guard lock(mutex_);
        text_ = text;
    }
    if (is_main_thread()) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str());
        return {};
    }
    if (!post_) return fail("the menu item can only be changed on the main thread");
    GtkWidget* widget = widget_;
    // The job holds the widget, not the item, which may be gone by the time it runs; this
    // reference is given back in the job, on the main thread.
    g_object_ref(widget);
    return post_([widget, text] {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
        g_object_unref(widget);
    });
}

// ---- icon ---------------------------------------------------------------------------------

Status write_png(const shell::TrayIcon& icon, const std::string& path) {
    // The buffer must hold exactly 4 bytes per pixel: 32 by 32 needs 4096. The limit of 4096 a
    // side keeps the row length, at most 16384 bytes, well within an int.
    if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 ||
        icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return fail("the tray icon is not a valid RGBA image");
    // The pixbuf borrows the pixels instead of copying them, so the icon's buffer must stay
    // unchanged until the save is done.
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
        // The indicator finds the image by name in icon_dir, so the name has no ending: for id
        // "main" and serial 0 it is tray-main-0, and the file is tray-main-0.png.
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
        // A widget has one parent at most, so an item listed twice or still in another tray's menu
        // is refused.
        if (gtk_widget_get_parent(item->widget()))
            return fail("the menu item " + item->id() + " is already in a menu");
        // Allocated on its own because the signal keeps the bare address, which must not move when
        // the vector grows. The app is held by plain pointer and must outlive the tray.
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

GtkTray::~GtkTray() {
    // Pending callbacks are stopped first, so that none arrives while the members they use are
    // released.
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
    // Items are shared and may outlive the tray, but their activations do not, so the click
    // handlers must go now.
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
