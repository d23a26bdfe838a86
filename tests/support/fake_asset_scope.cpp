/*
 * Keeps a list of the folder grants that the real scope rules accepted, so a test can see what was
 * allowed and with which recursive flag.
 */
#include "support/fake_asset_scope.h"

#include <utility>

namespace zelvora::shell {

Status FakeAssetScope::allow_directory(const std::string& path, bool recursive) {
    std::lock_guard lock(mutex_);
    // A scripted failure returns before scope_ is touched, so the folder is neither allowed nor
    // listed; a refusal by scope_ leaves the list unchanged too.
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

}  // namespace zelvora::shell
