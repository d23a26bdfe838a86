// The asset scope of the fake shell (support/fake_app.h): it records the folders allowed.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell_core/scope_patterns.h"

namespace zelvora::shell {

// Records the folders allowed and answers is_allowed with the shell's own scope rules
// (shell_core::AssetScope: everything below a folder allowed recursively, never through a component
// that begins with ".").
class FakeAssetScope : public AssetScopeHandle {
public:
    struct Entry {
        std::string path;
        bool recursive = true;
        bool operator==(const Entry&) const = default;
    };

    Status allow_directory(const std::string& path, bool recursive) override;
    bool is_allowed(const std::string& path) const override;

    std::vector<Entry> allowed() const;
    std::vector<std::string> allowed_paths() const;
    // allow_directory fails with the text until cleared.
    void fail_allow(std::optional<std::string> text);

private:
    mutable std::mutex mutex_;
    shell_core::AssetScope scope_;
    std::vector<Entry> allowed_;
    std::optional<std::string> failure_;
};

}  // namespace zelvora::shell
