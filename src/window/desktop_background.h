// The desktop background: the carousel page in its desktop form, in a borderless window spread
// over all monitors and placed behind everything else on the desktop.
#pragma once

#include <cstdint>

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::window {

struct DesktopBounds {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    bool operator==(const DesktopBounds&) const = default;
};

// The rectangle covering all monitors, from their positions and sizes in physical pixels.
Result<DesktopBounds> desktop_monitor_bounds(const std::vector<shell::Monitor>& monitors);
Result<DesktopBounds> desktop_monitor_bounds(const shell::Window& window);

// Decorations off, out of the taskbar, unfocusable, on all workspaces, over all monitors.
Status apply_desktop_background_layout(shell::Window& window);

// Hands the window to the platform's wallpaper host. A window without a native handle, or a
// platform without a host, is left as it is and this succeeds.
Status attach_to_wallpaper_host(shell::App& app, shell::Window& window);

// Builds the window when it is missing, themes it, lays it out, shows it and attaches it. Runs on
// any thread but the main one: every window operation is posted to the main thread.
Status show_desktop_background(shell::App& app);

// Runs show_desktop_background on a detached thread; a failure is printed as
// "Failed to show desktop background: " and the error.
void spawn_desktop_background_thread(shell::App& app);

std::string show_desktop_background_error(const std::string& cause);

}  // namespace zelvora::window
