// The setup hook: runs once on the main thread when the shell is ready, before any command.
#pragma once

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::app {

// Brings the run-time state in line with what is stored, builds the tray icon and its menu,
// records the updater's registration and handles the start-up argument. Fails only when the
// tray menu or the tray icon cannot be built.
Status setup_app(shell::App& app);

// Starts the clean-up of resources outside the stored folders on the runtime's blocking pool and
// returns at once; a failure is printed to standard error.
void spawn_unconfigured_resource_cleanup(shell::App& app);

}  // namespace zelvora::app
