// The application object before it runs: exit begins the shutdown that refuses posted work, also
// when it is asked from another thread; nothing that needs the running loop is possible yet.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gtk/gtk_app.h"

using namespace zelvora::shell;
using namespace zelvora::gtk;

namespace {
// Turns the default main context for the whole time given, without stopping early. Each turn is
// non-blocking, so an idle context cannot hold the test past its end time.
void spin(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

TEST(GtkAppBeforeRun, ExitRefusesFurtherWork) {
    GtkApp app("zelvora", {"--desktop-background-on-startup"});
    EXPECT_EQ(app.args(), std::vector<std::string>{"--desktop-background-on-startup"});
    // The application is not running yet, but the thread that built it already counts as the main
    // one.
    EXPECT_TRUE(app.on_main_thread());
    bool ran = false;
    ASSERT_TRUE(app.post_to_main([&ran] { ran = true; }));
    spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(ran);
    // Called on the main thread, exit takes effect at once: the next post is refused without
    // another turn of the loop.
    app.exit(3);
    auto refused = app.post_to_main([] {});
    EXPECT_FALSE(refused);
}

TEST(GtkAppBeforeRun, ExitFromAnotherThreadGoesThroughTheLoop) {
    GtkApp app("zelvora", {});
    // The join guarantees only that the call to exit has returned. Its effect waits in the main
    // context, so posting still succeeds until spin turns the loop.
    std::thread([&app] { app.exit(5); }).join();
    EXPECT_TRUE(app.post_to_main([] {})) << "not yet: the exit waits for the main thread";
    spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(app.post_to_main([] {}));
}

TEST(GtkAppBeforeRun, WindowsAndMenuItemsNeedTheirThread) {
    GtkApp app("zelvora", {});
    WindowConfig config;
    config.label = "zelvora";
    EXPECT_FALSE(app.create_window(config)) << "no web context before the application runs";
    std::string error;
    // The error text is written in the other thread and read after the join, so the two accesses
    // cannot overlap.
    std::thread([&] {
        auto item = app.create_menu_item("quit", "退出");
        if (!item) error = item.error();
    }).join();
    EXPECT_FALSE(error.empty());
    // The failed create_window must leave nothing registered under its label.
    EXPECT_EQ(app.get_window("zelvora"), nullptr);
}
