// The settings keys with their defaults, and the typed readers and writers over the settings store.
//
// Every value is text; booleans are "true" and "false" and only exactly "true" reads as true.
// Stored text is compared exactly and case-sensitively; no reader trims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/records.h"
#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::shell {
class App;
}

namespace zelvora::storage {

// ---- keys and defaults ------------------------------------------------------------------------
inline constexpr std::string_view kThumbnailEnabledKey = "thumbnail_enabled";
inline constexpr std::string_view kThumbnailDirKey = "thumbnail_dir";
inline constexpr std::string_view kXaiKeyKey = "xai_key";
inline constexpr std::string_view kCloseBehaviorKey = "windows_close_behavior";
inline constexpr std::string_view kStartupEnabledKey = "windows_startup_enabled";
inline constexpr std::string_view kStartupDesktopBackgroundKey = "windows_startup_desktop_background";
inline constexpr std::string_view kGeneratedContentDirKey = "generated_content_dir";
inline constexpr std::string_view kZelvoraModeKey = "zelvora_mode";
inline constexpr std::string_view kZelvoraHasGapKey = "zelvora_has_gap";
inline constexpr std::string_view kZelvoraThemeKey = "zelvora_theme";
inline constexpr std::string_view kMinColumnWidthKey = "min_column_width";

inline constexpr std::string_view kFalseText = "false";
inline constexpr std::string_view kTrueText = "true";
inline constexpr std::string_view kDefaultCloseBehavior = "ask";
inline constexpr std::string_view kDefaultZelvoraMode = "";
inline constexpr std::string_view kDefaultZelvoraTheme = "white";
inline constexpr std::string_view kDefaultMinColumnWidth = "280";
inline constexpr uint32_t kDefaultMinColumnWidthValue = 280;
inline constexpr uint32_t kMinColumnWidthLow = 100;
inline constexpr uint32_t kMinColumnWidthHigh = 600;

// Folder names inside the application-data folder.
inline constexpr std::string_view kThumbnailsFolderName = "thumbnails";
inline constexpr std::string_view kGeneratedContentFolderName = "generated-content";

// "ask", "exit" or "tray".
using CloseBehavior = std::string;
// "gap", "none", "black" or "white".
using ZelvoraMode = std::string;

// The platform name the settings view is given: "windows" (the Linux layer provides the close
// behaviour and start-with-the-system features the view offers only for that value).
std::string platform_name();

// ---- thumbnails -------------------------------------------------------------------------------

// `thumbnail_enabled`, default "false".
Result<bool> read_thumbnail_enabled(Database& db);

// `thumbnail_dir` in display form; default: the application-data folder joined with "thumbnails".
// The display form is written back when the stored text differs from it (a missing key included).
// The folder is neither created nor checked.
Result<std::string> read_thumbnail_dir(shell::App& app, Database& db);

// ---- generated content ------------------------------------------------------------------------

// The application-data folder joined with "generated-content" (not created).
Result<std::string> default_generated_content_dir(shell::App& app);

// `generated_content_dir`: the stored folder in display form, or the default folder when the stored
// text names the application-data folder itself (as text or canonically). The display form of the
// choice is written back when the stored text differs from it. The folder is not created.
// Fails when the application-data folder cannot be made canonical.
Result<std::string> read_generated_content_dir(shell::App& app, Database& db);

// ---- close behaviour --------------------------------------------------------------------------

// "ask", "exit" and "tray" stay; any other text (case matters) becomes "ask".
CloseBehavior normalize_close_behavior(std::string_view text);

// `windows_close_behavior` (default "ask"), normalised.
Result<CloseBehavior> read_close_behavior(Database& db);

// Opens the database, normalises the text, stores it and gives the stored text.
// Errors: the texts of open_database and write_config.
Result<CloseBehavior> save_windows_close_behavior(shell::App& app, std::string_view behavior);

// ---- grid preferences -------------------------------------------------------------------------

// hasGap as given, theme "black" only for exactly "black" (else "white"), minColumnWidth 280.
GridPreferences default_zelvora_preferences(bool has_gap, std::string_view theme);

// `min_column_width` as pixels: an optional "+" then at least one digit 0-9, at most 4294967295;
// anything else gives 280; the value is then kept within 100..600.
uint32_t parse_min_column_width(std::string_view text);

// The grid preferences from `zelvora_has_gap`, `zelvora_theme` and `min_column_width`.
// Nothing is written.
Result<GridPreferences> load_zelvora_preferences(Database& db);

// "gap", "none", "black" and "white" stay; anything else becomes "none" without a gap, else
// "black" for the black theme, else "white".
ZelvoraMode normalize_zelvora_mode(std::string_view mode, const GridPreferences& preferences);

// ---- paths ------------------------------------------------------------------------------------

// Whether two folder paths are the same: equal texts, or equal component sequences (repeated and
// trailing separators and "." components make no difference). Letter case matters.
bool paths_equal(std::string_view a, std::string_view b);

}  // namespace zelvora::storage
