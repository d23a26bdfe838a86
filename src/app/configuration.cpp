/*
 * Assembles the application's settings into one AppContext, either on the calling thread or on a
 * short-lived thread with a stack size of its own. In the threaded form both sides share one job
 * record on the caller's stack: the worker fills in a result or an error text, and the caller
 * reads it only after the join. A thread that cannot start and a build that throws come back as
 * different failure texts.
 */
#include "app/configuration.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "build_settings.h"
#include "shell_core/acl.h"
#include "app/icons.h"
#include "shell_core/page_protocol.h"

namespace zelvora::app {

namespace {

// The production policy. The IPC and asset origins are the shell's run-time origins (the asset
// server picks its port at start), so they stand here as placeholders the page protocol fills in.
std::string production_policy() {
    std::string ipc(shell_core::kIpcOriginSource);
    std::string asset(shell_core::kAssetOriginSource);
    // script-src has no 'unsafe-inline', unlike style-src, so an inline script needs its hash in
    // the served policy to run. The asset origin is needed in both img-src and media-src, the IPC
    // origin in connect-src alone.
    return "default-src 'self'; connect-src 'self' ipc: " + ipc +
           "; img-src 'self' data: blob: asset: " + asset + "; media-src 'self' asset: " + asset +
           "; font-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
}

}  // namespace

shell::AppContext build_app_context(std::span<const shell::EmbeddedAsset> assets,
                                    shell::PageScriptHashes hashes) {
    shell::AppContext ctx;
    ctx.product_name = "Zelvora";
    ctx.version = ZELVORA_VERSION;
    ctx.identifier = "com.nolt.zelvora2";
    ctx.package_name = "zelvora2";
    ctx.csp = production_policy();
    ctx.asset_scope.allowed = {"$APPDATA/**", "$APPLOCALDATA/**"};
    ctx.asset_scope.denied = {"$HOME/.ssh/**", "$HOME/.gnupg/**", "$HOME/.aws/**",
                              "$HOME/Library/Keychains/**"};
    ctx.updater.endpoints = {ZELVORA_UPDATE_ENDPOINT};
    ctx.updater.pubkey = ZELVORA_UPDATE_PUBKEY;
    ctx.updater.install_mode = "passive";
    ctx.default_window_icon = default_icon();
    ctx.access = shell_core::default_command_access();
    ctx.assets.assign(assets.begin(), assets.end());
    ctx.script_hashes = std::move(hashes);
    return ctx;
}

namespace {

struct ContextJob {
    std::span<const shell::EmbeddedAsset> assets;
    shell::PageScriptHashes hashes;
    // Stays empty when the build throws; the caller tests this, not the error text, to detect
    // failure.
    std::optional<shell::AppContext> result;
    std::string error;
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "gen-context");
    try {
        // Moves the hashes out, so a job can run only once. An exception leaving a thread function
        // would end the process, so both handlers turn it into text.
        job->result = build_app_context(job->assets, std::move(job->hashes));
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

}  // namespace

Result<shell::AppContext> build_app_context_on_thread(std::span<const shell::EmbeddedAsset> assets,
                                                      shell::PageScriptHashes hashes) {
    ContextJob job{assets, std::move(hashes), std::nullopt, {}};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
        pthread_t thread;
        if (rc == 0) rc = pthread_create(&thread, &attr, run_context_job, &job);
        // The attributes are no longer needed once the thread exists. The join must follow before
        // this function returns, because the worker writes to the job in this stack frame.
        pthread_attr_destroy(&attr);
        if (rc == 0) pthread_join(thread, nullptr);
    }
    // pthread calls return the error number instead of setting errno, hence strerror(rc).
    if (rc != 0)
        return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    if (!job.result)
        return fail("Failed to create the generated application context: " +
                    (job.error.empty() ? std::string("no result") : job.error));
    return std::move(*job.result);
}

}  // namespace zelvora::app
