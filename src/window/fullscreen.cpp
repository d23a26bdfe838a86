#include "window/fullscreen.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/keep_awake.h"
#include "platform/system.h"
#include "shell/window_labels.h"

namespace zelvora::window {
namespace {

using Clock = std::chrono::steady_clock;

// Marks a label as leaving fullscreen; a leaving started again restarts from scratch.
void begin_leaving(FullscreenRestoreState& restore, const std::string& label) {
    std::lock_guard lock(restore.mutex);
    restore.labels.insert(label);
    restore.settling.erase(label);
}

// Ends a leaving. When requests reached the window manager, the label stays shielded until the
// window has settled (see handle_window_resized) or the deadline passed.
void end_leaving(FullscreenRestoreState& restore, const std::string& label, bool requests_sent) {
    std::lock_guard lock(restore.mutex);
    if (requests_sent) {
        restore.settling[label] = Clock::now() + kRestoreSettleTime;
    } else {
        restore.labels.erase(label);
        restore.settling.erase(label);
    }
}

// Whether a window that left fullscreen has arrived: neither maximized nor fullscreen, and at
// its restored size (in physical pixels, at the scale of one of the monitors).
bool settled(const shell::Window& window) {
    auto maximized = window.is_maximized();
    auto fullscreen = window.is_fullscreen();
    auto size = window.inner_size();
    if (!maximized || *maximized || !fullscreen || *fullscreen || !size) return false;
    std::vector<double> scales{1.0};
    if (auto monitors = window.available_monitors()) {
        for (const auto& monitor : *monitors) scales.push_back(monitor.scale_factor);
    }
    for (double scale : scales) {
        if (size->width == uint32_t(std::lround(kRestoreWidth * scale)) &&
            size->height == uint32_t(std::lround(kRestoreHeight * scale))) {
            return true;
        }
    }
    return false;
}

// Whether the window is shielded from maximise-as-fullscreen right now. Releases the label once its
// leaving is over and the window either reports the settled state or its deadline has passed.
bool shielded(FullscreenRestoreState& restore, const shell::Window& window, const std::string& label) {
    std::lock_guard lock(restore.mutex);
    if (!restore.labels.contains(label)) return false;
    auto it = restore.settling.find(label);
    if (it == restore.settling.end()) return true;  // the leaving itself is still running
    if (Clock::now() < it->second) {
        if (settled(window)) {
            restore.settling.erase(it);
            restore.labels.erase(label);
        }
        return true;
    }
    restore.settling.erase(it);
    restore.labels.erase(label);
    return false;
}

}  // namespace

void set_keep_awake(shell::App& app, KeepAwake& keep_awake, bool on) {
    std::lock_guard lock(keep_awake.mutex);
    if (keep_awake.active == on) return;
    platform::KeepAwakeService* service = app.platform().keep_awake;
    Status requested = service != nullptr ? service->set_active(on) : fail("no keep-awake service");
    if (requested) {
        keep_awake.active = on;
        keep_awake.reported_failure.reset();
        return;
    }
    if (keep_awake.reported_failure == requested.error()) return;
    keep_awake.reported_failure = requested.error();
    std::fprintf(stderr, "%s: %s\n", kKeepAwakeFailure, requested.error().c_str());
    std::fflush(stderr);
}

Status set_current_window_fullscreen(shell::App& app, shell::Window& window, bool fullscreen,
                                     FullscreenRestoreState& restore, KeepAwake& keep_awake) {
    const std::string label = window.label();
    if (fullscreen) {
        if (auto set = window.set_fullscreen(true); !set) {
            return fail("Failed to set fullscreen: " + set.error());
        }
        set_keep_awake(app, keep_awake, label == shell::kCarouselLabel);
        return {};
    }

    begin_leaving(restore, label);
    if (auto set = window.set_fullscreen(false); !set) {
        end_leaving(restore, label, false);
        return fail("Failed to set fullscreen: " + set.error());
    }
    set_keep_awake(app, keep_awake, false);
    platform::pause_thread(kRestorePause);
    (void)window.set_decorations(true);
    (void)window.unmaximize();
    Status result;
    if (auto size = window.set_size_logical(kRestoreWidth, kRestoreHeight); !size) {
        result = fail("Failed to restore window size: " + size.error());
    } else if (auto centred = window.center(); !centred) {
        result = fail("Failed to restore window position: " + centred.error());
    }
    end_leaving(restore, label, true);
    return result;
}

void handle_window_resized(shell::App& app, shell::Window& window, const std::string& label,
                           FullscreenRestoreState& restore, KeepAwake& keep_awake,
                           const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::Resized) return;
    if (shielded(restore, window, label)) return;
    auto maximized = window.is_maximized();
    if (!maximized) return;
    bool fullscreen = window.is_fullscreen().value_or(false);
    if (!*maximized || fullscreen) return;
    (void)window.set_fullscreen(true);
    if (label == shell::kCarouselLabel) set_keep_awake(app, keep_awake, true);
}

void handle_carousel_window_event(shell::App& app, shell::Window& window, KeepAwake& keep_awake,
                                  const shell::WindowEvent& event) {
    switch (event.kind) {
        case shell::WindowEventKind::Resized: {
            const bool fullscreen = window.is_fullscreen().value_or(false);
            // The window manager reports fullscreen some time after it was asked for. A window
            // that is maximized but not yet fullscreen is on its way there (the resize handler has
            // asked) or on its way back from it (whose keep-awake the leaving has already switched
            // off): either way its keep-awake state stays as it is.
            if (!fullscreen && window.is_maximized().value_or(false)) break;
            set_keep_awake(app, keep_awake, window.label() == shell::kCarouselLabel && fullscreen);
            break;
        }
        case shell::WindowEventKind::CloseRequested:
            set_keep_awake(app, keep_awake, false);
            break;
        default:
            break;
    }
}

}  // namespace zelvora::window
