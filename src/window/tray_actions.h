// What the tray menu's items do.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"

namespace zelvora::window {

inline constexpr std::string_view kOpenSettingsId = "open_settings";
inline constexpr std::string_view kOpenZelvoraId = "open_zelvora";
inline constexpr std::string_view kOpenCarouselId = "open_carousel";
inline constexpr std::string_view kToggleDesktopBackgroundId = "toggle_desktop_background";
inline constexpr std::string_view kQuitId = "quit";

inline constexpr const char* kShowDesktopBackgroundText = "打开桌面背景";
inline constexpr const char* kHideDesktopBackgroundText = "关闭桌面背景";

// Called on the main thread for each selected item; `toggle_item` is the desktop-background
// item, whose text tells what it does next. Every failure ends here.
void handle_tray_menu_event(const shell::MenuItemPtr& toggle_item, shell::App& app,
                            const std::string& item_id);

inline constexpr const char* kNoTrayAtStartText =
    "No tray host is running, so the tray icon cannot be seen: opening the settings window";

// The way in when no tray host shows the tray icon at start (a desktop without a StatusNotifier
// host): opens the settings window, whose header opens the grid and the carousel, and says why
// on standard error. Does nothing when a host is there. Main thread only.
void open_settings_without_tray(shell::App& app);

// Starts the desktop background on a thread of its own and returns at once.
void start_desktop_background(shell::App& app);

}  // namespace zelvora::window
