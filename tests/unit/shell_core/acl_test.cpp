/*
 * Checks which window may call which plugin command under the default access list, and how a
 * hand-edited list changes the answer. A call is judged by its key, its window and web-view labels
 * and whether its origin is local; denied entries override allowed ones. Tests that only read the
 * list share one instance, while the test that edits entries works on its own copy.
 */
#include <gtest/gtest.h>

#include "shell_core/acl.h"

using namespace zelvora::shell;
using namespace zelvora::shell_core;

namespace {

// Built on the first call and then shared as const, so no test can change what another one sees.
const CommandAccessList& acl() {
    static const CommandAccessList list = default_command_access();
    return list;
}

}  // namespace

TEST(CommandAccess, DecidesByKeyAndWindow) {
    struct Case {
        const char* key;
        const char* window;
        bool allowed;
    } cases[] = {
        {"plugin:window|is_fullscreen", "zelvora", true},
        {"plugin:window|is_fullscreen", "carousel", true},
        {"plugin:window|internal_toggle_maximize", "settings", true},
        {"plugin:app|version", "settings", true},
        {"plugin:window|set_fullscreen", "zelvora", false},
        {"plugin:window|close", "carousel", false},
        {"plugin:webview|create_webview_window", "zelvora", false},
        {"plugin:app|default_window_icon", "zelvora", false},
        {"plugin:window|is_fullscreen", "desktop_background", false},
        {"plugin:event|emit", "desktop_background", false},
        {"plugin:window|is_fullscreen", "Zelvora", false},
        {"plugin:window|is_fullscreen", "", false},
        {"plugin:nosuch|thing", "zelvora", false},
        {"plugin:window|", "zelvora", false},
    };
    for (const auto& c : cases) {
        // The label serves as both window and web view, and true marks the origin as local, so the
        // key and the label alone decide each row.
        auto status = check_command_access(acl(), c.key, CallOrigin{c.window, c.window, true});
        EXPECT_EQ(status.has_value(), c.allowed) << c.key << " from " << c.window;
        if (!c.allowed) {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
}

TEST(CommandAccess, DialogAndUpdaterRefusedEverywhere) {
    for (const char* key : {"plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|ask",
                            "plugin:dialog|open", "plugin:dialog|save", "plugin:updater|check",
                            "plugin:updater|download", "plugin:updater|download_and_install",
                            "plugin:updater|install"})
        for (const char* window : {"zelvora", "carousel", "settings", "desktop_background"})
            EXPECT_FALSE(is_command_allowed(acl(), key, window)) << key << " from " << window;
}

TEST(CommandAccess, AllKeysForTheThreeWindowsOnly) {
    const auto& list = acl();
    EXPECT_EQ(list.allowed.size(), 92u);
    EXPECT_TRUE(list.denied.empty());
    std::map<std::string, int> per_plugin;
    for (const auto& [key, entries] : list.allowed) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0].key, key);
        EXPECT_EQ(entries[0].windows, (std::vector<std::string>{"carousel", "zelvora", "settings"}));
        EXPECT_TRUE(entries[0].webviews.empty());
        EXPECT_TRUE(entries[0].local_origin);
        // Skips the 7 characters of "plugin:" and stops at the bar: in plugin:app|version the bar
        // is at 10, so 10 - 7 = 3 characters give app.
        per_plugin[key.substr(7, key.find('|') - 7)]++;
        for (const char* window : {"carousel", "zelvora", "settings"})
            EXPECT_TRUE(is_command_allowed(list, key, window)) << key << " from " << window;
        EXPECT_FALSE(is_command_allowed(list, key, "desktop_background")) << key;
    }
    // The counts add up to the 92 keys checked above, so a key moved between plugins fails here
    // even though the total still holds.
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"path", 8},
                                                      {"resources", 1},
                                                      {"tray", 12},
                                                      {"webview", 4},
                                                      {"window", 28}}));
}

TEST(CommandAccess, RemoteOriginAndDeniedEntries) {
    CommandAccessList list = default_command_access();
    // The default list allows this key to zelvora; only the final false, for an origin that is not
    // local, causes the refusal.
    EXPECT_FALSE(check_command_access(list, "plugin:window|title", {"zelvora", "zelvora", false}));
    // Denies the key to zelvora alone: the allowed entry stays in place and is outweighed there,
    // while settings keeps its access.
    list.denied["plugin:window|title"].push_back({"plugin:window|title", {"zelvora"}, {}, true});
    EXPECT_FALSE(is_command_allowed(list, "plugin:window|title", "zelvora"));
    EXPECT_TRUE(is_command_allowed(list, "plugin:window|title", "settings"));
    // A web-view label pattern admits a call from a window whose label is not listed.
    list.allowed["plugin:window|theme"][0].webviews = {"side-*"};
    EXPECT_TRUE(check_command_access(list, "plugin:window|theme", {"other", "side-1", true}));
}

TEST(CommandAccess, PluginNames) {
    EXPECT_TRUE(is_plugin_command("plugin:window|title"));
    EXPECT_FALSE(is_plugin_command("list_images"));
    // The prefix is compared with case, so a capital P means the name is no plugin command.
    EXPECT_FALSE(is_plugin_command("Plugin:window|title"));
}
