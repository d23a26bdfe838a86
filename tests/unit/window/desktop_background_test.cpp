/*
 * Checks the desktop background window: the box computed around a set of monitors, the path that
 * builds, lays out, shows and attaches the window, and the wording of its errors. The tests of
 * that path call show_desktop_background on a worker thread while the test thread keeps the app
 * running through run_until and feeds the fake window its monitors once it exists. Each result is
 * read only after the worker has been joined.
 */
#include "support/command_test.h"
#include "platform/wallpaper_host.h"
#include "window/desktop_background.h"

using namespace zelvora;
using test::CommandTest;

TEST(DesktopBounds, UnionOfMonitors) {
    using window::DesktopBounds;
    auto m = [](int32_t x, int32_t y, uint32_t w, uint32_t h) { return shell::Monitor{"m", {x, y}, {w, h}, 1.0}; };
    // The second case spans from x = -1280 to x = 1920, so the width is 3200, and the taller
    // monitor gives the height 1080. A monitor of size zero still yields a 1 by 1 box, and a width
    // beyond the int32_t range is cut to 2147483647.
    struct Case { std::vector<shell::Monitor> monitors; DesktopBounds bounds; } cases[] = {
        {{m(0, 0, 1920, 1080)}, {0, 0, 1920, 1080}},
        {{m(0, 0, 1920, 1080), m(-1280, 0, 1280, 1024)}, {-1280, 0, 3200, 1080}},
        {{m(5, 5, 0, 0)}, {5, 5, 1, 1}},
        {{m(0, 0, 4294967295u, 10)}, {0, 0, 2147483647u, 10}},
    };
    for (auto& c : cases) {
        auto b = window::desktop_monitor_bounds(c.monitors);
        ASSERT_TRUE(b);
        EXPECT_EQ(*b, c.bounds);
    }
    EXPECT_EQ(window::desktop_monitor_bounds(std::vector<shell::Monitor>{}).error(),
              "No monitor available for desktop background");
}

namespace {

class CountingHost : public platform::WallpaperHost {
public:
    // Accepts every attach and keeps the handles in call order, so a second attach would show up
    // as an extra entry.
    Status attach(uint64_t handle, platform::HostBounds bounds) override {
        attached.push_back(handle);
        last = bounds;
        return {};
    }
    std::vector<uint64_t> attached;
    platform::HostBounds last;
};

}  // namespace

TEST_F(CommandTest, ShowBuildsLaysOutAndAttaches) {
    CountingHost host;
    app.platform().wallpaper = &host;
    store("zelvora_theme", "black");
    Status result;
    bool done = false;
    std::thread worker([&] {
        result = window::show_desktop_background(app);
        done = true;
    });
    // The window is built by the shell, so monitors are set as soon as it exists.
    ASSERT_TRUE(app.run_until([&] {
        if (auto w = app.fake_window("desktop_background")) {
            w->set_monitors({{"a", {0, 0}, {1920, 1080}, 1.0}});
            // This handle has to come out again in host.attached, which ties the attach to this
            // window.
            w->set_native_handle(42);
        }
        return done;
    }, std::chrono::seconds(10)));
    worker.join();
    ASSERT_TRUE(result) << result.error();
    auto configs = app.created_configs();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].url, "index.html?view=desktop&theme=black");
    EXPECT_EQ(configs[0].title, "Desktop Background");
    EXPECT_FALSE(configs[0].visible);
    EXPECT_FALSE(configs[0].focusable);
    auto w = app.fake_window("desktop_background");
    // The command ran on the worker, so an empty list means its window calls were passed on to the
    // main thread.
    EXPECT_TRUE(w->off_main_thread_calls().empty());
    auto actions = w->actions();
    auto at = [&](const std::string& a) { return std::find(actions.begin(), actions.end(), a) - actions.begin(); };
    EXPECT_LT(at("set_theme(dark)"), at("set_decorations(false)"));
    EXPECT_LT(at("set_position_physical(0,0)"), at("set_size_physical(1920,1080)"));
    // The window is created hidden and shown only after it has its final place and size.
    EXPECT_LT(at("set_size_physical(1920,1080)"), at("show()"));
    EXPECT_EQ(host.attached, std::vector<uint64_t>{42});
    EXPECT_EQ(host.last.width, 1920u);
}

TEST_F(CommandTest, ShowFailsWithoutMonitors) {
    Status result;
    bool done = false;
    std::thread worker([&] {
        result = window::show_desktop_background(app);
        done = true;
    });
    ASSERT_TRUE(app.run_until([&] {
        if (auto w = app.fake_window("desktop_background")) w->set_monitors({});
        return done;
    }, std::chrono::seconds(10)));
    worker.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No monitor available for desktop background");
    auto actions = app.fake_window("desktop_background")->actions();
    EXPECT_EQ(std::find(actions.begin(), actions.end(), "show()"), actions.end());  // stays hidden
}

TEST_F(CommandTest, ShowErrorNamesItsStep) {
    // The prefix is added even when the message already starts with it.
    EXPECT_EQ(window::show_desktop_background_error("Failed to show desktop background: x"),
              "Failed to show desktop background: Failed to show desktop background: x");
}
