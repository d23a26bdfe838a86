// Start with the system: the stored choice and the XDG autostart entry that carries it out.
// The functions keep the names of the command and the settings keys they serve
// (`save_windows_startup_settings`, `windows_startup_enabled`); what they write is the autostart
// entry, never a registry value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::shell {
class App;
}
namespace zelvora::platform {
class StartupRegistry;
}

namespace zelvora::storage {

inline constexpr std::string_view kStartupEntryName = "Zelvora";
inline constexpr std::string_view kDesktopBackgroundStartupArg = "--desktop-background-on-startup";

// Writes (enabled) or deletes (not enabled) the entry. The program path is the running program's.
Status apply_windows_startup_registration(platform::StartupRegistry& registry, bool enabled,
                                          bool desktop_background);

Result<StartupSettings> save_windows_startup_settings(shell::App& app, bool startup_enabled,
                                                      bool startup_desktop_background);

// (enabled, desktop background); the second is read only when the first is on.
Result<std::pair<bool, bool>> read_windows_startup_settings(Database& db);

// Brings the entry in line with the stored choice; prints its failure and goes on.
void sync_windows_startup_registration(shell::App& app);

// Whether one of the arguments (the program path included) is exactly the start-up argument.
bool has_desktop_background_startup_arg(const std::vector<std::string>& args);

}  // namespace zelvora::storage
