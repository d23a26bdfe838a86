/*
 * Drives the settings commands by name through the fixture's call, then compares the JSON reply,
 * the stored values and the actions recorded on fake windows. Some tests plant raw strings with
 * store and read them back through get_settings; others save through save_zelvora_preferences and
 * look at the result with stored or a second call. Reading and saving are thus each checked for
 * their own normalising. Replies compared as text also fix the key order and spacing, which checks
 * through a.value do not.
 */
#include <sys/stat.h>

#include "support/command_test.h"
#include "storage/xai_key.h"

using namespace zelvora;
using test::CommandTest;

// Compares raw text instead of parsed JSON, so an added, missing or moved key fails here. The
// values double as the defaults expected when nothing has been stored.
TEST_F(CommandTest, FreshSnapshotHasEveryKeyInOrder) {
    auto a = call("get_settings");
    ASSERT_TRUE(a.ok) << a.text;
    std::string app_dir = (dir / "appdata").string();
    std::string expected = std::string("{\"platform\":\"windows\",\"paths\":[],\"imageCount\":0,") +
                           "\"dbPath\":\"" + app_dir + "/zelvora.sqlite3\"," +
                           "\"generatedContentDir\":\"" + app_dir + "/generated-content\"," +
                           "\"appVersion\":\"0.2.2\",\"thumbnailEnabled\":false," +
                           "\"thumbnailDir\":\"" + app_dir + "/thumbnails\",\"xaiKey\":\"\"," +
                           "\"zelvoraMode\":\"none\",\"zelvoraHasGap\":false,\"zelvoraTheme\":\"white\"," +
                           "\"minColumnWidth\":280,\"windowsCloseBehavior\":\"ask\"," +
                           "\"windowsStartupEnabled\":false,\"windowsStartupDesktopBackground\":false}";
    EXPECT_EQ(a.text, expected);
}

// store bypasses the normalising done by the save command, so get_settings has to cope with these
// strings itself.
TEST_F(CommandTest, SnapshotReportsStoredValues) {
    store("zelvora_mode", "Gap");  // wrong case: derived from the preferences instead
    store("zelvora_has_gap", "true");
    store("zelvora_theme", "black");
    store("min_column_width", "601");
    store("windows_close_behavior", "tray");
    store("windows_startup_enabled", "false");
    store("windows_startup_desktop_background", "true");
    auto a = call("get_settings");
    ASSERT_TRUE(a.ok) << a.text;
    // "Gap" is not taken as "gap", so the mode comes from the other two values: a gap with the
    // black theme gives "black".
    EXPECT_EQ(a.value["zelvoraMode"], "black");
    EXPECT_EQ(a.value["zelvoraHasGap"], true);
    EXPECT_EQ(a.value["minColumnWidth"], 600);
    EXPECT_EQ(a.value["windowsCloseBehavior"], "tray");
    // Stored as "true", yet expected false while startup itself is stored as "false".
    EXPECT_EQ(a.value["windowsStartupDesktopBackground"], false);
}

TEST_F(CommandTest, UnreadableStoredKeyStillGivesTheSnapshot) {
    store("xai_key", "enc:v1:AAAAAAAAAAAAAAAA:AAAAAAAAAAAAAAAAAAAAAAAA");
    ::testing::internal::CaptureStderr();
    auto a = call("get_settings");
    // Ends the capture before the first ASSERT, since an early return with it still running would
    // break the next test that captures stderr.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value["xaiKey"], "");
    EXPECT_EQ(err, "Failed to load xAI key: Failed to decrypt xAI key\n");
}

