// The three standard windows: the waterfall grid `zelvora`, the `carousel` and `settings`.
// A window is built from a fixed table on its first open and brought forward on every later one;
// it is never destroyed by the program. Every operation here runs on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/records.h"
#include "shared/result.h"
#include "shell/app.h"
#include "shell/window_labels.h"

namespace zelvora::window {

using shell::kCarouselLabel;
using shell::kDesktopBackgroundLabel;
using shell::kSettingsLabel;
using shell::kZelvoraLabel;

inline constexpr shell::Rgba kBlackThemeColor{26, 27, 30, 255};
inline constexpr shell::Rgba kWhiteThemeColor{255, 255, 255, 255};
inline constexpr shell::Rgba kSettingsColor{246, 246, 244, 255};

// The build configuration of a standard window; `theme` is the grid theme text (unused for
// `settings`). Nothing for a label outside the table.
std::optional<shell::WindowConfig> standard_window_config(std::string_view label,
                                                          std::string_view theme);

// Opens the window with that label, or refreshes the open one and brings it forward; then sets
// keep-awake by the window brought forward.
Status open_or_focus_window(shell::App& app, const std::string& label);

// Shows, un-minimizes and focuses a window.
Status bring_window_to_front(shell::Window& window);

// Hides the settings window, then opens the target; brings the settings window back on failure.
Status open_window_from_settings(shell::App& app, const std::string& label);

// Window and web-view background and the window theme from the grid theme text.
Status apply_window_theme(shell::Window& window, std::string_view theme);
Status apply_window_theme(shell::Window& window, const GridPreferences& preferences);

}  // namespace zelvora::window
