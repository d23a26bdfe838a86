// The update commands and the registration of the updater at start-up.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/records.h"
#include "shell/app.h"
#include "update/updater.h"

namespace zelvora::app {

// The outcome of the updater's registration at start-up: its error text when it failed.
struct UpdaterInitState {
    std::optional<std::string> error;
};

// What the setup hook registers: the updater's configuration, checked once.
struct UpdaterPlugin {
    shell::UpdaterSettings settings;
    update::Options options;
};

// Registers the updater with the application. Nothing on success; else the failure's text,
// which has also been printed as "Failed to initialize updater plugin: " and the text.
std::optional<std::string> register_updater_plugin(shell::App& app);

Result<UpdateInfo> check_app_update(shell::App& app, const UpdaterInitState& update_state);

// On success the application restarts as the new version and this does not answer.
Status install_app_update(shell::App& app, const UpdaterInitState& update_state);

}  // namespace zelvora::app
