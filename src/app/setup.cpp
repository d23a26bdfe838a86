#include "app/setup.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "app/updates.h"
#include "shell/context.h"
#include "storage/asset_scope.h"
#include "storage/db.h"
#include "window/tray_actions.h"

namespace zelvora {
namespace {

constexpr const char* kTrayId = "zelvora";
constexpr const char* kTrayTooltip = "Zelvora";
constexpr const char* kDesktopBackgroundStartupArg = "--desktop-background-on-startup";

void print_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void refresh_scope_at_startup(shell::App& app) {
    auto db = storage::open_database(app);
    Status refreshed = db ? storage::refresh_asset_scope(app, *db) : Status(fail(db.error()));
    if (!refreshed) print_line("Failed to refresh asset scope: " + refreshed.error());
}

bool has_desktop_background_startup_arg(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == kDesktopBackgroundStartupArg) return true;
    }
    return false;
}

struct TrayMenu {
    std::vector<shell::MenuEntry> entries;
    shell::MenuItemPtr toggle;
};

Result<TrayMenu> build_tray_menu(shell::App& app) {
    struct ItemSpec {
        std::string_view id;
        const char* text;
    };
    const ItemSpec specs[] = {
        {window::kOpenSettingsId, "设置"},
        {window::kOpenZelvoraId, "瀑布流"},
        {window::kOpenCarouselId, "走马灯"},
        {window::kToggleDesktopBackgroundId, window::kShowDesktopBackgroundText},
        {window::kQuitId, "退出"},
    };
    std::vector<shell::MenuItemPtr> items;
    for (const auto& spec : specs) {
        auto item = app.create_menu_item(std::string(spec.id), spec.text);
        if (!item) return fail(item.error());
        items.push_back(*item);
    }
    TrayMenu menu;
    menu.toggle = items[3];
    menu.entries = {{items[0]}, {items[1]}, {items[2]}, {nullptr}, {items[3]}, {nullptr}, {items[4]}};
    return menu;
}

}  // namespace

Status setup_app(shell::App& app) {
    refresh_scope_at_startup(app);

    auto menu = build_tray_menu(app);
    if (!menu) return fail(menu.error());

    shell::TrayConfig tray;
    tray.id = kTrayId;
    tray.tooltip = kTrayTooltip;
    tray.menu = menu->entries;
    tray.icon = app.context().default_window_icon;
    if (tray.icon->rgba.empty()) tray.icon.reset();
    tray.on_menu_event = [toggle = menu->toggle](shell::App& app, const std::string& item_id) {
        if (app.on_main_thread()) {
            window::handle_tray_menu_event(toggle, app, item_id);
            return;
        }
        shell::App* app_ptr = &app;
        (void)app.post_to_main([toggle, app_ptr, item_id] {
            window::handle_tray_menu_event(toggle, *app_ptr, item_id);
        });
    };
    if (auto created = app.create_tray(std::move(tray)); !created) return created;

    auto updater_state = std::make_shared<UpdaterInitState>();
    updater_state->error = register_updater_plugin(app);
    app.state().manage(std::move(updater_state));

    if (has_desktop_background_startup_arg(app.args())) {
        (void)menu->toggle->set_text(window::kHideDesktopBackgroundText);
        window::start_desktop_background(app);
    }
    return {};
}

}  // namespace zelvora
