#include "support/fake_app.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "platform/app_dirs.h"
#include "shell_core/bridge.h"

namespace zelvora::shell {

using nlohmann::json;

namespace {

std::string bool_text(bool on) { return on ? "true" : "false"; }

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

std::string dump_safe(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// ---- FakeWindow ------------------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeApp* app, WindowConfig config) : app_(app), config_(std::move(config)) {
    visible_ = config_.visible;
    theme_ = config_.theme;
    background_ = config_.background_color;
    webview_background_ = config_.background_color;
    size_ = PhysicalSize{static_cast<uint32_t>(std::lround(config_.width)),
                         static_cast<uint32_t>(std::lround(config_.height))};
    monitors_ = {Monitor{"FAKE-1", {0, 0}, {1920, 1080}, 1.0}};
    native_handle_ = 0x400001;
}

std::string FakeWindow::label() const { return config_.label; }

Status FakeWindow::record(const std::string& operation, const std::string& text) {
    // Called with mutex_ held.
    calls_.push_back(text);
    is_query_.push_back(false);
    if (app_ && !app_->on_main_thread()) off_main_.push_back(text);
    if (auto once = failures_once_.find(operation); once != failures_once_.end()) {
        std::string message = std::move(once->second);
        failures_once_.erase(once);
        return zelvora::fail(message);
    }
    if (auto it = failures_.find(operation); it != failures_.end()) return zelvora::fail(it->second);
    return {};
}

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

#define ZELVORA_FAKE_OP(op, text, effect)          \
    std::lock_guard lock(mutex_);                  \
    Status status = record(op, text);              \
    if (status) { effect; }                        \
    return status

Status FakeWindow::show() { ZELVORA_FAKE_OP("show", "show()", visible_ = true); }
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
    ZELVORA_FAKE_OP("eval", "eval(" + script + ")", scripts_.push_back(script));
}

#undef ZELVORA_FAKE_OP

Result<bool> FakeWindow::is_visible() const {
    std::lock_guard lock(mutex_);
    Status failure;
    record_query("is_visible", "is_visible()", &failure);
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
    failures_once_[operation] = std::move(text);
}

void FakeWindow::clear_failure(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failures_.erase(operation);
    failures_once_.erase(operation);
}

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
    for (auto& handler : handlers) handler(event);
}

void FakeWindow::emit(WindowEventKind kind) { emit(WindowEvent{kind, {}}); }

bool FakeWindow::request_close() {
    bool prevented = false;
    emit(WindowEvent{WindowEventKind::CloseRequested, [&prevented] { prevented = true; }});
    if (prevented) return false;
    {
        std::lock_guard lock(mutex_);
        destroyed_ = true;
        visible_ = false;
    }
    emit(WindowEventKind::Destroyed);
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

// ---- FakeDialogs -------------------------------------------------------------------------------------

json FakeDialogs::next_answer(DialogRequest request) {
    // Called with mutex_ held.
    requests_.push_back(std::move(request));
    if (answers_.empty()) return nullptr;
    json answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void FakeDialogs::deliver(std::function<void()> answer) {
    {
        std::lock_guard lock(mutex_);
        if (hold_) {
            held_.push_back(std::move(answer));
            return;
        }
    }
    answer();
}

namespace {

std::optional<std::vector<std::string>> as_list(const json& answer) {
    if (answer.is_string()) return std::vector<std::string>{answer.get<std::string>()};
    if (!answer.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : answer) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::string> as_single(const json& answer) {
    if (answer.is_string()) return answer.get<std::string>();
    if (answer.is_array() && !answer.empty() && answer.front().is_string()) {
        return answer.front().get<std::string>();
    }
    return std::nullopt;
}

std::string owner_label(const WindowPtr& owner) { return owner ? owner->label() : std::string(); }

}  // namespace

void FakeDialogs::pick_folder(FileDialogOptions opts,
                              std::function<void(std::optional<std::string>)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        answer = next_answer({"pick_folder", opts.title, {}, {}, {}, owner_label(opts.owner)});
    }
    deliver([done = std::move(done), picked = as_single(answer)] { done(picked); });
}

void FakeDialogs::pick_folders(FileDialogOptions opts,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        answer = next_answer({"pick_folders", opts.title, {}, {}, {}, owner_label(opts.owner)});
    }
    deliver([done = std::move(done), picked = as_list(answer)] { done(picked); });
}

void FakeDialogs::pick_files(FileDialogOptions opts,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        answer = next_answer({"pick_files", opts.title, {}, {}, {}, owner_label(opts.owner)});
    }
    deliver([done = std::move(done), picked = as_list(answer)] { done(picked); });
}

