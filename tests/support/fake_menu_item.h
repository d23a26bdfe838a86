// A tray menu item of the fake shell (support/fake_app.h) that records the texts it is given.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace zelvora::shell {

class FakeMenuItem : public MenuItem {
public:
    FakeMenuItem(std::string id, std::string text);
    std::string id() const override;
    std::string text() const override;
    Status set_text(const std::string& text) override;

    // ---- for tests ----
    std::vector<std::string> texts_set() const;       // every text given to set_text, in order
    void fail_set_text(std::optional<std::string> text);  // nothing: succeed again

private:
    mutable std::mutex mutex_;
    std::string id_;
    std::string text_;
    std::vector<std::string> history_;
    std::optional<std::string> failure_;
};

using FakeMenuItemPtr = std::shared_ptr<FakeMenuItem>;

}  // namespace zelvora::shell
