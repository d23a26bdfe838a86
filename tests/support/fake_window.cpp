/*
 * Simulates a shell window in memory: window operations are logged as text, can be told to fail,
 * and otherwise update or read plain fields. Actions go through record() and queries through
 * record_query(), which share the call log and the failure tables under mutex_. Test setters
 * change the same fields without logging, as if the change came from outside the program. Events
 * take another way: emit() copies the handlers and runs them unlocked, and request_close() uses it
 * to play out a close, ending with the app forgetting the window.
 */
#include "support/fake_window.h"

#include <cmath>
#include <sstream>
#include <utility>

#include "support/fake_app.h"

namespace zelvora::shell {

namespace {

std::string bool_text(bool on) { return on ? "true" : "false"; }

// Whole numbers print without a decimal point, so 800.0 gives 800. The 1e15 bound keeps the cast
// within long long; other values get the stream's six significant digits, so 1234.5678 gives
// 1234.57.
std::string number_text(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string rgba_text(Rgba c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a);
}

std::string theme_text(std::optional<Theme> theme) {
    if (!theme) return "none";
    return *theme == Theme::Dark ? "dark" : "light";
}

}  // namespace

FakeWindow::FakeWindow(FakeApp* app, WindowConfig config) : app_(app), config_(std::move(config)) {
    visible_ = config_.visible;
    theme_ = config_.theme;
    background_ = config_.background_color;
    webview_background_ = config_.background_color;
    // The configured size is taken without a scale factor and rounded to the nearest pixel: 800.5
    // becomes 801.
    size_ = PhysicalSize{static_cast<uint32_t>(std::lround(config_.width)),
                         static_cast<uint32_t>(std::lround(config_.height))};
    monitors_ = {Monitor{"FAKE-1", {0, 0}, {1920, 1080}, 1.0}};
    native_handle_ = 0x400001;
}

std::string FakeWindow::label() const { return config_.label; }

// The call is logged before failures are looked up, so a failed call appears in calls() as well.
// Failures are found by the bare operation name, not by the logged text, so one set for
// "set_title" applies whatever the title.
Status FakeWindow::record(const std::string& operation, const std::string& text) {
    // Called with mutex_ held.
    calls_.push_back(text);
    is_query_.push_back(false);
    // on_main_thread() runs with this window's lock held, so it must not call back into the
    // window. Without an app, no call counts as off the main thread.
    if (app_ && !app_->on_main_thread()) off_main_.push_back(text);
    // A one-time failure wins over a standing one and is used up: after fail("show", "a") and
    // fail_once("show", "b"), the first show() fails with b and later ones with a.
    if (auto once = failures_once_.find(operation); once != failures_once_.end()) {
        std::string message = std::move(once->second);
        failures_once_.erase(once);
        // The qualified name is needed because the member FakeWindow::fail hides the free
        // function.
        return zelvora::fail(message);
    }
    if (auto it = failures_.find(operation); it != failures_.end()) return zelvora::fail(it->second);
    return {};
}

// Takes the same steps as record() but flags the entry as a query, which actions() leaves out.
// failure is written only when the query is to fail, so callers pass in a default Status, meaning
// success.
void FakeWindow::record_query(const std::string& operation, const std::string& text,
                              Status* failure) const {
    calls_.push_back(text);
    is_query_.push_back(true);
    if (app_ && !app_->on_main_thread()) off_main_.push_back(text);
    if (auto once = failures_once_.find(operation); once != failures_once_.end()) {
        *failure = zelvora::fail(std::move(once->second));
        failures_once_.erase(once);
        return;
    }
    if (auto it = failures_.find(operation); it != failures_.end()) *failure = zelvora::fail(it->second);
}

// Body of the actions below: log the call, apply the effect only on success, return the status. It
// declares a lock and a status, so it has to be the whole function body. An effect with commas
// outside parentheses would be split into extra macro arguments, as braces do not shield them;
// (void)0 marks an action that changes no field.
#define ZELVORA_FAKE_OP(op, text, effect)          \
    std::lock_guard lock(mutex_);                  \
    Status status = record(op, text);              \
    if (status) { effect; }                        \
    return status

Status FakeWindow::show() { ZELVORA_FAKE_OP("show", "show()", visible_ = true); }
// Hiding also drops focus, while show() does not give it.
Status FakeWindow::hide() { ZELVORA_FAKE_OP("hide", "hide()", visible_ = false; focused_ = false); }
Status FakeWindow::unminimize() { ZELVORA_FAKE_OP("unminimize", "unminimize()", minimized_ = false); }
Status FakeWindow::set_focus() { ZELVORA_FAKE_OP("set_focus", "set_focus()", focused_ = true); }
Status FakeWindow::center() { ZELVORA_FAKE_OP("center", "center()", (void)0); }
Status FakeWindow::unmaximize() { ZELVORA_FAKE_OP("unmaximize", "unmaximize()", maximized_ = false); }
Status FakeWindow::set_fullscreen(bool on) {
    ZELVORA_FAKE_OP("set_fullscreen", "set_fullscreen(" + bool_text(on) + ")", fullscreen_ = on);
}
Status FakeWindow::set_decorations(bool on) {
    ZELVORA_FAKE_OP("set_decorations", "set_decorations(" + bool_text(on) + ")", (void)0);
}
Status FakeWindow::set_shadow(bool on) {
    ZELVORA_FAKE_OP("set_shadow", "set_shadow(" + bool_text(on) + ")", (void)0);
}
Status FakeWindow::set_skip_taskbar(bool skip) {
    ZELVORA_FAKE_OP("set_skip_taskbar", "set_skip_taskbar(" + bool_text(skip) + ")", (void)0);
}
Status FakeWindow::set_focusable(bool focusable) {
    ZELVORA_FAKE_OP("set_focusable", "set_focusable(" + bool_text(focusable) + ")", (void)0);
}
Status FakeWindow::set_visible_on_all_workspaces(bool on) {
    ZELVORA_FAKE_OP("set_visible_on_all_workspaces",
                    "set_visible_on_all_workspaces(" + bool_text(on) + ")", (void)0);
}
Status FakeWindow::set_size_logical(double width, double height) {
    // The logical size is multiplied by scale_ and rounded, so 800 by 600 at scale 1.5 is stored
    // as 1200 by 900, while the log keeps 800,600. The parentheses around PhysicalSize protect its
    // comma from the macro.
    ZELVORA_FAKE_OP("set_size_logical",
                    "set_size_logical(" + number_text(width) + "," + number_text(height) + ")",
                    size_ = (PhysicalSize{static_cast<uint32_t>(std::lround(width * scale_)),
                                          static_cast<uint32_t>(std::lround(height * scale_))}));
}
Status FakeWindow::set_position_physical(PhysicalPosition pos) {
    ZELVORA_FAKE_OP("set_position_physical",
                    "set_position_physical(" + std::to_string(pos.x) + "," + std::to_string(pos.y) + ")",
                    position_ = pos);
}
Status FakeWindow::set_size_physical(PhysicalSize size) {
    ZELVORA_FAKE_OP("set_size_physical",
                    "set_size_physical(" + std::to_string(size.width) + "," +
                        std::to_string(size.height) + ")",
                    size_ = size);
}
Status FakeWindow::set_background_color(Rgba color) {
    ZELVORA_FAKE_OP("set_background_color", "set_background_color(" + rgba_text(color) + ")",
                    background_ = color);
}
Status FakeWindow::set_webview_background_color(Rgba color) {
    ZELVORA_FAKE_OP("set_webview_background_color",
                    "set_webview_background_color(" + rgba_text(color) + ")",
                    webview_background_ = color);
}
Status FakeWindow::set_theme(std::optional<Theme> theme) {
    ZELVORA_FAKE_OP("set_theme", "set_theme(" + theme_text(theme) + ")", theme_ = theme);
}
Status FakeWindow::set_title(const std::string& title) {
    ZELVORA_FAKE_OP("set_title", "set_title(" + title + ")", config_.title = title);
}
Status FakeWindow::eval(const std::string& script) {
    // scripts() lists only accepted scripts, whereas calls() also shows those that failed. Nothing
    // is run.
    ZELVORA_FAKE_OP("eval", "eval(" + script + ")", scripts_.push_back(script));
}

#undef ZELVORA_FAKE_OP

Result<bool> FakeWindow::is_visible() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("is_visible", "is_visible()", &failure);
    // A Status is true on success, so this branch means a scripted failure was found, and its text
    // is returned in place of the field. The other queries work the same way.
    if (!failure) return zelvora::fail(failure.error());
    return visible_;
}
Result<bool> FakeWindow::is_fullscreen() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("is_fullscreen", "is_fullscreen()", &failure);
    if (!failure) return zelvora::fail(failure.error());
    return fullscreen_;
}
Result<bool> FakeWindow::is_maximized() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("is_maximized", "is_maximized()", &failure);
    if (!failure) return zelvora::fail(failure.error());
    return maximized_;
}
Result<PhysicalPosition> FakeWindow::outer_position() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("outer_position", "outer_position()", &failure);
    if (!failure) return zelvora::fail(failure.error());
    return position_;
}
Result<PhysicalSize> FakeWindow::inner_size() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("inner_size", "inner_size()", &failure);
    if (!failure) return zelvora::fail(failure.error());
    return size_;
}
Result<std::vector<Monitor>> FakeWindow::available_monitors() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("available_monitors", "available_monitors()", &failure);
    if (!failure) return zelvora::fail(failure.error());
    return monitors_;
}
Result<uint64_t> FakeWindow::native_handle() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("native_handle", "native_handle()", &failure);
    if (!failure) return zelvora::fail(failure.error());
    // A cleared handle fails by itself with this text, even when no failure is scripted.
    if (!native_handle_) return zelvora::fail("the window has no native handle");
    return *native_handle_;
}