TEST_F(CommandTest, SavingPreferencesNormalisesAndReloadsTheOpenViews) {
    auto grid = app.add_window("zelvora");
    auto settings = app.add_window("settings");
    auto a = call("save_zelvora_preferences", {{"mode", ""}, {"hasGap", true}, {"theme", "black"}, {"minColumnWidth", 0}});
    ASSERT_TRUE(a.ok) << a.text;
    // The reply leaves out the mode, so the derived "black" can only be seen in storage. The width
    // 0 is raised to the minimum of 100.
    EXPECT_EQ(a.text, R"({"hasGap":true,"theme":"black","minColumnWidth":100})");
    EXPECT_EQ(stored("zelvora_mode"), "black");
    EXPECT_EQ(stored("zelvora_has_gap"), "true");
    EXPECT_EQ(stored("zelvora_theme"), "black");
    EXPECT_EQ(stored("min_column_width"), "100");
    // The whole list is compared because order counts: the colours and the theme are set before
    // the page reloads.
    EXPECT_EQ(grid->actions(), (std::vector<std::string>{"set_background_color(26,27,30,255)",
                                                          "set_webview_background_color(26,27,30,255)",
                                                          "set_theme(dark)", "eval(window.location.reload())"}));
    EXPECT_TRUE(settings->actions().empty());
}

TEST_F(CommandTest, PreferenceArgumentsAndClamping) {
    // The width is 64 bits wide so that 4294967295 arrives whole and is cut to 600; squeezed into
    // a signed 32-bit value it would be -1. Theme names must match exactly, so "Black" and "
    // black" both fall back to white. An unknown or empty mode becomes "none" without a gap, and
    // the theme's name with one.
    struct Case { const char* mode; bool gap; const char* theme; int64_t width; const char* reply; const char* stored_mode; } cases[] = {
        {"gap", false, "white", 101, R"({"hasGap":false,"theme":"white","minColumnWidth":101})", "gap"},
        {"x", false, "Black", 600, R"({"hasGap":false,"theme":"white","minColumnWidth":600})", "none"},
        {"", true, " black", 4294967295, R"({"hasGap":true,"theme":"white","minColumnWidth":600})", "white"},
    };
    for (auto& c : cases) {
        auto a = call("save_zelvora_preferences", {{"mode", c.mode}, {"hasGap", c.gap}, {"theme", c.theme}, {"minColumnWidth", c.width}});
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, c.reply);
        EXPECT_EQ(stored("zelvora_mode"), c.stored_mode);
    }
    auto bad = call("save_zelvora_preferences", {{"mode", ""}, {"hasGap", "yes"}, {"theme", "white"}, {"minColumnWidth", -1}});
    ASSERT_FALSE(bad.ok);
    // rfind with position 0 is a starts-with test: the command and argument names are fixed, the
    // parser's wording after them is not.
    EXPECT_EQ(bad.error().rfind("invalid args `hasGap` for command `save_zelvora_preferences`: ", 0), 0u) << bad.error();
}

TEST_F(CommandTest, DesktopBackgroundIsThemedLaidOutAndReloaded) {
    auto desk = app.add_window("desktop_background");
    desk->set_monitors({{"a", {0, 0}, {1920, 1080}, 1.0}});
    auto a = call("save_zelvora_preferences", {{"mode", "none"}, {"hasGap", false}, {"theme", "white"}, {"minColumnWidth", 280}});
    ASSERT_TRUE(a.ok) << a.text;
    auto actions = desk->actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "eval(window.location.reload())");
    EXPECT_NE(std::find(actions.begin(), actions.end(), "set_size_physical(1920,1080)"), actions.end());

    // From here on eval on this window fails with "gone", so the same save must now report the
    // failed reload instead of succeeding.
    desk->fail("eval", "gone");
    auto failed = call("save_zelvora_preferences", {{"mode", "none"}, {"hasGap", false}, {"theme", "white"}, {"minColumnWidth", 280}});
    EXPECT_EQ(failed.error(), "Failed to reload desktop background window: gone");
}

TEST_F(CommandTest, PreferencesRoundTrip) {
    // All three values differ from the defaults false, white and 280, so a read that fell back to
    // defaults would be noticed.
    ASSERT_TRUE(call("save_zelvora_preferences", {{"mode", "gap"}, {"hasGap", true}, {"theme", "black"}, {"minColumnWidth", 333}}).ok);
    EXPECT_EQ(call("get_zelvora_preferences").text, R"({"hasGap":true,"theme":"black","minColumnWidth":333})");
}
