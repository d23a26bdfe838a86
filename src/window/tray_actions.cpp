/*
 * Carries out the tray menu's commands, most of them by opening or focusing a standard window. The
 * desktop background is different: it is started on its own thread or hidden, depending on what is
 * on screen at that moment, and the menu text is then changed to match. Errors from the toggle and
 * from opening settings at start are printed to standard error.
 */
#include "window/tray_actions.h"

#include "window/desktop_background.h"

#include <cstdio>

#include "window/manager.h"

namespace zelvora::window {
namespace {

// Shows the desktop background when it is missing or hidden, else hides it. Gives whether it was
// started.
Result<bool> toggle_desktop_background(shell::App& app) {
    shell::WindowPtr background = app.get_window(std::string(kDesktopBackgroundLabel));
    // If the visibility cannot be read, the window counts as visible and is hidden, not started a
    // second time.
    if (!background || !background->is_visible().value_or(true)) {
        start_desktop_background(app);
        // True means only that the start was requested; the background thread may still be at
        // work.
        return true;
    }
    if (auto hidden = background->hide(); !hidden) {
        return fail("Failed to close desktop background: " + hidden.error());
    }
    return false;
}

}  // namespace

void start_desktop_background(shell::App& app) { spawn_desktop_background_thread(app); }

void open_settings_without_tray(shell::App& app) {
    if (app.tray_host_present()) return;
    std::fprintf(stderr, "%s\n", kNoTrayAtStartText);
    std::fflush(stderr);
    if (auto opened = open_or_focus_window(app, std::string(kSettingsLabel)); !opened) {
        std::fprintf(stderr, "Failed to open the settings window: %s\n", opened.error().c_str());
        std::fflush(stderr);
    }
}

void handle_tray_menu_event(const shell::MenuItemPtr& toggle_item, shell::App& app,
                            const std::string& item_id) {
    // An id that matches no branch is ignored.
    if (item_id == kQuitId) {
        app.exit(0);
    } else if (item_id == kOpenSettingsId) {
        (void)open_or_focus_window(app, std::string(kSettingsLabel));
    } else if (item_id == kOpenZelvoraId) {
        (void)open_or_focus_window(app, std::string(kZelvoraLabel));
    } else if (item_id == kOpenCarouselId) {
        (void)open_or_focus_window(app, std::string(kCarouselLabel));
    } else if (item_id == kToggleDesktopBackgroundId) {
        auto started = toggle_desktop_background(app);
        if (!started) {
            std::fprintf(stderr, "Failed to toggle desktop background: %s\n", started.error().c_str());
            std::fflush(stderr);
            // Leaves the item's text alone, because a failed hide changed nothing.
            return;
        }
        if (toggle_item) {
            (void)toggle_item->set_text(*started ? kHideDesktopBackgroundText
                                                 : kShowDesktopBackgroundText);
        }
    }
}

}  // namespace zelvora::window