void FakeWindow::on_event(std::function<void(const WindowEvent&)> handler) {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
}

std::vector<std::string> FakeWindow::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeWindow::actions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (!is_query_[i]) out.push_back(calls_[i]);
    }
    return out;
}

std::vector<std::string> FakeWindow::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

// Fields, handlers and scripted failures stay. calls_ and is_query_ must be emptied together,
// since actions() reads both with the same index.
void FakeWindow::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    is_query_.clear();
    scripts_.clear();
    off_main_.clear();
}

std::vector<std::string> FakeWindow::off_main_thread_calls() const {
    std::lock_guard lock(mutex_);
    return off_main_;
}

void FakeWindow::fail(const std::string& operation, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[operation] = std::move(text);
}

void FakeWindow::fail_once(const std::string& operation, std::string text) {
    std::lock_guard lock(mutex_);
    // Setting it again before it is used replaces the text; it does not queue a second failure.
    failures_once_[operation] = std::move(text);
}

void FakeWindow::clear_failure(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failures_.erase(operation);
    failures_once_.erase(operation);
}

// Changes the field with no log entry, failure lookup or event; the setters below work alike.
void FakeWindow::set_visible(bool on) {
    std::lock_guard lock(mutex_);
    visible_ = on;
}
void FakeWindow::set_fullscreen_state(bool on) {
    std::lock_guard lock(mutex_);
    fullscreen_ = on;
}
void FakeWindow::set_maximized(bool on) {
    std::lock_guard lock(mutex_);
    maximized_ = on;
}
void FakeWindow::set_minimized(bool on) {
    std::lock_guard lock(mutex_);
    minimized_ = on;
}
bool FakeWindow::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}
bool FakeWindow::fullscreen() const {
    std::lock_guard lock(mutex_);
    return fullscreen_;
}
bool FakeWindow::maximized() const {
    std::lock_guard lock(mutex_);
    return maximized_;
}
bool FakeWindow::minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}
bool FakeWindow::focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
}
std::optional<Theme> FakeWindow::theme() const {
    std::lock_guard lock(mutex_);
    return theme_;
}
std::optional<Rgba> FakeWindow::background_color() const {
    std::lock_guard lock(mutex_);
    return background_;
}
std::optional<Rgba> FakeWindow::webview_background_color() const {
    std::lock_guard lock(mutex_);
    return webview_background_;
}
void FakeWindow::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}
// Only later set_size_logical calls use the new scale; size_ and the entries in monitors_ are not
// recomputed.
void FakeWindow::set_scale_factor(double scale) {
    std::lock_guard lock(mutex_);
    scale_ = scale;
}
void FakeWindow::set_native_handle(std::optional<uint64_t> handle) {
    std::lock_guard lock(mutex_);
    native_handle_ = handle;
}

