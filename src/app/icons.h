// The program's icons, compiled in.
#pragma once

#include <cstdint>

#include "shell/app.h"

namespace zelvora::app {

inline constexpr uint32_t kDefaultIconSize = 32;

// The program's icon, the window's and the tray's: 32x32 pixels of raw RGBA, rows from the top.
shell::TrayIcon default_icon();

}  // namespace zelvora::app
