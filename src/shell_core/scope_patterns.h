// The file scope of the asset protocol: which local files the page may load.
//
// Patterns are glob patterns over absolute paths:
//   "**"           a whole component matching any number of components (also none);
//   "*" and "?"    any run of characters, one character, within one component;
//   "[abc]", "[a-z]", "[!abc]"  one character of (or not of) a class, within one component.
// Letter case (ASCII) is ignored. A wildcard or class never matches a component that begins with
// "."; such a component is matched only by a literal "." in the pattern. A denied pattern wins
// over every allowed one. The variables $APPDATA, $APPLOCALDATA and $HOME at the start of a
// pattern are replaced by their folders, taken literally.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.h"
#include "shell/app.h"
#include "shell/app_context.h"

namespace zelvora::shell_core {

struct ScopeFolders {
    std::string app_data;        // $APPDATA: roaming application data + identifier
    std::string app_local_data;  // $APPLOCALDATA: local (non-roaming) application data + identifier
    std::string home;            // $HOME
};

// The folders from the environment: $APPDATA is $XDG_DATA_HOME (else $HOME/.local/share) joined
// with the identifier. Linux has no separate machine-local (non-roaming) data folder: user data
// that stays on the machine lives in $XDG_DATA_HOME as well, so $APPLOCALDATA is the same folder
// and the scope grows by nothing beyond the application's own data. Relative XDG values are
// ignored, as the XDG rules ask.
ScopeFolders scope_folders_from_env(std::string_view identifier);

// Escapes the glob metacharacters of a literal path so that a pattern matches it exactly.
std::string escape_glob(std::string_view literal);

// Whether an absolute path matches one pattern (variables already replaced).
bool glob_matches(std::string_view pattern, std::string_view path);

class AssetScope : public shell::AssetScopeHandle {
public:
    AssetScope() = default;
    AssetScope(const shell::AssetScopeConfig& config, const ScopeFolders& folders);

    // Adds "<path>/**" (recursive) or "<path>/*"; the path is taken literally. A trailing "/" is
    // ignored. Fails for a path that is not absolute.
    Status allow_directory(const std::string& path, bool recursive) override;
    bool is_allowed(const std::string& path) const override;

    void allow_pattern(std::string pattern);
    void deny_pattern(std::string pattern);

    std::vector<std::string> allowed_patterns() const;
    std::vector<std::string> denied_patterns() const;

private:
    std::string resolve(std::string_view pattern) const;

    ScopeFolders folders_;
    mutable std::mutex mutex_;
    std::vector<std::string> allowed_;
    std::vector<std::string> denied_;
};

}  // namespace zelvora::shell_core
