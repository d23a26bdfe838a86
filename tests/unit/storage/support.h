// Small fixtures for the storage tests: a temporary folder, an App whose only real parts are the
// application-data folder and a recording asset scope, environment overrides and a way to run a
// check without root's privileges.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"

namespace storage_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zelvora-storage-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        path_ = made;
        ::chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records what is allowed; fails for the paths listed in `refuse`.
class RecordingScope : public zelvora::shell::AssetScopeHandle {
public:
    zelvora::Status allow_directory(const std::string& path, bool recursive) override {
        calls.push_back(path);
        if (!recursive) return zelvora::fail("not recursive");
        if (refuse.count(path)) return zelvora::fail("refused");
        allowed.push_back(path);
        return {};
    }
    bool is_allowed(const std::string&) const override { return false; }

    std::vector<std::string> calls;
    std::vector<std::string> allowed;
    std::set<std::string> refuse;
};

class NoDialogs : public zelvora::shell::Dialogs {
public:
    void pick_folder(zelvora::shell::FileDialogOptions,
                     std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void pick_folders(zelvora::shell::FileDialogOptions,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::nullopt);
    }
    void pick_files(zelvora::shell::FileDialogOptions,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::nullopt);
    }
    zelvora::Status ask(zelvora::shell::MessageDialogOptions, std::function<void(bool)>) override {
        return zelvora::fail("no dialogs");
    }
};

// An App that gives an application-data folder (or a resolver error) and a recording scope.
class TestApp : public zelvora::shell::App {
public:
    explicit TestApp(std::string app_data) : app_data_(std::move(app_data)) {}

    const zelvora::shell::AppContext& context() const override { return context_; }
    zelvora::shell::StateRegistry& state() override { return state_; }
    zelvora::shell::AssetScopeHandle& asset_scope() override { return scope; }
    zelvora::shell::Dialogs& dialogs() override { return dialogs_; }
    zelvora::platform::Services& platform() override { return services_; }
    zelvora::Result<std::string> app_data_dir() const override {
        if (resolver_error) return zelvora::fail(*resolver_error);
        return app_data_;
    }
    std::vector<std::string> args() const override { return {}; }
    zelvora::shell::WindowPtr get_window(const std::string&) override { return nullptr; }
    std::vector<zelvora::shell::WindowPtr> windows() override { return {}; }
    zelvora::Result<zelvora::shell::WindowPtr> create_window(
        const zelvora::shell::WindowConfig&) override {
        return zelvora::fail("no windows");
    }
    zelvora::Status create_tray(zelvora::shell::TrayConfig) override { return {}; }
    zelvora::Result<zelvora::shell::MenuItemPtr> create_menu_item(const std::string&,
                                                                  const std::string&) override {
        return zelvora::fail("no menus");
    }
    zelvora::Status post_to_main(std::function<void()> job) override {
        job();
        return {};
    }
    bool on_main_thread() const override { return true; }
    void exit(int) override {}
    void restart() override {}

    const std::string& app_data() const { return app_data_; }
    std::string db_path() const { return app_data_ + "/zelvora.sqlite3"; }

    RecordingScope scope;
    std::optional<std::string> resolver_error;

private:
    std::string app_data_;
    zelvora::shell::AppContext context_;
    zelvora::shell::StateRegistry state_;
    NoDialogs dialogs_;
    zelvora::platform::Services services_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs `check` in a forked child and gives the text it returns; the empty text means it passed.
// With `drop_root`, a child running as root first becomes nobody, so that permission checks apply.
inline std::string run_in_child(const std::function<std::string()>& check, bool drop_root) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string result;
        if (drop_root && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            result = "could not drop privileges";
        else
            result = check();
        (void)!::write(pipe_fds[1], result.data(), result.size());
        ::close(pipe_fds[1]);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "child crashed";
    return out;
}

}  // namespace storage_test

namespace storage_test {
inline std::string run_unprivileged(const std::function<std::string()>& check) {
    return run_in_child(check, true);
}
}  // namespace storage_test
