/*
 * Creates or reuses the one desktop background window and stretches it over the union of all
 * monitors. show_desktop_background does its storage work on the calling thread and sends window
 * work through on_main, which blocks until the main thread has answered. A new window starts
 * hidden; theme, layout, show and attachment to the wallpaper host then follow in that order, and
 * the first reported failure ends the sequence. The detached thread exists so that its caller need
 * not wait for any of this.
 */
#include "window/desktop_background.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "platform/wallpaper_host.h"
#include "storage/db.h"
#include "storage/served_folders.h"
#include "storage/settings.h"
#include "window/manager.h"

namespace zelvora::window {
namespace {

// Upper limit for one monitor's width or height when its far edge is computed.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Runs a window operation on the main thread and waits for it. On the main thread itself the
// operation runs at once.
template <class T>
Result<T> on_main(shell::App& app, std::function<Result<T>()> op) {
    // Posting and then waiting here would deadlock: the main thread would be waiting for a task
    // only it can run.
    if (app.on_main_thread()) return op();
    // A std::promise can only be moved; behind a shared pointer, the posted task that captures it
    // can also be copied.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    auto posted = app.post_to_main([promise, op = std::move(op)]() mutable {
        try {
            promise->set_value(op());
        } catch (const std::exception& e) {
            // An exception becomes a failed result, so the waiting thread still gets an answer and
            // the exception does not escape into the main thread's task loop.
            promise->set_value(fail(std::string("window operation failed: ") + e.what()));
        }
    });
    if (!posted) return fail("Failed to schedule desktop background window work: " + posted.error());
    try {
        return future.get();
    } catch (const std::future_error& e) {
        return fail(std::string("Failed to receive desktop background window work: ") + e.what());
    }
}

Status on_main_status(shell::App& app, std::function<Status()> op) {
    // The success value only fills the slot that on_main's Result needs; callers see just success
    // or the error text.
    auto r = on_main<bool>(app, [op = std::move(op)]() -> Result<bool> {
        auto s = op();
        if (!s) return fail(s.error());
        return true;
    });
    if (!r) return fail(r.error());
    return {};
}

shell::WindowConfig desktop_window_config(const std::string& theme) {
    shell::WindowConfig c;
    c.label = std::string(kDesktopBackgroundLabel);
    c.url = "index.html?view=desktop&theme=" + theme;
    c.title = "Desktop Background";
    c.width = 1240;
    c.height = 860;
    // Stays hidden until show_desktop_background has themed and laid it out. The size above is
    // provisional, as the layout replaces it with the monitor bounds.
    c.visible = false;
    c.decorations = false;
    c.shadow = false;
    c.resizable = false;
    c.minimizable = false;
    c.maximizable = false;
    c.closable = false;
    c.focusable = false;
    c.visible_on_all_workspaces = true;
    c.skip_taskbar = true;
    // Every theme other than "black" gets the white colour and the light theme.
    c.background_color = theme == "black" ? kBlackThemeColor : kWhiteThemeColor;
    c.theme = theme == "black" ? shell::Theme::Dark : shell::Theme::Light;
    return c;
}

}  // namespace

Result<DesktopBounds> desktop_monitor_bounds(const std::vector<shell::Monitor>& monitors) {
    if (monitors.empty()) return fail("No monitor available for desktop background");
    // 64-bit arithmetic: a right or bottom edge past the signed 32-bit range cannot wrap.
    int64_t left = std::numeric_limits<int64_t>::max(), top = left;
    int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
    // Example: monitors of 1920x1080 at (0,0) and 1280x1024 at (-1280,0) give left -1280, right
    // 1920, top 0 and bottom 1080, hence x -1280, y 0, width 3200 and height 1080. Gaps between
    // monitors are covered too.
    for (const auto& m : monitors) {
        int64_t x = m.position.x, y = m.position.y;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + std::min<int64_t>(m.size.width, kInt32Max));
        bottom = std::max(bottom, y + std::min<int64_t>(m.size.height, kInt32Max));
    }
    auto span = [](int64_t v) {
        // Monitors that all report a zero extent still give a span of 1, and a span beyond the
        // unsigned 32-bit range is cut to its maximum.
        return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, std::numeric_limits<uint32_t>::max()));
    };
    return DesktopBounds{static_cast<int32_t>(left), static_cast<int32_t>(top), span(right - left),
                         span(bottom - top)};
}

