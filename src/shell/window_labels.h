// The labels of the program's windows: the waterfall grid `zelvora`, the `carousel`, `settings`
// and the desktop-background window. Every layer that names a window takes its label from here.
#pragma once

#include <string_view>

namespace zelvora::shell {

inline constexpr std::string_view kZelvoraLabel = "zelvora";
inline constexpr std::string_view kCarouselLabel = "carousel";
inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kDesktopBackgroundLabel = "desktop_background";

}  // namespace zelvora::shell
