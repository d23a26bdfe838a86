// The web-view application shell as the rest of the program sees it.
//
// Everything the system's own code needs of windows, web views, the tray, dialogs, the asset
// scope, the state registry and the main thread goes through these interfaces. The GTK/WebKitGTK
// implementation lives in src/gtk/; tests use the recording fake (tests/support/fake_app.h).
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/result.h"

namespace zelvora::shell {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

enum class Theme { Light, Dark };

struct PhysicalPosition {
    int32_t x = 0, y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    uint32_t width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

// What a window is built with. Sizes are logical pixels, inner (client) size.
struct WindowConfig {
    std::string label;
    std::string url;  // relative to the page root, e.g. "index.html?view=zelvora&theme=white"
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool resizable = true;
    bool maximizable = true;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool minimizable = true;
    bool closable = true;
    bool focusable = true;
    bool shadow = true;
    bool skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    std::optional<Rgba> background_color;  // window and web view
    std::optional<Theme> theme;            // nothing: the shell's default
    // The window comes on screen only once its page says it has drawn its first screen (or after
    // a while when it says nothing), so that it never shows empty; until then show() is a promise
    // that is_visible() reports.
    bool show_when_drawn = false;
};

// Events a window reports to its handlers, on the main thread.
enum class WindowEventKind { CloseRequested, Resized, Moved, Focused, Unfocused, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    // For CloseRequested: call to keep the window open. Without it the window is destroyed.
    std::function<void()> prevent_close;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status center() = 0;
    virtual Status unmaximize() = 0;
    virtual Status set_fullscreen(bool on) = 0;
    virtual Status set_decorations(bool on) = 0;
    virtual Status set_shadow(bool on) = 0;
    virtual Status set_skip_taskbar(bool skip) = 0;
    virtual Status set_focusable(bool focusable) = 0;
    virtual Status set_visible_on_all_workspaces(bool on) = 0;
    virtual Status set_size_logical(double width, double height) = 0;
    virtual Status set_position_physical(PhysicalPosition pos) = 0;
    virtual Status set_size_physical(PhysicalSize size) = 0;
    virtual Status set_background_color(Rgba color) = 0;          // the native window
    virtual Status set_webview_background_color(Rgba color) = 0;  // its one web view
    virtual Status set_theme(std::optional<Theme> theme) = 0;
    virtual Status set_title(const std::string& title) = 0;

    virtual Result<bool> is_visible() const = 0;
    virtual Result<bool> is_fullscreen() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<std::vector<Monitor>> available_monitors() const = 0;
    // The native window handle (an X11 window id here), or an error when it has none yet.
    virtual Result<uint64_t> native_handle() const = 0;

    // Runs a script in the window's web view; does not wait for the script.
    virtual Status eval(const std::string& script) = 0;

