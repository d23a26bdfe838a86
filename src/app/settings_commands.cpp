/*
 * Reads and writes the stored settings for the settings view and the grid windows. Each command
 * opens the database for itself, and TRY ends it at the first error, passing that error to the
 * caller. Saving normalises the values, stores them, and only then restyles and reloads the
 * windows that are open, so the reloaded pages can read the new values.
 */
#include "app/settings_commands.h"

#include <algorithm>
#include <cstdio>

#include "shared/result.h"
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

// Gathers everything into one snapshot, so a single failed read gives an error and no partial
// snapshot. The xAI key is the exception: its failure is only logged.
Result<SettingsSnapshot> get_settings(shell::App& app) {
    auto db = TRY(open_database(app));
    SettingsSnapshot s;

    auto paths = TRY(read_source_paths(db, "Failed to query source paths: "));
    for (const auto& path : paths) s.paths.push_back(to_display_path(path));

    s.imageCount = TRY(count_images(db));

    // Loaded before the mode is read, because normalize_zelvora_mode needs the preferences as well
    // as the stored text.
    auto prefs = TRY(load_zelvora_preferences(db));
    auto startup = TRY(read_windows_startup_settings(db));
    s.platform = platform_name();
    s.dbPath = to_display_path(TRY(database_path(app)));
    s.generatedContentDir = to_display_path(TRY(read_generated_content_dir(app, db)));
    s.appVersion = app.context().version;
    s.thumbnailEnabled = TRY(read_thumbnail_enabled(db));
    s.thumbnailDir = to_display_path(TRY(read_thumbnail_dir(app, db)));
    // A stored key that cannot be read (for example after a change of account or home folder)
    // must not keep the settings view, the one place to enter a new key, from opening.
    if (auto key = load_xai_key(app, db)) {
        s.xaiKey = *key;
    } else {
        std::fprintf(stderr, "Failed to load xAI key: %s\n", key.error().c_str());
    }
    s.zelvoraMode = normalize_zelvora_mode(TRY(read_config(db, kZelvoraModeKey, "")), prefs);
    s.windowsCloseBehavior = TRY(read_close_behavior(db));

    s.zelvoraHasGap = prefs.hasGap;
    s.zelvoraTheme = prefs.theme;
    s.minColumnWidth = prefs.minColumnWidth;
    // The pair holds the start-up switch first and the desktop-background switch second.
    s.windowsStartupEnabled = startup.first;
    s.windowsStartupDesktopBackground = startup.second;
    return s;
}

Result<GridPreferences> get_zelvora_preferences(shell::App& app) {
    auto db = TRY(open_database(app));
    return load_zelvora_preferences(db);
}

Result<GridPreferences> save_zelvora_preferences(shell::App& app, const std::string& mode,
                                                 bool has_gap, const std::string& theme,
                                                 uint32_t min_column_width) {
    GridPreferences prefs = default_zelvora_preferences(has_gap, theme);
    // Out-of-range widths are pulled to the nearer limit, not rejected: 0 becomes
    // kMinColumnWidthLow if that limit is above 0. The clamped width is what gets stored, applied
    // and returned.
    prefs.minColumnWidth = std::clamp<uint32_t>(min_column_width, kMinColumnWidthLow, kMinColumnWidthHigh);
    auto db = TRY(open_database(app));
    std::string normalized = normalize_zelvora_mode(mode, prefs);
    const std::pair<std::string_view, std::string> writes[] = {
        {kZelvoraModeKey, normalized},
        {kZelvoraHasGapKey, std::string(prefs.hasGap ? kTrueText : kFalseText)},
        {kZelvoraThemeKey, prefs.theme},
        {kMinColumnWidthKey, std::to_string(prefs.minColumnWidth)},
    };
    // Values are stored as text, one key at a time. An error here returns before any window is
    // touched.
    for (const auto& [key, value] : writes) TRY(write_config(db, key, value));

    struct Target { std::string_view label; const char* reload_error; };
    const Target targets[] = {
        {window::kZelvoraLabel, "Failed to reload zelvora window: "},
        {window::kCarouselLabel, "Failed to reload carousel window: "},
        {window::kDesktopBackgroundLabel, "Failed to reload desktop background window: "},
    };
    for (const auto& target : targets) {
        auto w = app.get_window(std::string(target.label));
        // A window that is not open is skipped.
        if (!w) continue;
        TRY(window::apply_window_theme(*w, prefs));
        // Only the desktop background has a layout of its own to apply, and it is done before the
        // page reloads.
        if (target.label == window::kDesktopBackgroundLabel) TRY(window::apply_desktop_background_layout(*w));
        // A failed reload ends the loop, so later windows are not reloaded, though the preferences
        // are already stored.
        if (auto ok = w->eval("window.location.reload()"); !ok)
            return fail(target.reload_error + ok.error());
    }
    return prefs;
}

}  // namespace zelvora::app
