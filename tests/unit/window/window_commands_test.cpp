// The window commands through the command table, as the page invokes them.
#include <gtest/gtest.h>

#include <chrono>

#include "support/page_route.h"
#include "window_fixture.h"

namespace zelvora::test {
namespace {

using namespace std::chrono_literals;

// Sends calls with JSON arguments through the command table, so that argument checking is tested
// along with the window work behind it.
class WindowCommandsTest : public WindowTest {
protected:

    // Dispatches the call and runs main-thread jobs until it is answered.
    std::shared_ptr<shell::CallOutcome> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                                             shell::WindowPtr window = nullptr) {
        auto fake = shell::make_call(name, std::move(args), std::move(window));
        EXPECT_TRUE(test::deliver_to_commands(app, fake.invoke));
        // Gives up the test's own hold on the responder, so the test does not keep it alive once
        // the command has let go of it.
        fake.invoke.responder.reset();
        auto outcome = fake.outcome;
        // Commands may leave their window work to main-thread jobs, which run in here; waiting
        // without running them would leave such a call unanswered. The outcome is shared, so it
        // outlives the local call object.
        EXPECT_TRUE(app.run_until([&] { return outcome->answered(); }, 5s));
        return outcome;
    }
};

TEST_F(WindowCommandsTest, OpenAppWindowAnswers) {
    struct Case {
        nlohmann::json args;
        std::optional<std::string> error;  // nothing: answered null
    };
    // The order matters: the two refused labels must create no window, and the repeated settings
    // case opens and then reloads the same one. The counts after the loop depend on both. Labels
    // match in exact case, so Settings is unknown.
    const Case cases[] = {
        {{{"label", "desktop_background"}}, "Desktop background can only be controlled from the tray"},
        {{{"label", "Settings"}}, "Unknown window label: Settings"},
        {{{"label", "settings"}}, std::nullopt},
        {{{"label", "settings"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto outcome = call("open_app_window", c.args);
        if (c.error) {
            EXPECT_EQ(outcome->error(), c.error);
        } else {
            EXPECT_TRUE(outcome->ok);
            EXPECT_EQ(outcome->text, "null");
        }
    }
    // One settings window, reloaded by the second open.
    EXPECT_EQ(app.created_configs().size(), 1u);
    EXPECT_EQ(app.fake_window("settings")->scripts(), (std::vector<std::string>{"window.location.reload()"}));
}

TEST_F(WindowCommandsTest, ABadLabelArgumentPostsNoJob) {
    // A missing label and one of the wrong type are both refused while the arguments are read,
    // before the command hands work to the main thread. The count after the loop confirms that
    // nothing was posted.
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"label", 3}}}) {
        SCOPED_TRACE(args.dump());
        auto outcome = call("open_app_window", args);
        ASSERT_TRUE(outcome->error());
        EXPECT_EQ(outcome->error()->rfind("invalid args `label` for command `open_app_window`: ", 0), 0u)
            << *outcome->error();
    }
    EXPECT_EQ(app.posted_count(), 0u);
}

TEST_F(WindowCommandsTest, OpeningFromSettings) {
    ASSERT_TRUE(call("open_app_window", {{"label", "settings"}})->ok);
    auto settings = app.fake_window("settings");

    auto outcome = call("open_zelvora_from_settings");
    EXPECT_EQ(outcome->text, "null");
    EXPECT_FALSE(settings->visible());
    EXPECT_TRUE(app.fake_window("zelvora")->visible());

    // Settings is already hidden from the first call, yet the command asks for the hide again.
    // That step comes before the opening, so when it fails the carousel is not created.
    settings->fail("hide", "busy");
    outcome = call("open_carousel_from_settings");
    EXPECT_EQ(outcome->error(), "Failed to hide settings window: busy");
    EXPECT_FALSE(app.fake_window("carousel"));
}

TEST_F(WindowCommandsTest, DuringShutdownTheCommandsAnswerAtOnce) {
    app.begin_shutdown();
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* action;
    };
    const Case cases[] = {
        {"open_app_window", {{"label", "zelvora"}}, "open window"},
        {"open_zelvora_from_settings", nlohmann::json::object(), "open zelvora from settings"},
        {"open_carousel_from_settings", nlohmann::json::object(), "open carousel from settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call is made by hand because call() would run main-thread jobs. Here the test only
        // waits on the outcome, which shows that the answer comes without the main loop.
        auto fake = shell::make_call(c.name, c.args);
        ASSERT_TRUE(test::deliver_to_commands(app, fake.invoke));
        fake.invoke.responder.reset();
        ASSERT_TRUE(fake.outcome->wait(5s));
        ASSERT_TRUE(fake.outcome->error());
        // Only the prefix with the command's own action is compared; the reason after it is left
        // open.
        EXPECT_EQ(fake.outcome->error()->rfind(std::string("Failed to schedule ") + c.action + ": ", 0), 0u)
            << *fake.outcome->error();
    }
}

TEST_F(WindowCommandsTest, SetCurrentWindowFullscreenActsOnTheCallingWindow) {
    auto carousel = app.add_window("carousel");
    // The command takes no label: the window it changes is the one passed as the caller.
    auto outcome = call("set_current_window_fullscreen", {{"fullscreen", true}}, carousel);
    EXPECT_EQ(outcome->text, "null");
    EXPECT_TRUE(carousel->fullscreen());
    // Going fullscreen asks once for the display to be kept awake, and leaving it below adds one
    // request to stop.
    EXPECT_EQ(service.requests, (std::vector<bool>{true}));

    outcome = call("set_current_window_fullscreen", {{"fullscreen", false}}, carousel);
    EXPECT_EQ(outcome->text, "null");
    EXPECT_FALSE(carousel->fullscreen());
    // Leaving fullscreen must also bring the size back to 1240 by 860, not merely clear the flag.
    EXPECT_EQ(carousel->inner_size().value(), (shell::PhysicalSize{1240, 860}));
    EXPECT_EQ(service.requests, (std::vector<bool>{true, false}));

    // A string is not converted to a boolean; it is refused while the arguments are read.
    outcome = call("set_current_window_fullscreen", {{"fullscreen", "no"}}, carousel);
    ASSERT_TRUE(outcome->error());
    EXPECT_EQ(outcome->error()->rfind("invalid args `fullscreen` for command `set_current_window_fullscreen`: ", 0), 0u);
}

}  // namespace
}  // namespace zelvora::test
