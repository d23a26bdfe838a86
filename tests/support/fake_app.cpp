/*
 * Stands in for the real shell in tests, with a job queue in place of an event loop. Code under
 * test posts jobs from its threads, and the test drains them with run_pending or run_until in its
 * own thread, which thereby plays the main thread. Windows, menu items, the tray, exits and
 * restarts are recorded for the test to inspect, and the fail_ setters make chosen calls return
 * errors until they are given an empty optional. The mutex guards the recorded state and the
 * queue, but is released before jobs or tray handlers run, since these call back into the app.
 */
#include "support/fake_app.h"

#include <algorithm>
#include <utility>

#include "platform/app_dirs.h"
#include "shell_core/bridge.h"

namespace zelvora::shell {

using nlohmann::json;

AppContext minimal_app_context() {
    AppContext context;
    context.product_name = "Zelvora";
    context.version = "0.2.2";
    context.identifier = "com.nolt.zelvora2";
    context.package_name = "zelvora";
    return context;
}

FakeApp::FakeApp() : FakeApp(minimal_app_context()) {}

// The constructing thread counts as the main thread until set_main_thread names another.
FakeApp::FakeApp(AppContext context)
    : context_(std::move(context)), main_thread_(std::this_thread::get_id()) {}

FakeApp::~FakeApp() {
    // Jobs still queued are destroyed without being run, and outside the lock, because destroying
    // what they captured may call back into this object. The flag is set first, so a post made
    // meanwhile is refused.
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

// An injected failure wins over a folder set by the test, and that folder wins over the
// environment.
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
    // Recorded before the checks, so created_configs also lists attempts that failed.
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

// A failed call keeps the earlier tray; a successful one replaces it.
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

// Only accepted jobs raise the count that posted_count gives.
Status FakeApp::post_to_main(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        if (shutdown_ || post_failure_) {
            std::string text = shutdown_ ? "the event loop is shutting down" : *post_failure_;
            // Unlocked before the job is released, because the destructors of its captures may
            // need this lock.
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

// Ends nothing by itself: it stores the code and wakes run_until, which then gives up. The first
// code stays, so exit(0) followed by exit(3) reports 0.
void FakeApp::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (!exit_code_) exit_code_ = code;
    }
    queue_changed_.notify_all();
}

// Only counts and wakes the waiter. run_until does not stop for a restart unless its condition
// looks at restart_count.
void FakeApp::restart() {
    {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }
    queue_changed_.notify_all();
}

// The handler is stored and read without the lock, so set it before calls are delivered from other
// threads.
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

// Unlike create_window, this neither records the configuration nor refuses a label already in use;
// fake_window finds the first window with that label.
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
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the
    // mutex is free again when this reference goes.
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
        // The handler is copied out and called after unlocking, because menu actions call
        // get_window or exit, which take the same lock. Without a tray, nothing happens.
        if (tray_) handler = tray_->on_menu_event;
    }
    if (handler) handler(*this, item_id);
}

// Runs the jobs in posting order, in the calling thread whichever that is.
size_t FakeApp::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Takes the whole queue at once, so jobs posted by a running job wait for the next call
        // and a job that reposts itself cannot loop here forever. With two jobs queued, the first
        // of which posts a third, this returns 2 and pending() gives 1.
        batch.swap(jobs_);
    }
    size_t ran = 0;
    while (!batch.empty()) {
        std::function<void()> job = std::move(batch.front());
        batch.pop_front();
        job();
        // Releases the job's captures before the next job starts.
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

// Jobs run and the condition is tested before the exit code and the deadline are looked at. So
// even a zero timeout gives one full pass, and a condition met in the same pass as an exit still
// returns true.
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
            // The lock is held from the empty check into the wait, so a post in between cannot be
            // missed. Each wait lasts at most about 2 ms, or less when the deadline is nearer.
            queue_changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(2)));
        }
    }
}

// From here on posts are refused, and the queued jobs are dropped so that whatever waits on their
// captures can notice.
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

// Changes only what on_main_thread answers; jobs still run in whichever thread drains the queue.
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