Status FakeDialogs::ask(MessageDialogOptions opts, std::function<void(bool)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        DialogRequest request{"ask",           opts.title,        opts.message,
                              opts.ok_label,   opts.cancel_label, owner_label(opts.owner)};
        if (ask_failure_) {
            requests_.push_back(std::move(request));
            return fail(*ask_failure_);
        }
        answer = next_answer(std::move(request));
    }
    bool ok = answer.is_boolean() && answer.get<bool>();
    deliver([done = std::move(done), ok] { done(ok); });
    return {};
}

void FakeDialogs::push_answer(json answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void FakeDialogs::set_answers(const json& array) {
    std::lock_guard lock(mutex_);
    answers_.clear();
    if (!array.is_array()) return;
    for (const auto& item : array) answers_.push_back(item);
}

std::vector<DialogRequest> FakeDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeDialogs::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeDialogs::fail_ask(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    ask_failure_ = std::move(text);
}

void FakeDialogs::hold_answers(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

size_t FakeDialogs::release_answers() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (auto& answer : held) answer();
    return held.size();
}

size_t FakeDialogs::held_count() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

// ---- FakeMenuItem --------------------------------------------------------------------------------------

FakeMenuItem::FakeMenuItem(std::string id, std::string text)
    : id_(std::move(id)), text_(std::move(text)) {}

std::string FakeMenuItem::id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

std::string FakeMenuItem::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

Status FakeMenuItem::set_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    history_.push_back(text);
    if (failure_) return fail(*failure_);
    text_ = text;
    return {};
}

std::vector<std::string> FakeMenuItem::texts_set() const {
    std::lock_guard lock(mutex_);
    return history_;
}

void FakeMenuItem::fail_set_text(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

// ---- FakeAssetScope -----------------------------------------------------------------------------------

Status FakeAssetScope::allow_directory(const std::string& path, bool recursive) {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    if (auto allowed = scope_.allow_directory(path, recursive); !allowed) return allowed;
    allowed_.push_back({path, recursive});
    return {};
}

bool FakeAssetScope::is_allowed(const std::string& path) const { return scope_.is_allowed(path); }

std::vector<FakeAssetScope::Entry> FakeAssetScope::allowed() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}

std::vector<std::string> FakeAssetScope::allowed_paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : allowed_) out.push_back(entry.path);
    return out;
}

void FakeAssetScope::fail_allow(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

// ---- CallOutcome and FakeResponder -----------------------------------------------------------------

bool CallOutcome::answered() const {
    std::lock_guard lock(mutex);
    return answers > 0;
}

bool CallOutcome::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return answers > 0; });
}

