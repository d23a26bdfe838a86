/*
 * Prepares the program at start-up: storage and registration first, then the tray, the updater
 * record and the windows. The steps before the tray do not stop start-up when they fail, while an
 * error in building the menu or the tray ends setup_app. Slow clean-up goes to the blocking pool,
 * and tray events are passed to the main thread, where the menu item and windows are handled.
 */
#include "app/setup.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.h"
#include "app/updates.h"
#include "shell/app_context.h"
#include "library/source_paths.h"
#include "app/icons.h"
#include "shared/result.h"
#include "storage/served_folders.h"
#include "storage/db.h"
#include "storage/autostart.h"
#include "window/tray_actions.h"

namespace zelvora::app {
namespace {

constexpr const char* kTrayId = "zelvora";
constexpr const char* kTrayTooltip = "Zelvora";

void print_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void refresh_scope_at_startup(shell::App& app) {
    auto db = storage::open_database(app);
    // A database that cannot be opened is folded into the same Status, so both failures are
    // printed alike and start-up goes on.
    Status refreshed = db ? storage::refresh_asset_scope(app, *db) : Status(fail(db.error()));
    if (!refreshed) print_line("Failed to refresh asset scope: " + refreshed.error());
}

// toggle is the same item as one in entries, kept apart so that its text can be changed later.
struct TrayMenu {
    std::vector<shell::MenuEntry> entries;
    shell::MenuItemPtr toggle;
};

Result<TrayMenu> build_tray_menu(shell::App& app) {
    struct ItemText {
        std::string_view id;
        const char* text;
    };
    const ItemText texts[] = {
        {window::kOpenSettingsId, "设置"},
        {window::kOpenZelvoraId, "瀑布流"},
        {window::kOpenCarouselId, "走马灯"},
        {window::kToggleDesktopBackgroundId, window::kShowDesktopBackgroundText},
        {window::kQuitId, "退出"},
    };
    std::vector<shell::MenuItemPtr> items;
    for (const auto& entry : texts) {
        items.push_back(TRY(app.create_menu_item(std::string(entry.id), entry.text)));
    }
    TrayMenu menu;
    // The indexes follow the order of texts: 3 is the desktop-background toggle and 4 is quit.
    // Adding or moving an entry there means changing them here too.
    menu.toggle = items[3];
    menu.entries = {{items[0]}, {items[1]}, {items[2]}, {nullptr}, {items[3]}, {nullptr}, {items[4]}};
    return menu;
}

}  // namespace

void spawn_unconfigured_resource_cleanup(shell::App& app) {
    shell::App* handle = &app;
    // The job keeps only a pointer, so the app must outlive it.
    app::Runtime::global().spawn_blocking([handle] {
        Status cleaned;
        // blocking_loop catches nothing, so an exception leaving this job would end the process.
        try {
            cleaned = library::clean_unconfigured_resources(*handle);
        } catch (...) {
            cleaned = fail(app::describe_exception(std::current_exception()));
        }
        if (!cleaned) {
            std::string line = "Failed to clean unconfigured resources: " + cleaned.error() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    });
}

Status setup_app(shell::App& app) {
    storage::make_app_data_private(app);
    refresh_scope_at_startup(app);
    spawn_unconfigured_resource_cleanup(app);
    storage::sync_windows_startup_registration(app);

    auto menu = TRY(build_tray_menu(app));

    shell::TrayConfig tray;
    tray.id = kTrayId;
    tray.tooltip = kTrayTooltip;
    tray.menu = menu.entries;
    tray.icon = default_icon();
    // The handler can be called off the main thread; it then posts the work there with its own
    // copies of the toggle and item id, since the reference to item_id may not last that long.
    tray.on_menu_event = [toggle = menu.toggle](shell::App& app, const std::string& item_id) {
        if (app.on_main_thread()) {
            window::handle_tray_menu_event(toggle, app, item_id);
            return;
        }
        shell::App* app_ptr = &app;
        (void)app.post_to_main([toggle, app_ptr, item_id] {
            window::handle_tray_menu_event(toggle, *app_ptr, item_id);
        });
    };
    TRY(app.create_tray(std::move(tray)));

    auto updater_state = std::make_shared<UpdaterInitState>();
    // A registration error is kept in the shared state and does not fail the setup.
    updater_state->error = register_updater_plugin(app);
    app.state().manage(std::move(updater_state));

    // The toggle's text changes to the hide wording along with starting the background, so the
    // menu matches what is shown.
    if (storage::has_desktop_background_startup_arg(app.args())) {
        (void)menu.toggle->set_text(window::kHideDesktopBackgroundText);
        window::start_desktop_background(app);
    }
    window::open_settings_without_tray(app);
    return {};
}

}  // namespace zelvora::app
