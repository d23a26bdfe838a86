// The settings snapshot and the grid-preference commands.
#pragma once

#include <string>

#include "shared/records.h"
#include "shell/app.h"

namespace zelvora::app {

// Fails if a stored value cannot be read, except the xAI key.
Result<SettingsSnapshot> get_settings(shell::App& app);
Result<GridPreferences> get_zelvora_preferences(shell::App& app);
// Returns the preferences as stored, with the width clamped; an error can also come from reloading
// a window.
Result<GridPreferences> save_zelvora_preferences(shell::App& app, const std::string& mode,
                                                 bool has_gap, const std::string& theme,
                                                 uint32_t min_column_width);

}  // namespace zelvora::app
