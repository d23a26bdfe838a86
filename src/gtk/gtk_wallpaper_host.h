// The desktop's wallpaper host on X11.
#pragma once

#include <memory>

#include "platform/wallpaper_host.h"

namespace zelvora::gtk {

// X11: the window becomes a desktop-type window (_NET_WM_WINDOW_TYPE_DESKTOP) kept below every
// other window, on all workspaces, out of the taskbar and pager, with an empty input shape.
std::unique_ptr<platform::WallpaperHost> make_x11_wallpaper_host();

}  // namespace zelvora::gtk
