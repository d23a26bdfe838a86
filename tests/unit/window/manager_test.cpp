// Opening and bringing forward the standard windows.
#include <gtest/gtest.h>

#include "storage/settings.h"
#include "window/manager.h"
#include "window_fixture.h"

namespace zelvora::test {
namespace {

using window::open_or_focus_window;
using window::open_window_from_settings;

// Adds a locked read of the keep-awake flag to the shared window fixture, for the test that
// follows it from window to window.
class ManagerTest : public WindowTest {
protected:
    bool awake() {
        std::lock_guard lock(keep_awake->mutex);
        return keep_awake->active;
    }
};

TEST_F(ManagerTest, BuildsEachWindowFromTheTable) {
    struct Case {
        const char* label;
        const char* title;
        double width, height;
        const char* url;
        shell::Rgba color;
        std::optional<shell::Theme> theme;
        size_t handlers;
    };
    // Nothing is stored yet, so both themed windows fall back to white. The settings window
    // carries no theme in its address and leaves the theme unset. The carousel has one handler
    // more than the others.
    const Case cases[] = {
        {"zelvora", "Zelvora", 1240, 860, "index.html?view=zelvora&theme=white", {255, 255, 255, 255},
         shell::Theme::Light, 2},
        {"carousel", "Carousel", 1240, 860, "index.html?view=carousel&theme=white", {255, 255, 255, 255},
         shell::Theme::Light, 3},
        {"settings", "Zelvora Settings", 760, 620, "index.html?view=settings", {246, 246, 244, 255},
         std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto opened = open_or_focus_window(app, c.label);
        ASSERT_TRUE(opened) << opened.error();
        auto w = app.fake_window(c.label);
        ASSERT_TRUE(w);
        const auto& config = w->config();
        EXPECT_EQ(config.title, c.title);
        EXPECT_EQ(config.width, c.width);
        EXPECT_EQ(config.height, c.height);
        EXPECT_EQ(config.min_width, 520);
        EXPECT_EQ(config.min_height, 420);
        EXPECT_EQ(config.url, c.url);
        EXPECT_TRUE(config.resizable);
        EXPECT_TRUE(config.maximizable);
        EXPECT_TRUE(config.center);
        EXPECT_TRUE(config.visible);
        EXPECT_TRUE(config.show_when_drawn) << "on screen only once its page has drawn";
        EXPECT_TRUE(config.decorations);
        EXPECT_EQ(config.background_color, c.color);
        EXPECT_EQ(config.theme, c.theme);
        // The count guards the wiring: a handler that is no longer attached at build time would
        // otherwise go unnoticed here.
        EXPECT_EQ(w->handler_count(), c.handlers);
        EXPECT_TRUE(w->visible());
        EXPECT_TRUE(w->focused());
    }
    EXPECT_EQ(app.created_configs().size(), 3u);
}

// Only the exact text "black" selects the dark theme. A different case or an empty value falls
// back to white instead of failing.
TEST_F(ManagerTest, TheStoredThemeIsExactlyBlackOrWhite) {
    struct Case {
        const char* stored;
        const char* url_theme;
        shell::Rgba color;
        shell::Theme theme;
    };
    const Case cases[] = {
        {"black", "black", {26, 27, 30, 255}, shell::Theme::Dark},
        {"Black", "white", {255, 255, 255, 255}, shell::Theme::Light},
        {"", "white", {255, 255, 255, 255}, shell::Theme::Light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store(storage::kZelvoraThemeKey, c.stored);
        // Without this the next open would find the existing window and bring it forward, and the
        // address would keep the theme of the previous case.
        app.forget_window("zelvora");
        ASSERT_TRUE(open_or_focus_window(app, "zelvora"));
        auto w = app.fake_window("zelvora");
        EXPECT_EQ(w->config().url, std::string("index.html?view=zelvora&theme=") + c.url_theme);
        EXPECT_EQ(w->background_color(), c.color);
        // The window and its web view have separate background colours, and both must match the
        // theme.
        EXPECT_EQ(w->webview_background_color(), c.color);
        EXPECT_EQ(w->theme(), c.theme);
    }
}

TEST_F(ManagerTest, RefusedLabelsOpenNothing) {
    struct Case {
        const char* label;
        const char* answer;
    };
    // Labels are compared as they stand, so a capital letter or a trailing space makes them
    // unknown, and the answer repeats the label unchanged. The desktop background is a real window
    // but is refused with a message of its own.
    const Case cases[] = {
        {"desktop_background", "Desktop background can only be controlled from the tray"},
        {"Settings", "Unknown window label: Settings"},
        {"zelvora ", "Unknown window label: zelvora "},
        {"", "Unknown window label: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = open_or_focus_window(app, c.label);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.answer);
    }
    EXPECT_TRUE(app.created_configs().empty());

    // Also while the desktop background is shown.
    auto background = app.add_window("desktop_background");
    // Forgets the calls made so far, so the empty list below proves that the refusal never touched
    // the existing window.
    background->clear_calls();
    auto result = open_or_focus_window(app, "desktop_background");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Desktop background can only be controlled from the tray");
    EXPECT_TRUE(background->calls().empty());
}

// A second open reuses the window instead of building another. The reload is sent before the
// window is shown, and the window is then brought out of both the hidden and the minimized state
// and given the focus.
TEST_F(ManagerTest, OpeningSettingsAgainReloadsItsPage) {
    ASSERT_TRUE(open_or_focus_window(app, "settings"));
    auto w = app.fake_window("settings");
    w->set_visible(false);
    w->set_minimized(true);
    w->clear_calls();
    ASSERT_TRUE(open_or_focus_window(app, "settings"));
    EXPECT_EQ(app.created_configs().size(), 1u);
    EXPECT_EQ(w->actions(), (std::vector<std::string>{"eval(window.location.reload())", "show()",
                                                      "unminimize()", "set_focus()"}));
    EXPECT_TRUE(w->visible());
    EXPECT_FALSE(w->minimized());
}

TEST_F(ManagerTest, OpeningTheGridAgainReappliesTheThemeWithoutReloading) {
    ASSERT_TRUE(open_or_focus_window(app, "zelvora"));
    auto w = app.fake_window("zelvora");
    // Changes the stored theme behind the open window's back; the next open has to read it again.
    store(storage::kZelvoraThemeKey, "black");
    w->clear_calls();
    ASSERT_TRUE(open_or_focus_window(app, "zelvora"));
    EXPECT_EQ(app.created_configs().size(), 1u);
    EXPECT_EQ(w->actions(),
              (std::vector<std::string>{"set_background_color(26,27,30,255)",
                                        "set_webview_background_color(26,27,30,255)", "set_theme(dark)",
                                        "show()", "unminimize()", "set_focus()"}));
    EXPECT_TRUE(w->scripts().empty());
    // The configuration still names the white theme because it dates from the build; the new theme
    // reaches the window only through the setters above.
    EXPECT_EQ(w->config().url, "index.html?view=zelvora&theme=white");
}

// The stored theme is needed for the address and the colours, so it is read before anything is
// built. A failure there leaves no half-made window behind.
TEST_F(ManagerTest, AStorageFailureBuildsNoWindow) {
    break_database();
    auto result = open_or_focus_window(app, "carousel");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("no home folder"), std::string::npos) << result.error();
    EXPECT_TRUE(app.created_configs().empty());
    // The settings window reads nothing and opens.
    EXPECT_TRUE(open_or_focus_window(app, "settings"));
}

TEST_F(ManagerTest, ABuildFailureIsReported) {
    app.fail_create_window("no display");
    auto result = open_or_focus_window(app, "settings");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to build window: no display");
}

TEST_F(ManagerTest, ThemeFailures) {
    struct Case {
        const char* failing;
        const char* answer;
    };
    // The first two steps share one message, so the text alone does not tell whether the window or
    // its web view refused the colour.
    const Case cases[] = {
        {"set_background_color", "Failed to set zelvora background color: boom"},
        {"set_webview_background_color", "Failed to set zelvora background color: boom"},
        {"set_theme", "Failed to set zelvora theme: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        auto w = app.add_window("zelvora");
        w->fail_once(c.failing, "boom");
        // Called directly with the theme, so these cases depend on neither the storage nor the
        // step that brings the window forward.
        auto result = window::apply_window_theme(*w, "black");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.answer);
        app.forget_window("zelvora");
    }
}

// Builds windows whose theme cannot be set.
class ThemeRefusingApp : public shell::FakeApp {
public:
    // Lets the real fake build the window and then arms a lasting set_theme failure on it before
    // handing it over. The build thus succeeds and only the theming that follows can fail. A
    // failed build is passed on unchanged.
    Result<shell::WindowPtr> create_window(const shell::WindowConfig& config) override {
        auto built = FakeApp::create_window(config);
        if (built) std::static_pointer_cast<shell::FakeWindow>(*built)->fail("set_theme", "no theme");
        return built;
    }
};

using ThemeFailureTest = WindowTestOf<ThemeRefusingApp>;

// A window built but not themed keeps its handlers, so its close button still follows the close
// behaviour instead of destroying the window.
TEST_F(ThemeFailureTest, AWindowWhoseThemingFailsKeepsItsHandlers) {
    // With this setting a close request is turned down and leaves the window hidden but alive,
    // which the last three checks use as proof that the handlers work.
    store(storage::kCloseBehaviorKey, "tray");
    auto result = window::open_or_focus_window(app, "carousel");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to set zelvora theme: no theme");
    auto w = app.fake_window("carousel");
    ASSERT_TRUE(w);
    // All three are present despite the error, so they must be attached before the theme is
    // applied.
    EXPECT_EQ(w->handler_count(), 3u);
    EXPECT_FALSE(w->request_close());
    EXPECT_FALSE(w->destroyed());
    EXPECT_FALSE(w->visible());
}

// Each of the three steps reports under its own prefix, and the failure becomes the result of the
// whole open even though the window exists.
TEST_F(ManagerTest, BringToFrontFailures) {
    struct Case {
        const char* failing;
        const char* answer;
    };
    const Case cases[] = {
        {"show", "Failed to show window: boom"},
        {"unminimize", "Failed to restore window: boom"},
        {"set_focus", "Failed to focus window: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        auto w = app.add_window("settings");
        w->fail_once(c.failing, "boom");
        auto result = open_or_focus_window(app, "settings");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.answer);
        // Removes the window so that the next case starts with a fresh one under the same label.
        app.forget_window("settings");
    }
}

// Bringing a window forward sets keep-awake again from that window: on for a fullscreen carousel,
// off for any other case shown here. The first open makes no request, as the new carousel is not
// fullscreen and the flag is already off.
TEST_F(ManagerTest, KeepAwakeFollowsTheWindowBroughtForward) {
    ASSERT_TRUE(open_or_focus_window(app, "carousel"));
    auto carousel = app.fake_window("carousel");
    carousel->set_fullscreen_state(true);
    ASSERT_TRUE(open_or_focus_window(app, "carousel"));
    EXPECT_TRUE(awake());

    ASSERT_TRUE(open_or_focus_window(app, "zelvora"));
    EXPECT_FALSE(awake());
    // The carousel stayed fullscreen behind the other window, so coming forward is enough to
    // switch keep-awake on again.
    ASSERT_TRUE(open_or_focus_window(app, "carousel"));
    EXPECT_TRUE(awake());

    // A failed fullscreen query counts as not fullscreen.
    carousel->fail("is_fullscreen", "no state");
    ASSERT_TRUE(open_or_focus_window(app, "carousel"));
    EXPECT_FALSE(awake());
    // The four entries match the four changes above, in order.
    EXPECT_EQ(service.requests, (std::vector<bool>{true, false, true, false}));
}

// The settings window is hidden, not destroyed, so it can be shown again later. Having none is no
// error.
TEST_F(ManagerTest, OpeningFromSettingsHidesTheSettingsWindow) {
    ASSERT_TRUE(open_or_focus_window(app, "settings"));
    auto settings = app.fake_window("settings");
    ASSERT_TRUE(open_window_from_settings(app, "zelvora"));
    EXPECT_FALSE(settings->visible());
    EXPECT_TRUE(app.fake_window("zelvora")->visible());

    // Without a settings window only the target opens.
    app.forget_window("settings");
    EXPECT_TRUE(open_window_from_settings(app, "carousel"));
    EXPECT_TRUE(app.fake_window("carousel"));
}

TEST_F(ManagerTest, AFailedOpenFromSettingsBringsTheSettingsWindowBack) {
    ASSERT_TRUE(open_or_focus_window(app, "settings"));
    auto settings = app.fake_window("settings");
    // Minimized beforehand, so the checks below show that the recovery does more than make the
    // window visible.
    settings->set_minimized(true);
    break_database();
    auto result = open_window_from_settings(app, "zelvora");
    ASSERT_FALSE(result);
    // The caller gets the error of the failed open, even though bringing the settings window back
    // has succeeded.
    EXPECT_NE(result.error().find("no home folder"), std::string::npos);
    EXPECT_TRUE(settings->visible());
    EXPECT_FALSE(settings->minimized());
    EXPECT_TRUE(settings->focused());
    EXPECT_FALSE(app.fake_window("zelvora"));
}

// Hiding comes before opening. If it fails, the call ends there with its own message and the
// target is never built.
TEST_F(ManagerTest, ASettingsWindowThatCannotHideKeepsTheTargetClosed) {
    ASSERT_TRUE(open_or_focus_window(app, "settings"));
    app.fake_window("settings")->fail("hide", "busy");
    auto result = open_window_from_settings(app, "carousel");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to hide settings window: busy");
    EXPECT_FALSE(app.fake_window("carousel"));
}

}  // namespace
}  // namespace zelvora::test
