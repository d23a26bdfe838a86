// The tray icon (libayatana-appindicator3) with its GTK menu.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"

typedef struct _AppIndicator AppIndicator;

namespace zelvora::gtk {

// A menu item whose text can change. Built on the main thread; its text may be changed from any
// thread (the change is then carried out on the main thread through `post`).
class GtkShellMenuItem final : public shell::MenuItem {
public:
    using Post = std::function<Status(std::function<void()>)>;
    GtkShellMenuItem(std::string id, const std::string& text, Post post);
    ~GtkShellMenuItem() override;

    std::string id() const override { return id_; }
    std::string text() const override;
    Status set_text(const std::string& text) override;

    GtkWidget* widget() const { return widget_; }

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::string text_;
    GtkWidget* widget_;  // a reference is held
    Post post_;
};

class GtkTray {
public:
    // `icon_dir` is a private folder where the icon image is written for the indicator.
    static Result<std::unique_ptr<GtkTray>> create(shell::App& app, shell::TrayConfig config, std::string icon_dir);
    ~GtkTray();

    const std::string& id() const { return id_; }

    struct Activation;

private:
    friend struct GtkTrayRegistration;
    GtkTray() = default;
    // Watches the item's registration with the StatusNotifier watcher, now and whenever a watcher
    // appears, and gives the item its ToolTip on the bus.
    void watch_registration(const std::string& tooltip);
    std::string id_;
    AppIndicator* indicator_ = nullptr;
    GDBusConnection* bus_ = nullptr;         // a reference is held
    GCancellable* registration_ = nullptr;   // the registration check's calls and timer
    guint tooltip_filter_ = 0;               // the bus filter that answers for the ToolTip
    guint registration_timer_ = 0;
    guint watcher_watch_ = 0;               // the watch for a watcher that comes later
    unsigned registration_ticks_ = 0;
    unsigned unregistered_ticks_ = 0;
    GtkWidget* menu_ = nullptr;
    std::string icon_path_;  // the icon written for the indicator, removed with the tray
    std::vector<shell::MenuItemPtr> items_;
    std::vector<std::unique_ptr<Activation>> activations_;
};

// Whether a tray host would show an icon now. The indicator library registers its item with the
// StatusNotifier watcher when one runs, and only then: the item is seen when a host has
// registered with that watcher. Without a watcher the library falls back to an XEmbed icon, seen
// when an XEmbed system tray owns its selection on the screen.
bool tray_host_present(GdkDisplay* display);

// Writes an RGBA image as a PNG file.
Status write_png(const shell::TrayIcon& icon, const std::string& path);

}  // namespace zelvora::gtk
