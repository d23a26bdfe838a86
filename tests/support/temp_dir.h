// A fresh private folder (mode 0700) under the system's temporary folder, removed with everything
// in it when its owner goes. The owner's permissions on it are given back first, so that a test
// may take them away.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvora::testing {

class TempDir {
public:
    // A folder named `label` and six random characters, in `base` (the temporary folder if empty).
    explicit TempDir(std::string_view label = "zelvora-test", std::filesystem::path base = {}) {
        if (base.empty()) base = std::filesystem::temp_directory_path();
        std::string pattern = (base / (std::string(label) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    operator std::filesystem::path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

}  // namespace zelvora::testing