    // Handlers run on the main thread, in the order they were attached.
    virtual void on_event(std::function<void(const WindowEvent&)> handler) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// ---- the command bridge -------------------------------------------------------------------

// The payload of one call: normally a JSON object of arguments; the bridge also allows raw bytes.
struct InvokePayload {
    nlohmann::json json = nlohmann::json::object();
    std::optional<std::string> raw;  // set for a raw byte payload
    // The arguments whose values were nested deeper than JSON from outside may be
    // (shared/json_parse.h): they are not in `json`, and reading one is an invalid argument.
    std::vector<std::string> too_deep;
};

// The payload of an argument object read with parse_json_limiting_each at the level of its
// members, `at` being where the object stands in that document ("" at the top, "/args" inside the
// bridge's message): the values listed as too deep are taken out and their keys kept in
// `too_deep`.
inline InvokePayload payload_from_arguments(nlohmann::json args,
                                            const std::vector<nlohmann::json::json_pointer>& too_deep,
                                            const nlohmann::json::json_pointer& at) {
    InvokePayload payload;
    for (const auto& where : too_deep) {
        if (!args.is_object() || where.empty() || where.parent_pointer() != at) continue;
        const std::string& key = where.back();
        args.erase(key);
        if (std::find(payload.too_deep.begin(), payload.too_deep.end(), key) == payload.too_deep.end())
            payload.too_deep.push_back(key);
    }
    payload.json = std::move(args);
    return payload;
}

// The answer channel of one call. Answered exactly once, from any thread; later answers are
// ignored. A responder dropped unanswered rejects the call so the page never waits forever.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(const nlohmann::json& value) = 0;
    virtual void reject(const nlohmann::json& value) = 0;
    // Resolves with a JSON value given as compact text, so that the keys of records reach the
    // page in the order the writer put them. The text must be valid JSON. The default parses it
    // into `resolve` (which holds object keys in ascending byte order); a bridge that can pass
    // the text through overrides it.
    virtual void resolve_json_text(const std::string& text) { resolve(nlohmann::json::parse(text)); }
};

using ResponderPtr = std::shared_ptr<Responder>;

class App;

struct Invoke {
    std::string name;
    InvokePayload payload;
    WindowPtr window;  // the window that hosts the calling web view
    ResponderPtr responder;
};

// Returns true when the call was handled (and answered, or will be). False hands it back to the
// shell, which rejects it with "Command <name> not found".
using CommandHandler = std::function<bool(App& app, Invoke& call)>;

// ---- tray -----------------------------------------------------------------------------------

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual std::string id() const = 0;
    virtual std::string text() const = 0;
    virtual Status set_text(const std::string& text) = 0;
};
using MenuItemPtr = std::shared_ptr<MenuItem>;

struct MenuEntry {
    MenuItemPtr item;  // nothing: a separator
};

struct TrayIcon {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows from the top
};

struct TrayConfig {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    std::optional<TrayIcon> icon;
    std::function<void(App& app, const std::string& item_id)> on_menu_event;
};

// ---- dialogs ----------------------------------------------------------------------------------

struct FileDialogOptions {
    std::string title;
    WindowPtr owner;  // may be null
};

struct MessageDialogOptions {
    std::string title;
    std::string message;
    std::string ok_label;
    std::string cancel_label;
    WindowPtr owner;
};

// Shown on the main thread; answered through the callback, which may run on any thread.
// A picked entry is a path or a URL as the dialog gives it.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void pick_folder(FileDialogOptions opts,
                             std::function<void(std::optional<std::string>)> done) = 0;
    virtual void pick_folders(FileDialogOptions opts,
                              std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void pick_files(FileDialogOptions opts,
                            std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    // done(true) for the ok button, done(false) for cancel or the dialog closed.
    // Returns an error when the dialog cannot be shown; done is then never called.
    virtual Status ask(MessageDialogOptions opts, std::function<void(bool)> done) = 0;
};

// ---- asset scope ------------------------------------------------------------------------------

class AssetScopeHandle {
public:
    virtual ~AssetScopeHandle() = default;
    // Allows a folder with everything below it. The path must be absolute.
    virtual Status allow_directory(const std::string& path, bool recursive) = 0;
    // Whether a canonical absolute path may be served.
    virtual bool is_allowed(const std::string& path) const = 0;
};

// ---- state registry ---------------------------------------------------------------------------

// One shared value per type for the application's life.
class StateRegistry {
public:
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> values_;
};

// ---- the application --------------------------------------------------------------------------

struct AppContext;  // shell/app_context.h

}  // namespace zelvora::shell

namespace zelvora::platform {
// Operating-system services, each an interface in src/platform/<name>.h with a Linux
// implementation (in src/platform, or in src/gtk where it needs GTK, GIO or X11) and a fake for tests.
class KeepAwakeService;  // keep_awake.h: screensaver / idle inhibition
class StartupRegistry;   // startup_registry.h: start with the system (XDG autostart entry)
class WallpaperHost;     // wallpaper_host.h: the desktop-type window behind the icons
struct Services {
    KeepAwakeService* keep_awake = nullptr;
    StartupRegistry* startup = nullptr;
    WallpaperHost* wallpaper = nullptr;
};
}  // namespace zelvora::platform

namespace zelvora::shell {

class App {
public:
    virtual ~App() = default;

    virtual const AppContext& context() const = 0;
    virtual StateRegistry& state() = 0;
    virtual AssetScopeHandle& asset_scope() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual platform::Services& platform() = 0;

    // The per-user roaming application-data folder named after the identifier (not created).
    virtual Result<std::string> app_data_dir() const = 0;
    // The process arguments, without the program name.
    virtual std::vector<std::string> args() const = 0;

    // Window lookup and creation; main thread only.
    virtual WindowPtr get_window(const std::string& label) = 0;
    virtual std::vector<WindowPtr> windows() = 0;
    virtual Result<WindowPtr> create_window(const WindowConfig& config) = 0;

    virtual Status create_tray(TrayConfig config) = 0;
    virtual Result<MenuItemPtr> create_menu_item(const std::string& id, const std::string& text) = 0;
    // Whether a tray icon can be seen and used now: some part of the desktop (a tray host) shows
    // it. Without one the tray menu is no way into the program. Main thread only.
    virtual bool tray_host_present() { return true; }

    // Posts a job to the main thread. Fails once shutdown has begun; a job still queued when the
    // loop ends is dropped (destroyed) unexecuted.
    virtual Status post_to_main(std::function<void()> job) = 0;
    virtual bool on_main_thread() const = 0;

    // Ends the event loop; the process exits with the code.
    virtual void exit(int code) = 0;
    // Starts the program again (after an update install).
    virtual void restart() = 0;
};

}  // namespace zelvora::shell
