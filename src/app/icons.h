// The program's icons, compiled in.
#pragma once

#include <cstdint>
#include <span>

namespace zelvora {

inline constexpr uint32_t kDefaultIconSize = 32;

// The default window icon: 32x32 pixels of raw RGBA, rows from the top (4,096 bytes).
std::span<const uint8_t> default_window_icon_rgba();

// The tray icon as a 32x32 PNG file.
std::span<const uint8_t> tray_icon_png();

}  // namespace zelvora
