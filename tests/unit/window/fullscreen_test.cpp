// Keep-awake, the fullscreen command with its return to a fixed size, and maximise-as-fullscreen.
#include <gtest/gtest.h>

#include <chrono>

#include "window/fullscreen.h"
#include "window_fixture.h"

namespace zelvora::test {
namespace {

using shell::WindowEventKind;
using window::handle_carousel_window_event;
using window::handle_window_resized;
using window::set_current_window_fullscreen;
using window::set_keep_awake;

class FullscreenTest : public WindowTest {
protected:
    // Runs the fullscreen command with the fixture's shared restore and keep-awake state, so what
    // a command leaves behind is what the next resized() call sees.
    Status command(shell::FakeWindow& w, bool fullscreen) {
        return set_current_window_fullscreen(app, w, fullscreen, *restore, *keep_awake);
    }
    // Delivers one resize event under the window's own label, which is the key the restore state
    // uses to recognise a window that is being restored.
    void resized(shell::FakeWindow& w) {
        handle_window_resized(app, w, w.label(), *restore, *keep_awake,
                              shell::WindowEvent{WindowEventKind::Resized, {}});
    }
    // Reads the flag under its mutex, as the state may be shared between threads.
    bool awake() {
        std::lock_guard lock(keep_awake->mutex);
        return keep_awake->active;
    }
};

// The flag starts out false, so the first call asks for no change and never reaches the service.
// The second true is a duplicate and is dropped too, which leaves one request for each real
// change.
TEST_F(FullscreenTest, KeepAwakeCallsTheServiceOnlyForAChange) {
    set_keep_awake(app, *keep_awake, false);
    EXPECT_TRUE(service.requests.empty());
    set_keep_awake(app, *keep_awake, true);
    set_keep_awake(app, *keep_awake, true);
    EXPECT_EQ(service.requests, (std::vector<bool>{true}));
    EXPECT_TRUE(awake());
    set_keep_awake(app, *keep_awake, false);
    EXPECT_EQ(service.requests, (std::vector<bool>{true, false}));
    EXPECT_FALSE(awake());
}

TEST_F(FullscreenTest, RefusedKeepAwakeLeavesTheFlagAndIsTriedAgain) {
    // The fake service records a request even when it refuses it, so the refused true and the
    // later accepted true both appear in the list below.
    service.failure = "no screensaver service";
    ::testing::internal::CaptureStderr();
    set_keep_awake(app, *keep_awake, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to update keep-awake state: Failed to update execution state: no screensaver service\n");
    EXPECT_FALSE(awake());
    service.failure.reset();
    // The same value is sent again because the flag moves only once the service has accepted;
    // after a refusal the request still counts as a change.
    set_keep_awake(app, *keep_awake, true);
    EXPECT_EQ(service.requests, (std::vector<bool>{true, true}));
    EXPECT_TRUE(awake());

    // Without a service every change fails the same way.
    app.platform().keep_awake = nullptr;
    ::testing::internal::CaptureStderr();
    // The flag is true at this point, so false is a real change. It fails for want of a service,
    // and the flag keeps its old value.
    set_keep_awake(app, *keep_awake, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to update keep-awake state: Failed to update execution state: no keep-awake service\n");
    EXPECT_TRUE(awake());
}

// A session without a screensaver service refuses every change of fullscreen: the refusal is
// said once per cause, and again once a request has gone through in between.
TEST_F(FullscreenTest, ARepeatedRefusalIsPrintedOncePerCause) {
    const std::string line = "Failed to update keep-awake state: Failed to update execution state: ";
    service.failure = "no screensaver service";
    ::testing::internal::CaptureStderr();
    // Each round sends true, which is refused, while the false that follows matches the unchanged
    // flag and stops early. Three rounds therefore make three requests but print a single line.
    for (int i = 0; i < 3; ++i) {
        set_keep_awake(app, *keep_awake, true);
        set_keep_awake(app, *keep_awake, false);  // the flag never changed: nothing to do
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "no screensaver service\n");
    EXPECT_EQ(service.requests.size(), 3u) << "each request is still tried";

    // A different error text counts as a new cause and is printed again, once for the two calls.
    service.failure = "the session bus went away";
    ::testing::internal::CaptureStderr();
    set_keep_awake(app, *keep_awake, true);
    set_keep_awake(app, *keep_awake, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "the session bus went away\n");

    // An accepted request clears the remembered cause. That is why the text already printed above
    // appears once more when the next change is refused.
    service.failure.reset();
    set_keep_awake(app, *keep_awake, true);
    EXPECT_TRUE(awake());
    service.failure = "the session bus went away";
    ::testing::internal::CaptureStderr();
    set_keep_awake(app, *keep_awake, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "the session bus went away\n");
    EXPECT_TRUE(awake());
}

// Entering fullscreen sets keep-awake from the label: on for the carousel, off for the other
// windows even if it was on before. The window gets one call, and its label is not marked as
// restoring, since that mark belongs to leaving.
TEST_F(FullscreenTest, EnteringSwitchesKeepAwakeOnForTheCarouselOnly) {
    struct Case {
        const char* label;
        bool was_awake;
        bool awake_after;
    };
    const Case cases[] = {
        {"carousel", false, true},
        {"zelvora", true, false},
        {"settings", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto w = app.add_window(c.label);
        // Puts the flag into the state the case starts from, since the previous case leaves its
        // own result behind.
        set_keep_awake(app, *keep_awake, c.was_awake);
        w->clear_calls();
        ASSERT_TRUE(command(*w, true));
        EXPECT_EQ(w->actions(), (std::vector<std::string>{"set_fullscreen(true)"}));
        EXPECT_EQ(awake(), c.awake_after);
        EXPECT_FALSE(restoring(c.label));
    }
}

TEST_F(FullscreenTest, LeavingRestoresTheFixedSizeInTheMiddle) {
    auto w = app.add_window("carousel");
    ASSERT_TRUE(command(*w, true));
    ASSERT_TRUE(awake());
    w->set_maximized(true);
    w->clear_calls();

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(command(*w, false));
    // The command blocks for at least kRestorePause before it returns, so it must not be expected
    // to answer at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, window::kRestorePause);
    // The order matters: the window leaves fullscreen and the maximized state before it is given a
    // size, and it is centred last because the middle depends on the final size.
    EXPECT_EQ(w->actions(), (std::vector<std::string>{"set_fullscreen(false)", "set_decorations(true)",
                                                      "unmaximize()", "set_size_logical(1240,860)",
                                                      "center()"}));
    EXPECT_FALSE(awake());
    EXPECT_EQ(service.requests, (std::vector<bool>{true, false}));
}

// The restored size is the fixed 1240 by 860, not the size the window was configured with, so a
// settings window of 760 by 620 grows here. The restore also runs without checking that the window
// was fullscreen at all.
TEST_F(FullscreenTest, LeavingAWindowThatIsNotFullscreenStillRestoresIt) {
    shell::WindowConfig config;
    config.label = "settings";
    config.width = 760;
    config.height = 620;
    auto w = app.add_window(config);
    ASSERT_TRUE(command(*w, false));
    EXPECT_EQ(w->inner_size().value(), (shell::PhysicalSize{1240, 860}));
}

// Failing to set decorations or to unmaximize is tolerated and the remaining steps still run.
// Failing to leave fullscreen or to set the size ends the command before it centres the window.
// The centring failure has centred set to true because the fake records the attempt even when it
// fails.
TEST_F(FullscreenTest, LeavingFailures) {
    struct Case {
        const char* failing;
        bool answered_ok;
        std::string answer;
        bool centred;
    };
    const Case cases[] = {
        {"set_fullscreen", false, "Failed to set fullscreen: boom", false},
        {"set_decorations", true, "", true},
        {"unmaximize", true, "", true},
        {"set_size_logical", false, "Failed to restore window size: boom", false},
        {"center", false, "Failed to restore window position: boom", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // A label of its own for each case keeps the restore state left by one case from affecting
        // the next.
        auto w = app.add_window(std::string("zelvora-") + c.failing);
        w->fail_once(c.failing, "boom");
        auto result = command(*w, false);
        EXPECT_EQ(result.has_value(), c.answered_ok);
        if (!result) {
            EXPECT_EQ(result.error(), c.answer);
        }
        auto actions = w->actions();
        EXPECT_EQ(std::find(actions.begin(), actions.end(), "center()") != actions.end(), c.centred);
    }
}

// Keep-awake is touched only after the switch to fullscreen has succeeded, so a refused switch
// must not reach the service.
TEST_F(FullscreenTest, FailedEnteringLeavesKeepAwakeAlone) {
    auto w = app.add_window("carousel");
    w->fail_once("set_fullscreen", "refused");
    auto result = command(*w, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to set fullscreen: refused");
    EXPECT_TRUE(service.requests.empty());
}

TEST_F(FullscreenTest, MaximizingMakesAnyStandardWindowFullscreen) {
    for (const char* label : {"zelvora", "carousel", "settings"}) {
        SCOPED_TRACE(label);
        auto w = app.add_window(label);
        w->set_maximized(true);
        resized(*w);
        EXPECT_TRUE(w->fullscreen());
    }
    // Only the carousel asked for keep-awake, once.
    EXPECT_EQ(service.requests, (std::vector<bool>{true}));
}

TEST_F(FullscreenTest, ResizeHandlerCases) {
    struct Case {
        const char* name;
        bool maximized;
        bool fullscreen;
        const char* failing_query;
        bool becomes_fullscreen;
    };
    // The two failing queries fall on different sides: without a known maximized state nothing
    // happens, but without a known fullscreen state the window is still switched. A window that is
    // already fullscreen gets no second request.
    const Case cases[] = {
        {"not maximized", false, false, nullptr, false},
        {"already fullscreen", true, true, nullptr, false},
        {"maximized query fails", true, false, "is_maximized", false},
        {"fullscreen query fails counts as not fullscreen", true, false, "is_fullscreen", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = app.add_window(std::string("zelvora ") + c.name);
        w->set_maximized(c.maximized);
        w->set_fullscreen_state(c.fullscreen);
        // This failure stays in force, so it also holds if the handler asks more than once.
        if (c.failing_query) w->fail(c.failing_query, "no state");
        // Drops the calls made during setup, so that the search below sees only what the handler
        // did.
        w->clear_calls();
        resized(*w);
        auto actions = w->actions();
        EXPECT_EQ(std::find(actions.begin(), actions.end(), "set_fullscreen(true)") != actions.end(),
                  c.becomes_fullscreen);
    }
}

TEST_F(FullscreenTest, ResizeHandlerIgnoresOtherEvents) {
    auto w = app.add_window("zelvora");
    // The window is maximized, so a Resized event would switch it; only the kind of event holds
    // the handler back here.
    w->set_maximized(true);
    for (auto kind : {WindowEventKind::Moved, WindowEventKind::Focused, WindowEventKind::CloseRequested}) {
        handle_window_resized(app, *w, "zelvora", *restore, *keep_awake, shell::WindowEvent{kind, {}});
    }
    EXPECT_FALSE(w->fullscreen());
}

// The first resize enters fullscreen and asks for keep-awake. The later ones find the window
// fullscreen and the flag set, so neither handler has anything left to request, however often the
// window manager reports a size.
TEST_F(FullscreenTest, FurtherResizesOfTheFullscreenCarouselMakeNoRequest) {
    auto w = app.add_window("carousel");
    w->set_maximized(true);
    resized(*w);
    ASSERT_TRUE(w->fullscreen());
    for (int i = 0; i < 3; ++i) {
        resized(*w);
        handle_carousel_window_event(app, *w, *keep_awake, shell::WindowEvent{WindowEventKind::Resized, {}});
    }
    EXPECT_EQ(service.requests, (std::vector<bool>{true}));
}

// After the command returns, the window manager may still report the window maximized for a
// moment; that late state must not turn it fullscreen again.
TEST_F(FullscreenTest, ALateMaximizedStateAfterLeavingDoesNotReturnToFullscreen) {
    auto w = app.add_window("carousel");
    w->set_maximized(true);
    resized(*w);
    ASSERT_TRUE(w->fullscreen());

    ASSERT_TRUE(command(*w, false));
    // The label stays held after the command has returned; this is what makes the resize handler
    // ignore the late reports below.
    EXPECT_TRUE(restoring("carousel"));

    // The stale state: still maximized, no longer fullscreen.
    w->set_maximized(true);
    w->set_fullscreen_state(false);
    resized(*w);
    EXPECT_FALSE(w->fullscreen());
    EXPECT_FALSE(awake());
    EXPECT_TRUE(restoring("carousel"));

    // Neither maximized nor fullscreen, but still at the size of the screen: not there yet.
    w->set_maximized(false);
    // The size is part of the test for having arrived: 1920 by 1080 is not the restored 1240 by
    // 860, so the label stays held although both state flags are already off.
    ASSERT_TRUE(w->set_size_physical({1920, 1080}));
    resized(*w);
    EXPECT_TRUE(restoring("carousel"));

    // At its restored size the window is released...
    ASSERT_TRUE(w->set_size_logical(1240, 860));
    resized(*w);
    EXPECT_FALSE(restoring("carousel"));

    // ...and a real maximize afterwards is fullscreen again.
    w->set_maximized(true);
    resized(*w);
    EXPECT_TRUE(w->fullscreen());
    EXPECT_TRUE(awake());
}

TEST_F(FullscreenTest, TheShieldEndsAtItsDeadline) {
    auto w = app.add_window("zelvora");
    ASSERT_TRUE(command(*w, false));
    ASSERT_TRUE(restoring("zelvora"));
    {
        std::lock_guard lock(restore->mutex);
        // Moves the deadline one millisecond into the past instead of waiting for it to run out.
        // The next resize then drops the entry and handles the same event as usual, so a window
        // that never reaches its restored size is not held for ever.
        restore->settling["zelvora"] = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    }
    w->set_maximized(true);
    resized(*w);
    EXPECT_FALSE(restoring("zelvora"));
    EXPECT_TRUE(w->fullscreen());
}

TEST_F(FullscreenTest, AWindowWhoseLeavingIsRunningIsLeftAlone) {
    auto w = app.add_window("zelvora");
    {
        std::lock_guard lock(restore->mutex);
        // Labels in this set belong to commands that have not finished. Inserting one by hand
        // freezes the window in the middle of leaving, with no need for a second thread.
        restore->labels.insert("zelvora");
    }
    w->set_maximized(true);
    resized(*w);
    EXPECT_FALSE(w->fullscreen());
}

// When the switch itself fails there is no late window state to wait for. The label is released
// with no settling time, and the very next maximize works as usual.
TEST_F(FullscreenTest, AFailedSwitchReleasesTheLabelAtOnce) {
    auto w = app.add_window("zelvora");
    w->fail_once("set_fullscreen", "refused");
    ASSERT_FALSE(command(*w, false));
    EXPECT_FALSE(restoring("zelvora"));
    w->set_maximized(true);
    resized(*w);
    EXPECT_TRUE(w->fullscreen());
}

// Traces the carousel's own handler: a resize while fullscreen switches keep-awake on, a move
// changes nothing, and a close request switches it off even though the window is still fullscreen.
// The next resize switches it on again, and a failed query then counts as not fullscreen and
// switches it off, which gives the four requests at the end.
TEST_F(FullscreenTest, CarouselHandler) {
    auto w = app.add_window("carousel");
    auto event = [&](WindowEventKind kind) {
        handle_carousel_window_event(app, *w, *keep_awake, shell::WindowEvent{kind, {}});
    };
    w->set_fullscreen_state(true);
    event(WindowEventKind::Resized);
    EXPECT_TRUE(awake());
    event(WindowEventKind::Moved);
    EXPECT_TRUE(awake());
    event(WindowEventKind::CloseRequested);
    EXPECT_FALSE(awake());
    event(WindowEventKind::Resized);
    w->fail("is_fullscreen", "no state");
    event(WindowEventKind::Resized);
    EXPECT_FALSE(awake());
    EXPECT_EQ(service.requests, (std::vector<bool>{true, false, true, false}));
}

// Fullscreen is granted by the window manager after the request: a carousel that is maximized but
// not yet fullscreen keeps its keep-awake state, so maximizing it asks for keep-awake once.
TEST_F(FullscreenTest, MaximizingTheCarouselAsksForKeepAwakeOnce) {
    auto w = app.add_window("carousel");
    // Sends the same resize through the general handler first and the carousel handler second,
    // since the two must not undo each other's keep-awake request.
    auto both_handlers = [&] {
        resized(*w);
        handle_carousel_window_event(app, *w, *keep_awake, shell::WindowEvent{WindowEventKind::Resized, {}});
    };
    // The fake would grant fullscreen at once; keep the window where a window manager leaves it
    // until it answers: maximized, not fullscreen.
    w->set_maximized(true);
    w->fail("set_fullscreen", "not yet");
    both_handlers();
    both_handlers();
    // Keep-awake is already on although set_fullscreen has failed, and the second round must
    // neither drop it nor ask again.
    EXPECT_TRUE(awake());
    w->clear_failure("set_fullscreen");
    w->set_fullscreen_state(true);
    both_handlers();
    EXPECT_EQ(service.requests, (std::vector<bool>{true}));

    // Leaving: the window may still report maximized for a while; keep-awake stays off.
    ASSERT_TRUE(command(*w, false));
    // The command has left the label held, so this late maximized report neither returns the
    // window to fullscreen nor switches keep-awake back on.
    w->set_maximized(true);
    both_handlers();
    w->set_maximized(false);
    both_handlers();
    EXPECT_FALSE(awake());
    EXPECT_EQ(service.requests, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace zelvora::test
