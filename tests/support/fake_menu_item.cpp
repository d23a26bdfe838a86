/*
 * Stands in for a tray item whose text changes: set_text calls go into a history, and text() gives
 * the last text that was accepted, or the constructor's.
 */
#include "support/fake_menu_item.h"

#include <utility>

namespace zelvora::shell {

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
    // Logged before the failure check, so texts_set also lists texts that were refused.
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

}  // namespace zelvora::shell
