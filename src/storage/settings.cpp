/*
 * Turns the text held in the settings store into checked values, and writes some of them back. The
 * two folder readers are also writers: they settle on a path, store its display form when that
 * differs from the stored text, and return it. The close-behaviour and grid functions narrow free
 * text to a fixed set of values, so callers need not handle unknown ones. Store errors are passed
 * up and end the call.
 */
#include "storage/settings.h"

#include <filesystem>

#include "shell/app.h"
#include "storage/config_store.h"
#include "storage/path_order.h"
#include "storage/paths.h"

namespace zelvora::storage {
namespace {

// A separator is added only when `dir` lacks one: "/data" and "/data/" both give
// "/data/thumbnails". `name` must be relative, since an absolute one would replace `dir`.
std::string join(const std::string& dir, std::string_view name) {
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::string platform_name() { return "windows"; }

// ---- thumbnails -------------------------------------------------------------------------------

Result<bool> read_thumbnail_enabled(Database& db) {
    return TRY(read_config(db, kThumbnailEnabledKey, kFalseText)) == kTrueText;
}

Result<std::string> read_thumbnail_dir(shell::App& app, Database& db) {
    auto app_data = TRY(resolve_app_data_dir(app));
    std::string fallback = to_display_path(join(app_data, kThumbnailsFolderName));

    auto stored = TRY(read_stored_config(db, kThumbnailDirKey));
    // Only a missing key takes the fallback; any stored text is used, whether or not the folder
    // exists.
    std::string display = to_display_path(stored ? *stored : fallback);

    // Writing back a value that is stored already would only take the write lock.
    if (auto written = write_config_if_changed(db, kThumbnailDirKey, display, stored); !written)
        return fail(written.error());
    return display;
}

// ---- generated content ------------------------------------------------------------------------

Result<std::string> default_generated_content_dir(shell::App& app) {
    auto app_data = TRY(resolve_app_data_dir(app));
    return join(app_data, kGeneratedContentFolderName);
}

Result<std::string> read_generated_content_dir(shell::App& app, Database& db) {
    auto app_data = TRY(resolve_app_data_dir(app));
    // Both tests below compare against this canonical form, so the application-data folder has to
    // exist by now.
    auto canonical_app_data = TRY(canonicalize_path(app_data));

    auto default_folder = TRY(default_generated_content_dir(app));
    std::string fallback = to_display_path(default_folder);

    auto stored = TRY(read_stored_config(db, kGeneratedContentDirKey));
    const std::string& value = stored ? *stored : fallback;

    std::string chosen;
    // The text comparison comes first and needs no disk access. With "/data/app" as the
    // application-data folder, a stored "/data/app/" matches here, while a link to it matches only
    // in the canonical test below. Either way the result is "/data/app/generated-content", which
    // keeps generated files out of the top of the application-data folder.
    if (paths_equal(value, canonical_app_data)) {
        chosen = default_folder;
    } else if (auto canonical = canonicalize_path(value);
               canonical && paths_equal(*canonical, canonical_app_data)) {
        chosen = default_folder;
    } else {
        chosen = to_display_path(value);  // kept as stored, also when it cannot be made canonical
    }

    // The default folder arrives here as plain joined text, so the display form is taken once more
    // for all branches before storing.
    std::string display = to_display_path(chosen);
    if (auto written = write_config_if_changed(db, kGeneratedContentDirKey, display, stored);
        !written)
        return fail(written.error());
    return display;
}

// ---- close behaviour --------------------------------------------------------------------------

CloseBehavior normalize_close_behavior(std::string_view text) {
    if (text == "ask" || text == "exit" || text == "tray") return std::string(text);
    return std::string(kDefaultCloseBehavior);
}

// Unknown stored text reads as "ask", but the row itself is left unchanged.
Result<CloseBehavior> read_close_behavior(Database& db) {
    return normalize_close_behavior(TRY(read_config(db, kCloseBehaviorKey, kDefaultCloseBehavior)));
}

Result<CloseBehavior> save_windows_close_behavior(shell::App& app, std::string_view behavior) {
    auto db = TRY(open_database(app));
    // Normalising before the write means "Tray" is stored as "ask", and the caller gets back the
    // value that was really saved.
    CloseBehavior normalized = normalize_close_behavior(behavior);
    if (auto written = write_config(db, kCloseBehaviorKey, normalized); !written)
        return fail(written.error());
    return normalized;
}

// ---- grid preferences -------------------------------------------------------------------------

GridPreferences default_zelvora_preferences(bool has_gap, std::string_view theme) {
    GridPreferences prefs;
    prefs.hasGap = has_gap;
    prefs.theme = theme == "black" ? "black" : "white";
    prefs.minColumnWidth = kDefaultMinColumnWidthValue;
    return prefs;
}

uint32_t parse_min_column_width(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return kDefaultMinColumnWidthValue;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultMinColumnWidthValue;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so `value` is at most 4294967295 before the next
        // multiplication and the 64-bit sum cannot overflow. "4294967296" therefore gives 280, not
        // the upper limit.
        if (value > UINT32_MAX) return kDefaultMinColumnWidthValue;
    }
    // Numbers out of range are clamped, not replaced by the default: "50" gives 100 and
    // "4294967295" gives 600.
    if (value < kMinColumnWidthLow) return kMinColumnWidthLow;
    if (value > kMinColumnWidthHigh) return kMinColumnWidthHigh;
    return static_cast<uint32_t>(value);
}

Result<GridPreferences> load_zelvora_preferences(Database& db) {
    auto has_gap = TRY(read_config(db, kZelvoraHasGapKey, kFalseText));
    auto theme = TRY(read_config(db, kZelvoraThemeKey, kDefaultZelvoraTheme));
    // The theme is narrowed to "black" or "white" here; the default width set by this call is
    // replaced below.
    GridPreferences prefs = default_zelvora_preferences(has_gap == kTrueText, theme);
    auto width = TRY(read_config(db, kMinColumnWidthKey, kDefaultMinColumnWidth));
    prefs.minColumnWidth = parse_min_column_width(width);
    return prefs;
}

ZelvoraMode normalize_zelvora_mode(std::string_view mode, const GridPreferences& preferences) {
    // A named mode wins over the preferences: "gap" stays "gap" even when hasGap is false.
    if (mode == "gap" || mode == "none" || mode == "black" || mode == "white")
        return std::string(mode);
    // The gap is tested before the theme, so a black theme without a gap still gives "none".
    if (!preferences.hasGap) return "none";
    return preferences.theme == "black" ? "black" : "white";
}

// ---- paths ------------------------------------------------------------------------------------

bool paths_equal(std::string_view a, std::string_view b) {
    // Equal texts skip the comparison by components.
    return a == b || compare_paths(a, b) == 0;
}

}  // namespace zelvora::storage
