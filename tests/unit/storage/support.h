// Small fixtures for the storage tests: a temporary folder, the recording shell with its own
// application-data folder and a scope that records what is allowed, environment overrides and a way
// to run a check without root's privileges.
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
#include "support/child.h"
#include "support/fake_app.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace storage_test {

namespace fs = std::filesystem;

// Open to others as well, for the checks that run without root's privileges.
class TempDir : public ::zelvora::testing::TempDir {
public:
    TempDir() : ::zelvora::testing::TempDir("zelvora-storage") { ::chmod(path().c_str(), 0755); }
};

using ::zelvora::testing::read_file;
using ::zelvora::testing::write_file;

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

// The recording shell with an application-data folder of the test's own and a scope that can
// refuse single folders.
class TestApp : public zelvora::shell::FakeApp {
public:
    explicit TestApp(std::string app_data) : app_data_(std::move(app_data)) { set_app_data_dir(app_data_); }

    zelvora::shell::AssetScopeHandle& asset_scope() override { return scope; }

    const std::string& app_data() const { return app_data_; }
    std::string db_path() const { return app_data_ + "/zelvora.sqlite3"; }

    RecordingScope scope;

private:
    std::string app_data_;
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

using ::zelvora::testing::run_in_child;

}  // namespace storage_test

namespace storage_test {
inline std::string run_unprivileged(const std::function<std::string()>& check) {
    return run_in_child(check, true);
}
}  // namespace storage_test
