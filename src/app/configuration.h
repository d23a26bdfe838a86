// The compiled-in application configuration, and the thread it is built on at start-up.
#pragma once

#include <span>

#include "shared/result.h"
#include "shell/app_context.h"

namespace zelvora::app {

// Builds the complete configuration: identity, the policy template (the shell completes it with
// its IPC and asset origins and the script hashes when it serves a page), the initial asset scope,
// the updater settings, the default window icon, the command allow list and the page files.
shell::AppContext build_app_context(std::span<const shell::EmbeddedAsset> assets,
                                    shell::PageScriptHashes hashes);

// The stack size of the configuration thread.
inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs build_app_context on a thread with an 8 MiB stack and joins it at once. Fails with
// "unable to create thread with 8MiB stack: <system error>" when the thread cannot be started,
// or with a text naming the failed creation of the generated context when building it fails.
Result<shell::AppContext> build_app_context_on_thread(std::span<const shell::EmbeddedAsset> assets,
                                                      shell::PageScriptHashes hashes);

}  // namespace zelvora::app
