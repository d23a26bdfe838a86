/*
 * Answers the application's update commands by driving an Updater built from configuration kept in
 * the application state. Registration has to come first, because checking and installing both look
 * that configuration up again and build a fresh Updater each time. Nothing found by a check is
 * handed on to a later install. Every failure travels back as text, and one from start-up ends
 * both commands before the network is tried.
 */
#include "app/updates.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shared/result.h"
#include "shell/app_context.h"
#include "update/minisign.h"

namespace zelvora::app {
namespace {

#ifdef ZELVORA_TEST_BUILD
// Test builds take the update address, key, trusted authority and the program to replace from
// the environment, so tests can run against a loopback server with a key made for the test.
// Release builds have none of this.
void apply_test_overrides(UpdaterPlugin& plugin) {
    // A variable that is set but empty still clears the configured addresses and leaves none,
    // while an unset one leaves them as they were.
    if (const char* v = std::getenv("ZELVORA_TEST_UPDATE_ENDPOINT")) {
        plugin.settings.endpoints.clear();
        if (*v) plugin.settings.endpoints.push_back(v);
    }
    if (const char* v = std::getenv("ZELVORA_TEST_UPDATE_PUBKEY")) plugin.settings.pubkey = v;
    if (const char* v = std::getenv("ZELVORA_TEST_UPDATE_CA")) plugin.options.extra_ca_file = v;
    if (const char* v = std::getenv("ZELVORA_TEST_UPDATE_EXECUTABLE")) plugin.options.executable_path = v;
}
#endif

std::shared_ptr<UpdaterPlugin> plugin_of(shell::App& app) {
    return app.state().get<UpdaterPlugin>();
}

// A missing registration and a failed build both come back as error text, so callers can pass
// either on with TRY.
Result<update::Updater> build_updater(shell::App& app) {
    auto plugin = plugin_of(app);
    if (!plugin) return fail("Updater plugin is not registered");
    auto built = update::Updater::build(plugin->settings, plugin->options);
    if (!built) return fail(update::describe_update_error(built.error()));
    return std::move(*built);
}

}  // namespace

std::optional<std::string> register_updater_plugin(shell::App& app) {
    auto plugin = std::make_shared<UpdaterPlugin>();
    plugin->settings = app.context().updater;
#ifdef ZELVORA_TEST_BUILD
    // Must run before the key is parsed below, so that the key being checked is the one the
    // updater will use.
    apply_test_overrides(*plugin);
#endif
    std::optional<std::string> error;
    // The key is parsed before anything is stored, so a bad key leaves nothing registered.
    if (auto key = update::parse_public_key(plugin->settings.pubkey); !key)
        error = "invalid updater public key: " + key.error();
    else if (!app.state().manage(plugin))
        error = "the updater plugin is already registered";
    if (error) std::fprintf(stderr, "Failed to initialize updater plugin: %s\n", error->c_str());
    return error;
}

Result<UpdateInfo> check_app_update(shell::App& app, const UpdaterInitState& update_state) {
    if (update_state.error) return fail("更新服务初始化失败: " + *update_state.error);
    std::string current = app.context().version;
    auto updater = TRY(build_updater(app));
    auto update = updater.check(current);
    if (!update) return fail(update::describe_update_error(update.error()));
    UpdateInfo info;
    // Two layers: the outer result holds a failed check, the inner one is empty when there is no
    // newer version. The latter is a success that carries just the current version.
    if (!*update) {
        info.currentVersion = current;
        return info;
    }
    info.available = true;
    info.currentVersion = (*update)->current_version;
    info.version = (*update)->version;
    info.date = (*update)->date;
    info.body = (*update)->body;
    return info;
}

Status install_app_update(shell::App& app, const UpdaterInitState& update_state) {
    if (update_state.error) return fail("更新服务初始化失败: " + *update_state.error);
    auto updater = TRY(build_updater(app));
    // Asks again instead of relying on an earlier check, so what gets installed is whatever is
    // offered now.
    auto update = updater.check(app.context().version);
    if (!update) return fail(update::describe_update_error(update.error()));
    // Unlike in check_app_update, finding no update is a failure here, as there is nothing to
    // install.
    if (!*update) return fail("当前没有可安装更新");
    auto package = updater.download(**update);
    if (!package) return fail(update::describe_update_error(package.error()));
    // The package is checked in memory before anything is written where it would run.
    if (auto ok = updater.verify(**update, *package); !ok)
        return fail(update::describe_update_error(ok.error()));
    if (auto ok = updater.install(*package); !ok)
        return fail(update::describe_update_error(ok.error()));
    app.restart();
    return {};
}

}  // namespace zelvora::app
