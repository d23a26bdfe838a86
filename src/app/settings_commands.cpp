#include "app/settings_commands.h"

#include <algorithm>
#include <cstdio>

#include "shell/app_context.h"
#include "storage/autostart.h"
#include "storage/config_store.h"
#include "storage/db.h"
#include "storage/images_table.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "storage/source_paths_table.h"
#include "storage/xai_key.h"
#include "window/desktop_background.h"
#include "window/manager.h"

namespace zelvora::app {

using namespace storage;

Result<SettingsSnapshot> get_settings(shell::App& app) {
    auto db = open_database(app);
    if (!db) return fail(db.error());
    SettingsSnapshot s;

    auto paths = read_source_paths(*db, "Failed to query source paths: ");
    if (!paths) return fail(paths.error());
    for (const auto& path : *paths) s.paths.push_back(to_display_path(path));

    auto count = count_images(*db);
    if (!count) return fail(count.error());
    s.imageCount = *count;

    auto prefs = load_zelvora_preferences(*db);
    if (!prefs) return fail(prefs.error());
    auto startup = read_windows_startup_settings(*db);
    if (!startup) return fail(startup.error());
    s.platform = platform_name();
    auto db_path = database_path(app);
    if (!db_path) return fail(db_path.error());
    s.dbPath = to_display_path(*db_path);
    auto generated = read_generated_content_dir(app, *db);
    if (!generated) return fail(generated.error());
    s.generatedContentDir = to_display_path(*generated);
    s.appVersion = app.context().version;
    auto thumbnails_on = read_thumbnail_enabled(*db);
    if (!thumbnails_on) return fail(thumbnails_on.error());
    s.thumbnailEnabled = *thumbnails_on;
    auto thumbnails = read_thumbnail_dir(app, *db);
    if (!thumbnails) return fail(thumbnails.error());
    s.thumbnailDir = to_display_path(*thumbnails);
    // A stored key that cannot be read (for example after a change of account or home folder)
    // must not keep the settings view, the one place to enter a new key, from opening.
    if (auto key = load_xai_key(app, *db)) {
        s.xaiKey = *key;
    } else {
        std::fprintf(stderr, "Failed to load xAI key: %s\n", key.error().c_str());
    }
    auto mode = read_config(*db, kZelvoraModeKey, "");
    if (!mode) return fail(mode.error());
    s.zelvoraMode = normalize_zelvora_mode(*mode, *prefs);
    auto close = read_close_behavior(*db);
    if (!close) return fail(close.error());
    s.windowsCloseBehavior = *close;

    s.zelvoraHasGap = prefs->hasGap;
    s.zelvoraTheme = prefs->theme;
    s.minColumnWidth = prefs->minColumnWidth;
    s.windowsStartupEnabled = startup->first;
    s.windowsStartupDesktopBackground = startup->second;
    return s;
}

Result<GridPreferences> get_zelvora_preferences(shell::App& app) {
    auto db = open_database(app);
    if (!db) return fail(db.error());
    return load_zelvora_preferences(*db);
}

Result<GridPreferences> save_zelvora_preferences(shell::App& app, const std::string& mode,
                                                 bool has_gap, const std::string& theme,
                                                 uint32_t min_column_width) {
    GridPreferences prefs = default_zelvora_preferences(has_gap, theme);
    prefs.minColumnWidth = std::clamp<uint32_t>(min_column_width, kMinColumnWidthLow, kMinColumnWidthHigh);
    auto db = open_database(app);
    if (!db) return fail(db.error());
    std::string normalized = normalize_zelvora_mode(mode, prefs);
    const std::pair<std::string_view, std::string> writes[] = {
        {kZelvoraModeKey, normalized},
        {kZelvoraHasGapKey, std::string(prefs.hasGap ? kTrueText : kFalseText)},
        {kZelvoraThemeKey, prefs.theme},
        {kMinColumnWidthKey, std::to_string(prefs.minColumnWidth)},
    };
    for (const auto& [key, value] : writes)
        if (auto ok = write_config(*db, key, value); !ok) return fail(ok.error());

    struct Target { std::string_view label; const char* reload_error; };
    const Target targets[] = {
        {window::kZelvoraLabel, "Failed to reload zelvora window: "},
        {window::kCarouselLabel, "Failed to reload carousel window: "},
        {window::kDesktopBackgroundLabel, "Failed to reload desktop background window: "},
    };
    for (const auto& target : targets) {
        auto w = app.get_window(std::string(target.label));
        if (!w) continue;
        if (auto ok = window::apply_window_theme(*w, prefs); !ok) return fail(ok.error());
        if (target.label == window::kDesktopBackgroundLabel)
            if (auto ok = window::apply_desktop_background_layout(*w); !ok) return fail(ok.error());
        if (auto ok = w->eval("window.location.reload()"); !ok)
            return fail(target.reload_error + ok.error());
    }
    return prefs;
}

}  // namespace zelvora::app
