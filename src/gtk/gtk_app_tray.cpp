/*
 * Builds tray icons and menu items on the main thread, keeping each tray in trays_ under its id;
 * trays with an icon share one temporary folder, made on first need.
 */
#include <glib.h>

#include <cstdlib>

#include "gtk/gtk_app.h"
#include "gtk/gtk_tray.h"

namespace zelvora::gtk {

std::string GtkApp::tray_icon_dir() {
    if (!tray_dir_.empty()) return tray_dir_;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && runtime[0] == '/' ? runtime : g_get_tmp_dir();
    std::string pattern = base + "/" + (context_.identifier.empty() ? std::string("zelvora") : context_.identifier) +
                          "-tray-XXXXXX";
    // g_mkdtemp_full writes the chosen name over the X's in place, so it needs a writable,
    // null-terminated copy. On failure tray_dir_ stays empty and the next call tries again.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (g_mkdtemp_full(buffer.data(), 0700)) tray_dir_ = buffer.data();
    return tray_dir_;
}

Status GtkApp::create_tray(shell::TrayConfig config) {
    if (!is_main_thread()) return fail("the tray can only be built on the main thread");
    if (trays_.contains(config.id)) return fail("a tray icon with the id " + config.id + " already exists");
    std::string dir;
    if (config.icon) {
        dir = tray_icon_dir();
        if (dir.empty()) return fail("Failed to create a folder for the tray icon");
    }
    // Copied first, because config is moved from before the id serves as the key.
    std::string id = config.id;
    auto tray = GtkTray::create(*this, std::move(config), dir);
    if (!tray) return std::unexpected(tray.error());
    trays_[id] = std::move(*tray);
    return {};
}

Result<shell::MenuItemPtr> GtkApp::create_menu_item(const std::string& id, const std::string& text) {
    if (!is_main_thread()) return fail("menu items can only be built on the main thread");
    // The item's callback holds a bare `this`, so the application must outlive its use.
    return shell::MenuItemPtr(std::make_shared<GtkShellMenuItem>(
        id, text, [this](std::function<void()> job) { return post_to_main(std::move(job)); }));
}

// Unqualified, the name would find this member, which takes no display.
bool GtkApp::tray_host_present() { return gtk::tray_host_present(gdk_display_get_default()); }

}  // namespace zelvora::gtk
