// A recording window for the fake shell (support/fake_app.h): every call is logged, state the
// operations change is kept, any operation can be told to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace zelvora::shell {

class FakeApp;

class FakeWindow : public Window {
public:
    FakeWindow(FakeApp* app, WindowConfig config);

    std::string label() const override;

    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status set_focus() override;
    Status center() override;
    Status unmaximize() override;
    Status set_fullscreen(bool on) override;
    Status set_decorations(bool on) override;
    Status set_shadow(bool on) override;
    Status set_skip_taskbar(bool skip) override;
    Status set_focusable(bool focusable) override;
    Status set_visible_on_all_workspaces(bool on) override;
    Status set_size_logical(double width, double height) override;
    Status set_position_physical(PhysicalPosition pos) override;
    Status set_size_physical(PhysicalSize size) override;
    Status set_background_color(Rgba color) override;
    Status set_webview_background_color(Rgba color) override;
    Status set_theme(std::optional<Theme> theme) override;
    Status set_title(const std::string& title) override;

    Result<bool> is_visible() const override;
    Result<bool> is_fullscreen() const override;
    Result<bool> is_maximized() const override;
    Result<PhysicalPosition> outer_position() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<std::vector<Monitor>> available_monitors() const override;
    Result<uint64_t> native_handle() const override;

    Status eval(const std::string& script) override;
    void on_event(std::function<void(const WindowEvent&)> handler) override;

    // ---- for tests ----

    // Every call in order, as text: "show()", "set_fullscreen(true)", "set_size_logical(800,600)",
    // "set_background_color(26,27,30,255)", "set_theme(dark)" / "set_theme(light)" /
    // "set_theme(none)", "set_title(Zelvora)", "eval(window.location.reload())", "is_visible()".
    // A call that failed is logged too.
    std::vector<std::string> calls() const;
    // The same without the queries (is_*, outer_position, inner_size, available_monitors,
    // native_handle).
    std::vector<std::string> actions() const;
    // The scripts given to eval, in order.
    std::vector<std::string> scripts() const;
    void clear_calls();
    // Calls made from a thread other than the app's main thread.
    std::vector<std::string> off_main_thread_calls() const;

    // Makes every later call of the operation (its method name, e.g. "set_fullscreen") fail with
    // the text, until cleared. `fail_once` fails only the next call.
    void fail(const std::string& operation, std::string text);
    void fail_once(const std::string& operation, std::string text);
    void clear_failure(const std::string& operation);

    // State the operations change and the queries report.
    const WindowConfig& config() const { return config_; }
    void set_visible(bool on);
    void set_fullscreen_state(bool on);
    void set_maximized(bool on);
    void set_minimized(bool on);
    bool visible() const;
    bool fullscreen() const;
    bool maximized() const;
    bool minimized() const;
    bool focused() const;
    std::optional<Theme> theme() const;
    std::optional<Rgba> background_color() const;
    std::optional<Rgba> webview_background_color() const;
    void set_monitors(std::vector<Monitor> monitors);
    void set_scale_factor(double scale);
    void set_native_handle(std::optional<uint64_t> handle);  // nothing: the query fails

    // Delivers an event to the handlers, on the calling thread.
    void emit(const WindowEvent& event);
    void emit(WindowEventKind kind);
    // A click on the close button: runs the handlers with a CloseRequested event; when none of
    // them prevents the close, the window is destroyed (Destroyed is delivered and the app
    // forgets it). Returns whether the window was destroyed.
    bool request_close();
    bool destroyed() const;
    size_t handler_count() const;

private:
    Status record(const std::string& operation, const std::string& text);
    void record_query(const std::string& operation, const std::string& text, Status* failure) const;

    FakeApp* app_;
    WindowConfig config_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    mutable std::vector<bool> is_query_;
    mutable std::vector<std::string> off_main_;
    std::vector<std::string> scripts_;
    std::map<std::string, std::string> failures_;
    mutable std::map<std::string, std::string> failures_once_;
    std::vector<std::function<void(const WindowEvent&)>> handlers_;

    bool visible_ = true;
    bool fullscreen_ = false;
    bool maximized_ = false;
    bool minimized_ = false;
    bool focused_ = false;
    bool destroyed_ = false;
    std::optional<Theme> theme_;
    std::optional<Rgba> background_;
    std::optional<Rgba> webview_background_;
    PhysicalPosition position_;
    PhysicalSize size_;
    double scale_ = 1.0;
    std::vector<Monitor> monitors_;
    std::optional<uint64_t> native_handle_;
};

using FakeWindowPtr = std::shared_ptr<FakeWindow>;

}  // namespace zelvora::shell
