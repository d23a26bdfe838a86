// Fullscreen and its return to a fixed size, maximise-as-fullscreen, and keeping the display
// awake while the carousel is fullscreen. Everything here runs on the main thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::window {

// The windows leaving fullscreen, shared by every window's handlers.
struct FullscreenRestoreState {
    std::mutex mutex;
    std::set<std::string> labels;
    // Labels whose leaving has returned while the window manager may still report the old state:
    // each stays in `labels` until its window reports the settled state or its deadline passes.
    std::map<std::string, std::chrono::steady_clock::time_point> settling;
};

// Whether the display is being kept awake.
struct KeepAwake {
    std::mutex mutex;
    bool active = false;
    // The cause of the last refused request, printed once: a session without a screensaver
    // service refuses every change of fullscreen the same way. Cleared by a request that succeeds.
    std::optional<std::string> reported_failure;
};

// The pause between leaving fullscreen and restoring the window's size.
inline constexpr std::chrono::milliseconds kRestorePause{120};
// The inner size every window returns to, in logical pixels.
inline constexpr double kRestoreWidth = 1240;
inline constexpr double kRestoreHeight = 860;
// The window manager reports the states of a leaving window after the command has returned. Until
// the window reports that it is neither maximized nor fullscreen and has its restored size, or this
// much time has passed, a late "maximized" does not turn it fullscreen again.
inline constexpr std::chrono::milliseconds kRestoreSettleTime{2000};

inline constexpr const char* kKeepAwakeFailure =
    "Failed to update keep-awake state: Failed to update execution state";

// Requests or releases keep-awake through the platform's service; the flag changes only when the
// request succeeded. A request for the state already recorded does nothing. A refused request
// prints kKeepAwakeFailure with the cause, unless the last refusal had the same cause.
void set_keep_awake(shell::App& app, KeepAwake& keep_awake, bool on);

// The body of the command of the same name, for the window whose page invoked it.
Status set_current_window_fullscreen(shell::App& app, shell::Window& window, bool fullscreen,
                                     FullscreenRestoreState& restore, KeepAwake& keep_awake);

// The resize handler of every standard window: a maximized window becomes fullscreen.
void handle_window_resized(shell::App& app, shell::Window& window, const std::string& label,
                           FullscreenRestoreState& restore, KeepAwake& keep_awake,
                           const shell::WindowEvent& event);

// The carousel's handler: keep-awake follows its fullscreen state and goes off on a close request.
void handle_carousel_window_event(shell::App& app, shell::Window& window, KeepAwake& keep_awake,
                                  const shell::WindowEvent& event);

}  // namespace zelvora::window
