// The setup hook's tray menu and icon, and what the menu's items do.
#include <gtest/gtest.h>

#include <chrono>

#include "app/configuration.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "app/updates.h"
#include "window/tray_actions.h"
#include "window_fixture.h"

namespace zelvora::test {
namespace {

using namespace std::chrono_literals;

// Starting the desktop background runs on a thread of its own that hands its window work to the
// main thread; runs that work until the window shows.
bool run_until_desktop_background_shows(shell::FakeApp& app) {
    // Gives false if the window has not shown after five seconds. The window is looked up anew on
    // each check because it may not exist until some of the handed-over work has run.
    return app.run_until(
        [&] {
            auto w = app.fake_window("desktop_background");
            return w && w->visible();
        },
        5s);
}

// Runs the setup hook on the fixture's app and keeps what it printed, so that tests can check the
// messages as well as the result.
class TrayTest : public WindowTest {
protected:
    // GoogleTest allows one stderr capture at a time, so a test must not call this while it has a
    // capture of its own open. The result is held until the capture is closed, on failure too.
    Status setup() {
        ::testing::internal::CaptureStderr();
        auto result = app::setup_app(app);
        setup_stderr = ::testing::internal::GetCapturedStderr();
        return result;
    }
    // Each item becomes its id and text, and an entry without an item becomes "-", so one
    // comparison covers ids, texts, order and separators. The tray must exist.
    std::vector<std::string> menu_texts() {
        std::vector<std::string> texts;
        for (const auto& entry : app.tray()->menu) {
            texts.push_back(entry.item ? entry.item->id() + " " + entry.item->text() : "-");
        }
        return texts;
    }
    std::string toggle_text() { return app.menu_item("toggle_desktop_background")->text(); }