Result<DesktopBounds> desktop_monitor_bounds(const shell::Window& window) {
    auto monitors = window.available_monitors();
    if (!monitors) return fail("Failed to read desktop monitors: " + monitors.error());
    return desktop_monitor_bounds(*monitors);
}

Status apply_desktop_background_layout(shell::Window& window) {
    // Decorations, position and size are required, and a failure there ends the layout. The four
    // calls in between are best effort: their results are dropped.
    if (auto ok = window.set_decorations(false); !ok)
        return fail("Failed to disable desktop background decorations: " + ok.error());
    (void)window.set_shadow(false);
    (void)window.set_skip_taskbar(true);
    (void)window.set_focusable(false);
    (void)window.set_visible_on_all_workspaces(true);
    // Computed on each call, so showing an existing window again adapts it to the monitors present
    // now.
    auto bounds = desktop_monitor_bounds(window);
    if (!bounds) return fail(bounds.error());
    if (auto ok = window.set_position_physical({bounds->x, bounds->y}); !ok)
        return fail("Failed to position desktop background: " + ok.error());
    if (auto ok = window.set_size_physical({bounds->width, bounds->height}); !ok)
        return fail("Failed to size desktop background: " + ok.error());
    return {};
}

Status attach_to_wallpaper_host(shell::App& app, shell::Window& window) {
    auto handle = window.native_handle();
    platform::WallpaperHost* host = app.platform().wallpaper;
    if (!handle || !host) return {};
    platform::HostBounds hb;
    // When the bounds cannot be read, the host is still asked to attach, with hb left at its
    // defaults.
    if (auto bounds = desktop_monitor_bounds(window)) hb = {bounds->x, bounds->y, bounds->width, bounds->height};
    return host->attach(*handle, hb);
}

std::string show_desktop_background_error(const std::string& cause) {
    return "Failed to show desktop background: " + cause;
}

Status show_desktop_background(shell::App& app) {
    auto existing = on_main<shell::WindowPtr>(app, [&app]() -> Result<shell::WindowPtr> {
        return app.get_window(std::string(kDesktopBackgroundLabel));
    });
    if (!existing) return fail(existing.error());
    shell::WindowPtr window = *existing;
    {
        auto db = storage::open_database(app);
        if (!db) return fail(db.error());
        // Done before the window is built, so the asset scope is up to date by the time its page
        // starts to load. A failure here leaves the window untouched.
        if (auto ok = storage::refresh_asset_scope(app, *db); !ok) return fail(ok.error());
    }
    std::string theme;
    {
        // Opens a second connection; the first one's handle has already gone out of scope with its
        // block.
        auto db = storage::open_database(app);
        if (!db) return fail(db.error());
        auto prefs = storage::load_zelvora_preferences(*db);
        if (!prefs) return fail(prefs.error());
        theme = prefs->theme;
    }
    if (!window) {
        // Capturing theme by reference works because on_main does not return before the task has
        // delivered its result.
        auto built = on_main<shell::WindowPtr>(app, [&app, &theme]() -> Result<shell::WindowPtr> {
            auto w = app.create_window(desktop_window_config(theme));
            if (!w) return fail("Failed to build desktop background window: " + w.error());
            return *w;
        });
        if (!built) return fail(built.error());
        window = *built;
    }
    // Runs as a single main-thread task, so no other posted task comes between the steps. An
    // existing window passes through the same steps as a new one. If theming or layout fails, a
    // newly built window stays hidden.
    return on_main_status(app, [&app, window, &theme]() -> Status {
        if (auto ok = apply_window_theme(*window, theme); !ok) return ok;
        if (auto ok = apply_desktop_background_layout(*window); !ok) return ok;
        if (auto ok = window->show(); !ok) return fail(show_desktop_background_error(ok.error()));
        return attach_to_wallpaper_host(app, *window);
    });
}

void spawn_desktop_background_thread(shell::App& app) {
    try {
        // The thread is never joined and holds the app by reference, so the app must outlive it.
        std::thread([&app] {
            if (auto ok = show_desktop_background(app); !ok)
                std::fprintf(stderr, "%s\n", show_desktop_background_error(ok.error()).c_str());
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws when the system cannot start a thread; that ends the whole process
        // instead of reaching the caller as an error.
        std::fprintf(stderr, "failed to spawn thread\n");
        std::abort();
    }
}

}  // namespace zelvora::window