std::optional<std::string> CallOutcome::error() const {
    std::lock_guard lock(mutex);
    if (answers == 0 || ok) return std::nullopt;
    json value = json::parse(text, nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

json CallOutcome::value() const {
    std::lock_guard lock(mutex);
    if (answers == 0) return json();
    return json::parse(text, nullptr, false);
}

FakeResponder::FakeResponder(std::string command, std::shared_ptr<CallOutcome> outcome)
    : command_(std::move(command)), outcome_(std::move(outcome)) {}

FakeResponder::~FakeResponder() {
    bool unanswered;
    {
        std::lock_guard lock(outcome_->mutex);
        unanswered = outcome_->answers == 0;
        if (unanswered) outcome_->dropped = true;
    }
    if (unanswered) answer(false, dump_safe(json("command " + command_ + " was dropped without an answer")));
}

void FakeResponder::resolve(const json& value) { answer(true, dump_safe(value)); }
void FakeResponder::reject(const json& value) { answer(false, dump_safe(value)); }
void FakeResponder::resolve_json_text(const std::string& text) { answer(true, text); }

void FakeResponder::answer(bool ok, std::string text) {
    {
        std::lock_guard lock(outcome_->mutex);
        if (outcome_->answers++ == 0) {
            outcome_->ok = ok;
            outcome_->text = std::move(text);
        }
    }
    outcome_->changed.notify_all();
}

FakeCall make_call(std::string name, json args, WindowPtr window) {
    auto outcome = std::make_shared<CallOutcome>();
    FakeCall call;
    call.invoke.responder = std::make_shared<FakeResponder>(name, outcome);
    call.invoke.name = std::move(name);
    call.invoke.payload.json = std::move(args);
    call.invoke.window = std::move(window);
    call.outcome = std::move(outcome);
    return call;
}

FakeCall make_raw_call(std::string name, std::string bytes, WindowPtr window) {
    FakeCall call = make_call(std::move(name), json::object(), std::move(window));
    call.invoke.payload.raw = std::move(bytes);
    return call;
}

// ---- FakeApp ---------------------------------------------------------------------------------------

AppContext minimal_app_context() {
    AppContext context;
    context.product_name = "Zelvora";
    context.version = "0.2.2";
    context.identifier = "com.nolt.zelvora2";
    context.package_name = "zelvora";
    return context;
}

FakeApp::FakeApp() : FakeApp(minimal_app_context()) {}

FakeApp::FakeApp(AppContext context)
    : context_(std::move(context)), main_thread_(std::this_thread::get_id()) {}

FakeApp::~FakeApp() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        dropped.swap(jobs_);
    }
    dropped.clear();
}

const AppContext& FakeApp::context() const { return context_; }
StateRegistry& FakeApp::state() { return state_; }
AssetScopeHandle& FakeApp::asset_scope() { return scope_; }
Dialogs& FakeApp::dialogs() { return dialogs_; }
platform::Services& FakeApp::platform() { return services_; }

Result<std::string> FakeApp::app_data_dir() const {
    std::lock_guard lock(mutex_);
    if (app_data_dir_failure_) return fail(*app_data_dir_failure_);
    if (app_data_dir_) return *app_data_dir_;
    return platform::app_data_dir_from_env();
}

std::vector<std::string> FakeApp::args() const {
    std::lock_guard lock(mutex_);
    return args_;
}

WindowPtr FakeApp::get_window(const std::string& label) { return fake_window(label); }

std::vector<WindowPtr> FakeApp::windows() {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
}

Result<WindowPtr> FakeApp::create_window(const WindowConfig& config) {
    std::lock_guard lock(mutex_);
    created_.push_back(config);
    if (create_window_failure_) return fail(*create_window_failure_);
    for (const auto& window : windows_) {
        if (window->label() == config.label) {
            return fail("a window with the label `" + config.label + "` already exists");
        }
    }
    auto window = std::make_shared<FakeWindow>(this, config);
    windows_.push_back(window);
    return WindowPtr(window);
}

Status FakeApp::create_tray(TrayConfig config) {
    std::lock_guard lock(mutex_);
    if (tray_failure_) return fail(*tray_failure_);
    tray_ = std::move(config);
    return {};
}

Result<MenuItemPtr> FakeApp::create_menu_item(const std::string& id, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (menu_item_failure_) return fail(*menu_item_failure_);
    auto item = std::make_shared<FakeMenuItem>(id, text);
    menu_items_.push_back(item);
    return MenuItemPtr(item);
}