void FakeWindow::emit(const WindowEvent& event) {
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = handlers_;
    }
    // Run on the copy without the lock, so a handler may call this window or add handlers; one
    // added now first hears the next event.
    for (auto& handler : handlers) handler(event);
}

void FakeWindow::emit(WindowEventKind kind) { emit(WindowEvent{kind, {}}); }

bool FakeWindow::request_close() {
    bool prevented = false;
    // The callback refers to the local prevented, so a handler must call it before emit returns
    // and not keep it. One handler calling it is enough to stop the close, though the remaining
    // handlers still run.
    emit(WindowEvent{WindowEventKind::CloseRequested, [&prevented] { prevented = true; }});
    if (prevented) return false;
    {
        // The state changes before Destroyed is sent, so its handlers already see destroyed() as
        // true and the window hidden.
        std::lock_guard lock(mutex_);
        destroyed_ = true;
        visible_ = false;
    }
    emit(WindowEventKind::Destroyed);
    // The app is told last, after the Destroyed handlers have run, and no field is read once this
    // call returns.
    if (app_) app_->forget_window(config_.label);
    return true;
}

bool FakeWindow::destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

size_t FakeWindow::handler_count() const {
    std::lock_guard lock(mutex_);
    return handlers_.size();
}

}  // namespace zelvora::shell
