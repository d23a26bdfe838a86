// The setup hook: runs once on the main thread when the shell is ready, before any command.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora {

// Brings the run-time state in line with what is stored, builds the tray icon and its menu,
// records the updater's registration and handles the start-up argument. Fails only when the
// tray menu or the tray icon cannot be built.
Status setup_app(shell::App& app);

// Starts the clean-up of resources outside the stored folders on the runtime's blocking pool and
// returns at once; a failure is printed to standard error.
void spawn_unconfigured_resource_cleanup(shell::App& app);

// Decodes a non-interlaced 8-bit RGBA PNG into the tray's pixel form; nothing when the bytes are
// not such an image or are damaged.
std::optional<shell::TrayIcon> load_tray_icon_image(std::span<const uint8_t> png);

}  // namespace zelvora
