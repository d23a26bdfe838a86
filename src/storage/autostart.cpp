/*
 * Keeps the stored start-up choice and the system's start-up entry in step. Saving writes the
 * choice to the database first and then applies it to the entry through the platform's startup
 * registry; syncing reads the stored choice back and applies it the same way. Both go through one
 * function that opens the registry, changes the entry and closes it again.
 */
#include "storage/autostart.h"

#include <cstdio>
#include <cstring>

#include "platform/startup_registry.h"
#include "shell/app.h"
#include "storage/config_store.h"
#include "storage/paths.h"
#include "storage/settings.h"

namespace zelvora::storage {
namespace {

Result<platform::StartupRegistry*> registry_of(shell::App& app) {
    if (!app.platform().startup) return fail("Failed to open Windows startup registry key: 38");  // ENOSYS
    return app.platform().startup;
}

}  // namespace

Status apply_windows_startup_registration(platform::StartupRegistry& registry, bool enabled,
                                          bool desktop_background) {
    if (int rc = registry.open(); rc != 0)
        return fail("Failed to open Windows startup registry key: " + std::to_string(rc));
    // From here on a failure is kept in `result` instead of returned, so that every successful
    // `open` is followed by `close`.
    Status result;
    if (enabled) {
        std::string exe;
        if (int rc = platform::current_executable(exe); rc != 0) {
            result = fail(std::string("Failed to resolve current executable: ") + std::strerror(rc));
        } else {
            // The start-up argument is part of the entry's command line;
            // `has_desktop_background_startup_arg` looks for it in the arguments.
            std::vector<std::string> argv{to_display_path(exe)};
            if (desktop_background) argv.emplace_back(kDesktopBackgroundStartupArg);
            if (int rc = registry.set_value(std::string(kStartupEntryName), argv); rc != 0)
                result = fail("Failed to write Windows startup registry value: " + std::to_string(rc));
        }
    } else {
        int rc = registry.delete_value(std::string(kStartupEntryName));
        // An entry that is already absent counts as removed, so disabling twice succeeds.
        if (rc != 0 && rc != ENOENT)
            result = fail("Failed to remove Windows startup registry value: " + std::to_string(rc));
    }
    // A failure to close replaces an earlier error held in `result`.
    if (int rc = registry.close(); rc != 0)
        return fail("Failed to close Windows startup registry key: " + std::to_string(rc));
    return result;
}

Result<StartupSettings> save_windows_startup_settings(shell::App& app, bool startup_enabled,
                                                      bool startup_desktop_background) {
    auto db = TRY(open_database(app));
    auto text = [](bool v) { return v ? kTrueText : kFalseText; };
    if (auto ok = write_config(db, kStartupEnabledKey, text(startup_enabled)); !ok) return fail(ok.error());
    // Background start has no meaning without start-up, so (false, true) is stored and returned as
    // (false, false).
    bool desktop = startup_enabled && startup_desktop_background;
    if (auto ok = write_config(db, kStartupDesktopBackgroundKey, text(desktop)); !ok)
        return fail(ok.error());
    // The choice is already stored here. If the entry cannot be written the caller gets the error,
    // but a later sync still finds the new choice.
    auto registry = TRY(registry_of(app));
    if (auto ok = apply_windows_startup_registration(*registry, startup_enabled, desktop); !ok)
        return fail(ok.error());
    return StartupSettings{startup_enabled, desktop};
}

Result<std::pair<bool, bool>> read_windows_startup_settings(Database& db) {
    // A missing key reads as off, and so does any text other than `kTrueText`.
    if (TRY(read_config(db, kStartupEnabledKey, kFalseText)) != kTrueText) return std::pair{false, false};
    auto desktop = TRY(read_config(db, kStartupDesktopBackgroundKey, kFalseText));
    return std::pair{true, desktop == kTrueText};
}

void sync_windows_startup_registration(shell::App& app) {
    // `TRY` returns from the enclosing function, so the lambda gathers every failure into one
    // status, printed in one place.
    auto run = [&]() -> Status {
        std::pair<bool, bool> choice;
        {
            // The block ends the life of `db` before the registry is touched.
            auto db = TRY(open_database(app));
            choice = TRY(read_windows_startup_settings(db));
        }
        auto registry = TRY(registry_of(app));
        return apply_windows_startup_registration(*registry, choice.first, choice.second);
    };
    if (auto ok = run(); !ok)
        std::fprintf(stderr, "Failed to sync Windows startup settings: %s\n", ok.error().c_str());
}

bool has_desktop_background_startup_arg(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg == kDesktopBackgroundStartupArg) return true;
    return false;
}

}  // namespace zelvora::storage
