/*
 * Opens the standard windows by label, or brings them forward when they already exist. A missing
 * window is configured, created, given its event handlers, themed and then raised; an existing one
 * is refreshed first and then raised. The grid and carousel windows depend on storage for their
 * asset scope and theme, while the settings window needs neither. Both paths finish by applying
 * the keep-awake rule and bringing the window to the front, though in opposite order. Errors come
 * back as text with the failed step in front.
 */
#include "window/manager.h"

#include <memory>

#include "storage/db.h"
#include "storage/served_folders.h"
#include "storage/settings.h"
#include "window/close.h"
#include "window/fullscreen.h"

namespace zelvora::window {
namespace {

constexpr double kMinWidth = 520;
constexpr double kMinHeight = 420;

// Exact match: any other value, including an empty one, is treated as the white theme.
bool is_black(std::string_view theme) { return theme == "black"; }

// The storage steps before a grid or carousel window is shown: the asset scope, then the grid
// preferences, each on its own connection.
Result<GridPreferences> refresh_and_load_preferences(shell::App& app) {
    {
        // The block ends the first connection's handle before the second is opened. A failed
        // refresh stops here, so the window is neither built nor brought forward with an outdated
        // scope.
        auto db = storage::open_database(app);
        if (!db) return fail(db.error());
        if (auto refreshed = storage::refresh_asset_scope(app, *db); !refreshed) {
            return fail(refreshed.error());
        }
    }
    auto db = storage::open_database(app);
    if (!db) return fail(db.error());
    return storage::load_zelvora_preferences(*db);
}

// Keep-awake stays on only for a fullscreen carousel brought forward.
void apply_keep_awake_rule(shell::App& app, shell::Window& window, std::string_view label) {
    auto keep_awake = app.state().get<KeepAwake>();
    if (!keep_awake) return;
    // One flag serves the whole app: bringing the settings window forward passes false and
    // releases keep-awake even if a carousel had requested it. A failed fullscreen query also
    // counts as false.
    bool on = label == kCarouselLabel && window.is_fullscreen().value_or(false);
    set_keep_awake(app, *keep_awake, on);
}

// The close, resize and (carousel only) keep-awake handlers, in that order. Each holds the
// window weakly: the window owns its handlers.
void attach_handlers(shell::App& app, const shell::WindowPtr& window, const std::string& label) {
    shell::App* app_ptr = &app;
    std::weak_ptr<shell::Window> weak = window;

    // Each window gets its own guard, so an open dialog on one window does not suppress the dialog
    // of another. The handler and a pending answer share it.
    auto guard = std::make_shared<ClosePromptGuard>();
    window->on_event([app_ptr, weak, guard](const shell::WindowEvent& event) {
        if (auto w = weak.lock()) handle_close_requested(*app_ptr, w, guard, event);
    });

    // Looked up once, when the window is built. Both states must be registered with the app before
    // then, or this window goes without its resize handler for its whole life.
    auto restore = app.state().get<FullscreenRestoreState>();
    auto keep_awake = app.state().get<KeepAwake>();
    if (restore && keep_awake) {
        window->on_event([app_ptr, weak, label, restore, keep_awake](const shell::WindowEvent& event) {
            if (auto w = weak.lock()) {
                handle_window_resized(*app_ptr, *w, label, *restore, *keep_awake, event);
            }
        });
    }
    // On a resize to maximized, the handler above asks for fullscreen and keep-awake; this one
    // leaves keep-awake alone until the window reports fullscreen or is no longer maximized.
    if (label == kCarouselLabel && keep_awake) {
        window->on_event([app_ptr, weak, keep_awake](const shell::WindowEvent& event) {
            if (auto w = weak.lock()) handle_carousel_window_event(*app_ptr, *w, *keep_awake, event);
        });
    }
}

Status refresh_open_window(shell::App& app, shell::Window& window, const std::string& label) {
    if (label == kSettingsLabel) {
        // Reloading restarts the page, so it does not go on showing what it loaded earlier. The
        // other windows keep their page and only have their native theme and colours updated.
        if (auto reloaded = window.eval("window.location.reload()"); !reloaded) {
            return fail("Failed to reload settings window: " + reloaded.error());
        }
        return {};
    }
    if (label == kZelvoraLabel || label == kCarouselLabel) {
        auto preferences = refresh_and_load_preferences(app);
        if (!preferences) return fail(preferences.error());
        return apply_window_theme(window, preferences->theme);
    }
    return {};
}

Status build_window(shell::App& app, const std::string& label) {
    // Checked before any storage work. It also guarantees that standard_window_config returns a
    // value for the label, which the unchecked dereference below relies on.
    if (label != kZelvoraLabel && label != kCarouselLabel && label != kSettingsLabel) {
        return fail("Unknown window label: " + label);
    }
    // Settings skips the preferences, so a database that cannot be opened does not prevent
    // building the window.
    const bool themed = label != kSettingsLabel;
    std::string theme;
    if (themed) {
        auto preferences = refresh_and_load_preferences(app);
        if (!preferences) return fail(preferences.error());
        theme = preferences->theme;
    }
    auto config = standard_window_config(label, theme);
    auto built = app.create_window(*config);
    if (!built) return fail("Failed to build window: " + built.error());
    shell::WindowPtr window = *built;

    // The handlers come first so that a window whose theming fails still keeps its close button
    // under the close behaviour.
    attach_handlers(app, window, label);
    if (themed) {
        if (auto themed_ok = apply_window_theme(*window, theme); !themed_ok) return themed_ok;
    }
    // A newly built window is normally not fullscreen yet, so this usually releases keep-awake;
    // the event handlers request it once the carousel goes fullscreen.
    apply_keep_awake_rule(app, *window, label);
    return bring_window_to_front(*window);
}

}  // namespace

std::optional<shell::WindowConfig> standard_window_config(std::string_view label,
                                                          std::string_view theme) {
    shell::WindowConfig config;
    config.label = std::string(label);
    config.min_width = kMinWidth;
    config.min_height = kMinHeight;
    config.resizable = true;
    config.maximizable = true;
    config.center = true;
    config.show_when_drawn = true;
    // The theme argument is ignored here: settings has a fixed colour and leaves the config's
    // theme at its default.
    if (label == kSettingsLabel) {
        config.title = "Zelvora Settings";
        config.width = 760;
        config.height = 620;
        config.url = "index.html?view=settings";
        config.background_color = kSettingsColor;
        return config;
    }
    if (label == kZelvoraLabel) {
        config.title = "Zelvora";
    } else if (label == kCarouselLabel) {
        config.title = "Carousel";
    } else {
        return std::nullopt;
    }
    config.width = 1240;
    config.height = 860;
    // The label doubles as the page's view name, so changing a label also changes which view the
    // page is asked for.
    config.url = "index.html?view=" + std::string(label) + "&theme=" + std::string(theme);
    config.background_color = is_black(theme) ? kBlackThemeColor : kWhiteThemeColor;
    config.theme = is_black(theme) ? shell::Theme::Dark : shell::Theme::Light;
    return config;
}

Status open_or_focus_window(shell::App& app, const std::string& label) {
    // Refused before the lookup, so a background window that already exists cannot be raised or
    // focused this way either.
    if (label == kDesktopBackgroundLabel) {
        return fail("Desktop background can only be controlled from the tray");
    }
    shell::WindowPtr window = app.get_window(label);
    // Unknown labels are rejected in build_window, not here.
    if (!window) return build_window(app, label);

    // A failed refresh returns before the window is raised, so a hidden window stays hidden.
    if (auto refreshed = refresh_open_window(app, *window, label); !refreshed) return refreshed;
    if (auto shown = bring_window_to_front(*window); !shown) return shown;
    apply_keep_awake_rule(app, *window, label);
    return {};
}

Status bring_window_to_front(shell::Window& window) {
    // The window may have been hidden to the tray, minimized, or both, so it is shown and restored
    // before it takes the focus. The first failure skips the remaining steps.
    if (auto shown = window.show(); !shown) return fail("Failed to show window: " + shown.error());
    if (auto restored = window.unminimize(); !restored) {
        return fail("Failed to restore window: " + restored.error());
    }
    if (auto focused = window.set_focus(); !focused) {
        return fail("Failed to focus window: " + focused.error());
    }
    return {};
}

Status open_window_from_settings(shell::App& app, const std::string& label) {
    shell::WindowPtr settings = app.get_window(std::string(kSettingsLabel));
    if (settings) {
        // Settings is hidden before the other window opens; if that fails, nothing is opened.
        if (auto hidden = settings->hide(); !hidden) {
            return fail("Failed to hide settings window: " + hidden.error());
        }
    }
    auto opened = open_or_focus_window(app, label);
    // Brings settings back so that a failed opening does not leave the user without the window
    // they came from. The result of this is dropped, and the caller gets the original error.
    if (!opened && settings) (void)bring_window_to_front(*settings);
    return opened;
}

Status apply_window_theme(shell::Window& window, std::string_view theme) {
    const shell::Rgba color = is_black(theme) ? kBlackThemeColor : kWhiteThemeColor;
    // The native window and the web view inside it have separate background colours, so both are
    // set to the same value. Nothing is rolled back: if a later call fails, the earlier changes
    // remain.
    if (auto set = window.set_background_color(color); !set) {
        return fail("Failed to set zelvora background color: " + set.error());
    }
    if (auto set = window.set_webview_background_color(color); !set) {
        return fail("Failed to set zelvora background color: " + set.error());
    }
    if (auto set = window.set_theme(is_black(theme) ? shell::Theme::Dark : shell::Theme::Light); !set) {
        return fail("Failed to set zelvora theme: " + set.error());
    }
    return {};
}

Status apply_window_theme(shell::Window& window, const GridPreferences& preferences) {
    return apply_window_theme(window, preferences.theme);
}

}  // namespace zelvora::window