Status FakeApp::post_to_main(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        if (shutdown_ || post_failure_) {
            std::string text = shutdown_ ? "the event loop is shutting down" : *post_failure_;
            lock.unlock();
            job = nullptr;  // released in the calling thread
            return fail(text);
        }
        jobs_.push_back(std::move(job));
        ++posted_;
    }
    queue_changed_.notify_all();
    return {};
}

bool FakeApp::on_main_thread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

void FakeApp::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (!exit_code_) exit_code_ = code;
    }
    queue_changed_.notify_all();
}

void FakeApp::restart() {
    {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }
    queue_changed_.notify_all();
}

void FakeApp::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void FakeApp::deliver(Invoke& call) { shell_core::route_call(*this, call, handler_); }

void FakeApp::set_app_data_dir(std::string dir) {
    std::lock_guard lock(mutex_);
    app_data_dir_ = std::move(dir);
}

void FakeApp::fail_app_data_dir(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    app_data_dir_failure_ = std::move(text);
}

void FakeApp::set_args(std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    args_ = std::move(args);
}

FakeWindowPtr FakeApp::add_window(WindowConfig config) {
    std::lock_guard lock(mutex_);
    auto window = std::make_shared<FakeWindow>(this, std::move(config));
    windows_.push_back(window);
    return window;
}

FakeWindowPtr FakeApp::add_window(const std::string& label) {
    WindowConfig config;
    config.label = label;
    config.title = "Zelvora";
    return add_window(std::move(config));
}

FakeWindowPtr FakeApp::fake_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    for (const auto& window : windows_) {
        if (window->label() == label) return window;
    }
    return nullptr;
}

std::vector<WindowConfig> FakeApp::created_configs() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void FakeApp::fail_create_window(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    create_window_failure_ = std::move(text);
}

void FakeApp::forget_window(const std::string& label) {
    FakeWindowPtr gone;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const FakeWindowPtr& w) { return w->label() == label; });
    if (it != windows_.end()) {
        gone = *it;
        windows_.erase(it);
    }
}

void FakeApp::fail_create_tray(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    tray_failure_ = std::move(text);
}

void FakeApp::fail_create_menu_item(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    menu_item_failure_ = std::move(text);
}

std::vector<FakeMenuItemPtr> FakeApp::menu_items() const {
    std::lock_guard lock(mutex_);
    return menu_items_;
}

FakeMenuItemPtr FakeApp::menu_item(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : menu_items_) {
        if (item->id() == id) return item;
    }
    return nullptr;
}

void FakeApp::select_tray_item(const std::string& item_id) {
    std::function<void(App&, const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (tray_) handler = tray_->on_menu_event;
    }
    if (handler) handler(*this, item_id);
}

size_t FakeApp::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(jobs_);
    }
    size_t ran = 0;
    while (!batch.empty()) {
        std::function<void()> job = std::move(batch.front());
        batch.pop_front();
        job();
        job = nullptr;
        ++ran;
    }
    return ran;
}

size_t FakeApp::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

size_t FakeApp::posted_count() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

bool FakeApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_pending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        if (exit_code_ || now >= deadline) return false;
        // The condition may change on another thread without a post: look again soon.
        if (jobs_.empty()) {
            queue_changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(2)));
        }
    }
}

void FakeApp::begin_shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        dropped.swap(jobs_);
    }
    dropped.clear();  // destroyed unexecuted, outside the lock
    queue_changed_.notify_all();
}

bool FakeApp::shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutdown_;
}

void FakeApp::fail_post(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    post_failure_ = std::move(text);
}

void FakeApp::set_main_thread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    main_thread_ = id;
}

std::optional<int> FakeApp::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

int FakeApp::restart_count() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

}  // namespace zelvora::shell
