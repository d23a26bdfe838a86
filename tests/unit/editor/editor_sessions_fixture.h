// The editor sessions' test fixture: a test app whose store of conversations lies in its data
// folder, and conversations of numbered messages to save in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor_sessions.h"
#include "support/command_test.h"
#include "unit/editor/files.h"

namespace zelvora::test {

namespace fs = std::filesystem;

inline EditorSessionMessage message(std::string role, int i) {
    EditorSessionMessage m;
    m.id = role + "-" + std::to_string(i);
    m.role = std::move(role);
    m.content = "第" + std::to_string(i) + "条\n提示";
    m.attachments = {{"/pics/" + std::to_string(i) + ".png", std::to_string(i) + ".png"}};
    if (m.role == "user") {
        m.aspectRatio = "16:9";
        m.imageCount = static_cast<uint8_t>(i % 256);
    }
    return m;
}

// `users` user messages, each followed by one assistant message.
inline std::vector<EditorSessionMessage> conversation(int users) {
    std::vector<EditorSessionMessage> out;
    for (int i = 0; i < users; ++i) {
        out.push_back(message("user", i));
        out.push_back(message("assistant", i));
    }
    return out;
}

class SessionTest : public CommandTest {
protected:
    fs::path app_data = dir / "appdata";  // as set in the app
    fs::path sessions() { return app_data / "editor-sessions"; }
    std::string current_id() { return nlohmann::json::parse(read_file(sessions() / "meta.json"))["currentSessionId"]; }
    EditorSession load() {
        auto loaded = editor::load_editor_session(app);
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : EditorSession{};
    }
};

}  // namespace zelvora::test