    std::string setup_stderr;
};

TEST_F(TrayTest, SetupBuildsTheTrayAndOpensNoWindow) {
    ASSERT_TRUE(setup());
    ASSERT_TRUE(app.tray());
    EXPECT_EQ(app.tray()->id, "zelvora");
    EXPECT_EQ(app.tray()->tooltip, "Zelvora");
    EXPECT_EQ(menu_texts(), (std::vector<std::string>{"open_settings 设置", "open_zelvora 瀑布流",
                                                      "open_carousel 走马灯", "-",
                                                      "toggle_desktop_background 打开桌面背景", "-",
                                                      "quit 退出"}));
    // The window's icon.
    ASSERT_TRUE(app.tray()->icon);
    EXPECT_EQ(app.tray()->icon->width, 32u);
    EXPECT_EQ(app.tray()->icon->height, 32u);
    EXPECT_EQ(app.tray()->icon->rgba, app::build_app_context({}, {}).default_window_icon.rgba);
    EXPECT_TRUE(app.windows().empty());
    EXPECT_TRUE(app.state().get<app::UpdaterInitState>());
}

TEST_F(TrayTest, OnlyTheExactStartupArgumentShowsTheDesktopBackground) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    // The argument counts at either position but has to match whole and in exact case: a leading
    // space, a capital letter or an added =1 leaves the background closed.
    const Case cases[] = {
        {{}, "打开桌面背景"},
        {{"--desktop-background-on-startup"}, "关闭桌面背景"},
        {{"--verbose", "--desktop-background-on-startup"}, "关闭桌面背景"},
        {{"--Desktop-background-on-startup"}, "打开桌面背景"},
        {{"--desktop-background-on-startup=1"}, "打开桌面背景"},
        {{" --desktop-background-on-startup"}, "打开桌面背景"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
        // Setup leaves a tray, a menu and registered state behind, so each case gets an app of its
        // own instead of the fixture's.
        shell::FakeApp fresh;
        fresh.set_app_data_dir(dir_.string());
        fresh.set_args(c.args);
        // Gone before `fresh`: the start-up clean-up it runs ends while the app exists.
        app::Runtime runtime(1);
        app::RuntimeOverride use_runtime(runtime);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(app::setup_app(fresh));
        const bool started = std::string(c.text) == "关闭桌面背景";
        // Where no start is expected the wait is skipped, since it would run its full five
        // seconds; both sides are then false and the text check below decides the case.
        EXPECT_EQ(started && run_until_desktop_background_shows(fresh), started);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fresh.menu_item("toggle_desktop_background")->text(), c.text);
    }
}

// Makes menu items whose text cannot be changed.
class TextRefusingApp : public shell::FakeApp {
public:
    // The item is made as usual and then told to refuse later text changes, so creation succeeds
    // and set_text fails. A failed creation is passed on as it is. The cast relies on FakeApp
    // making FakeMenuItem objects.
    Result<shell::MenuItemPtr> create_menu_item(const std::string& id, const std::string& text) override {
        auto item = FakeApp::create_menu_item(id, text);
        if (item) std::static_pointer_cast<shell::FakeMenuItem>(*item)->fail_set_text("refused");
        return item;
    }
};

using TrayTextTest = WindowTestOf<TextRefusingApp>;

TEST_F(TrayTextTest, AStartupArgumentWhoseTextCannotBeSetIsIgnored) {
    app.set_args({"--desktop-background-on-startup"});
    ::testing::internal::CaptureStderr();
    auto result = app::setup_app(app);
    ASSERT_TRUE(result);
    // The desktop background starts all the same.
    EXPECT_TRUE(run_until_desktop_background_shows(app));
    ::testing::internal::GetCapturedStderr();
    // The refused change leaves the text given at creation, so the menu still offers to open a
    // background that is already showing.
    EXPECT_EQ(app.menu_item("toggle_desktop_background")->text(), "打开桌面背景");
}

TEST_F(TrayTest, MenuOrTrayFailuresEndTheSetup) {
    app.fail_create_menu_item("no menu");
    auto result = setup();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no menu");
    EXPECT_FALSE(app.tray());
    // Setup ended before it registered the updater state, which a successful setup leaves in
    // place.
    EXPECT_FALSE(app.state().get<app::UpdaterInitState>());

    // The menu failure is cleared so that the second run gets past the menu and reaches the
    // creation of the tray.
    app.fail_create_menu_item(std::nullopt);
    app.fail_create_tray("no tray host");
    result = setup();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no tray host");
    EXPECT_FALSE(app.state().get<app::UpdaterInitState>());
}

TEST_F(TrayTest, AnUnopenableDatabaseIsReportedAndTheTrayStillComes) {
    break_database();
    ASSERT_TRUE(setup());
    // The message must come first in the output. The cause is searched for anywhere after it, so
    // the wording in between is left open.
    EXPECT_EQ(setup_stderr.rfind("Failed to refresh asset scope: ", 0), 0u) << setup_stderr;
    EXPECT_NE(setup_stderr.find("no home folder"), std::string::npos);
    EXPECT_TRUE(app.tray());
}

TEST_F(TrayTest, TheAssetScopeIsRefreshedAtStartup) {
    ASSERT_TRUE(setup());
    // The folder allowed is the application-data folder that the fixture gave the app.
    EXPECT_TRUE(app.fake_asset_scope().is_allowed(dir_.string()));
}

TEST_F(TrayTest, MenuItems) {
    ASSERT_TRUE(setup());
    app.select_tray_item("open_zelvora");
    ASSERT_TRUE(app.fake_window("zelvora"));
    // Selecting the item again must reuse the open window, so the count of created windows stays
    // at one. The settings and carousel windows then bring it to three.
    app.select_tray_item("open_zelvora");
    EXPECT_EQ(app.created_configs().size(), 1u);
    app.select_tray_item("open_settings");
    app.select_tray_item("open_carousel");
    EXPECT_TRUE(app.fake_window("settings"));
    EXPECT_TRUE(app.fake_window("carousel"));
    EXPECT_EQ(app.created_configs().size(), 3u);

    // An unknown id is ignored, and ids match in exact case: Quit does not exit, quit does.
    app.select_tray_item("no_such_item");
    app.select_tray_item("Quit");
    EXPECT_FALSE(app.exit_code());
    app.select_tray_item("quit");
    EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(TrayTest, AWindowThatCannotOpenShowsNothing) {
    ASSERT_TRUE(setup());
    // Broken only after setup has succeeded, so that opening the carousel is what meets the
    // failure.
    break_database();
    ::testing::internal::CaptureStderr();
    app.select_tray_item("open_carousel");
    // The start-up clean-up runs on the blocking pool and may report the broken database while
    // the output is captured; the tray item itself prints nothing.
    std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string cleanup = "Failed to clean unconfigured resources: ";
    // Cuts out each clean-up message from its prefix through its newline. With the prefix at 0 and
    // the newline at 50, the length is 50 + 1 - 0 = 51 characters. The search starts over after
    // each cut, so repeated messages go too.
    for (size_t at; (at = printed.find(cleanup)) != std::string::npos;)
        printed.erase(at, printed.find('\n', at) + 1 - at);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(app.fake_window("carousel"));
}

TEST_F(TrayTest, TheToggleFollowsTheDesktopBackgroundWindow) {
    ASSERT_TRUE(setup());
    // No window yet: starting it switches the text at once, before the window shows.
    app.select_tray_item("toggle_desktop_background");
    EXPECT_EQ(toggle_text(), "关闭桌面背景");
    // The window is made by work run in here; without this step the lookup below would find
    // nothing to toggle.
    ASSERT_TRUE(run_until_desktop_background_shows(app));

    auto background = app.fake_window("desktop_background");
    app.select_tray_item("toggle_desktop_background");
    // Hiding takes effect within the selection itself, with no main-thread work to run first,
    // unlike starting.
    EXPECT_FALSE(background->visible());
    EXPECT_EQ(toggle_text(), "打开桌面背景");

    // Hidden: started again, the same window.
    app.select_tray_item("toggle_desktop_background");
    EXPECT_EQ(toggle_text(), "关闭桌面背景");
    ASSERT_TRUE(run_until_desktop_background_shows(app));
    EXPECT_EQ(app.fake_window("desktop_background"), background);

    // A visibility that cannot be read counts as shown.
    background->set_visible(true);
    background->fail("is_visible", "no state");
    app.select_tray_item("toggle_desktop_background");
    // visible() reads the fake's own record, so it still answers while is_visible is set to fail.
    EXPECT_FALSE(background->visible());
    EXPECT_EQ(toggle_text(), "打开桌面背景");
}

TEST_F(TrayTest, AToggleThatCannotHideKeepsItsText) {
    ASSERT_TRUE(setup());
    // Adding the window and setting the text by hand gives the started state directly, without the
    // background thread.
    auto background = app.add_window("desktop_background");
    app.menu_item("toggle_desktop_background")->set_text("关闭桌面背景");
    background->fail("hide", "busy");
    ::testing::internal::CaptureStderr();
    app.select_tray_item("toggle_desktop_background");
    // Each layer puts its prefix before the error it received: the tray item, then the closing of
    // the background, then the window's own "busy". The text changes only once the hide has
    // worked, so it goes on offering to close.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to toggle desktop background: Failed to close desktop background: busy\n");
    EXPECT_EQ(toggle_text(), "关闭桌面背景");
}

// Without a tray host the tray menu is no way in: the settings window opens at start instead.
class TrayWithoutHostTest : public WindowTestOf<TrayHostApp> {};

TEST_F(TrayWithoutHostTest, WithoutAHostTheSettingsWindowOpensAtStart) {
    // Set before setup runs, because setup is where the host is looked for.
    app.host = false;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app::setup_app(app));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No tray host is running, so the tray icon cannot be seen: opening the settings window\n"),
              std::string::npos)
        << err;
    ASSERT_TRUE(app.tray()) << "the tray icon is still made, for a host that comes later";
    auto settings = app.fake_window("settings");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->visible());
    EXPECT_EQ(app.windows().size(), 1u);
}

TEST_F(TrayWithoutHostTest, WithAHostNoWindowOpens) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app::setup_app(app));
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("No tray host"), std::string::npos);
    EXPECT_TRUE(app.windows().empty());
    // Setup asks about the host exactly once; here the answer is the fake's default, present.
    EXPECT_EQ(app.host_queries, 1);
}

}  // namespace
}  // namespace zelvora::test
