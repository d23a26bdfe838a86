/*
 * Hands three newly made objects to the app's state store as shared pointers; setup_app adds
 * UpdaterInitState to the same store.
 */
#include "app/shared_state.h"

#include <memory>

#include "library/thumbnail_progress.h"
#include "window/fullscreen.h"

namespace zelvora::app {

void register_shared_state(shell::App& app) {
    app.state().manage(std::make_shared<library::ThumbnailProgressState>());
    app.state().manage(std::make_shared<window::FullscreenRestoreState>());
    app.state().manage(std::make_shared<window::KeepAwake>());
}

}  // namespace zelvora::app
