// The desktop's wallpaper host: makes a window part of the desktop, behind everything else and
// taking no input.
#pragma once

#include <cstdint>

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

// The X11 implementation is in src/gtk (gtk_wallpaper_host.h).

}  // namespace zelvora::platform
