// The desktop's wallpaper host: makes a window part of the desktop, behind everything else and
// taking no input.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/result.h"

namespace zelvora::platform {

struct HostBounds {
    int32_t x = 0, y = 0;
    uint32_t width = 1, height = 1;
};

class WallpaperHost {
public:
    virtual ~WallpaperHost() = default;
    // Attaches the window with this native handle, covering `bounds`. Runs on the main thread.
    virtual Status attach(uint64_t native_handle, HostBounds bounds) = 0;
};

// X11: the window becomes a desktop-type window (_NET_WM_WINDOW_TYPE_DESKTOP) kept below every
// other window, on all workspaces, out of the taskbar and pager, with an empty input shape.
std::unique_ptr<WallpaperHost> make_x11_wallpaper_host();

}  // namespace zelvora::platform
