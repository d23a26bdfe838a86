// The close button: exit, hide to the tray, or ask once and store the answer.
#include <gtest/gtest.h>

#include "storage/settings.h"
#include "window/close.h"
#include "window/manager.h"
#include "window_fixture.h"

namespace zelvora::test {
namespace {

class CloseTest : public WindowTest {
protected:
    // A standard window as the manager builds it, with its handlers.
    shell::FakeWindowPtr open(const std::string& label) {
        auto opened = window::open_or_focus_window(app, label);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        return app.fake_window(label);
    }
    // Counts requests since the test began, whether they were answered, held or failed.
    size_t asks() { return app.fake_dialogs().request_count(); }
};

TEST_F(CloseTest, StoredExitEndsTheProgramWithoutADialog) {
    store(storage::kCloseBehaviorKey, "exit");
    auto w = open("zelvora");
    // False means the close was not let through: the handler takes the decision over, and the
    // program ends through the exit request instead.
    EXPECT_FALSE(w->request_close());
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(asks(), 0u);
    EXPECT_EQ(stored(storage::kCloseBehaviorKey), "exit");
}

TEST_F(CloseTest, StoredTrayHidesEveryStandardWindow) {
    store(storage::kCloseBehaviorKey, "tray");
    for (const char* label : {"zelvora", "carousel", "settings"}) {
        SCOPED_TRACE(label);
        auto w = open(label);
        EXPECT_FALSE(w->request_close());
        EXPECT_FALSE(w->destroyed());
        // Hidden but not destroyed, so the window can be shown again with its state.
        EXPECT_FALSE(w->visible());
    }
    EXPECT_FALSE(app.exit_code());
    EXPECT_EQ(asks(), 0u);
}

TEST_F(CloseTest, AFailedHideIsIgnored) {
    store(storage::kCloseBehaviorKey, "tray");
    auto w = open("zelvora");
    // The hide call itself fails. The close must still be refused, because letting it through
    // would destroy the window.
    w->fail("hide", "busy");
    EXPECT_FALSE(w->request_close());
    EXPECT_FALSE(w->destroyed());
}

TEST_F(CloseTest, AnythingButExactExitOrTrayAsks) {
    // The match is exact: case and a trailing space matter, and unknown or empty values count as
    // not decided.
    for (const char* value : {"ask", "Exit", "tray ", "TRAY", "", "quit"}) {
        SCOPED_TRACE(value);
        store(storage::kCloseBehaviorKey, value);
        // A window whose dialog is still open swallows further clicks, so each value needs a fresh
        // window without one from the round before.
        app.forget_window("zelvora");
        auto w = open("zelvora");
        // The count runs on over the loop, so each round compares with its own start.
        size_t before = asks();
        app.fake_dialogs().hold_answers(true);
        EXPECT_FALSE(w->request_close());
        EXPECT_EQ(asks(), before + 1);
        EXPECT_TRUE(w->visible());
        app.fake_dialogs().hold_answers(false);
    }
}

TEST_F(CloseTest, TheDialogAsksWithItsTextsAndTheWindowAsOwner) {
    auto w = open("carousel");
    app.fake_dialogs().hold_answers(true);
    w->request_close();
    auto requests = app.fake_dialogs().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "ask");
    EXPECT_EQ(requests[0].title, "关闭 Zelvora");
    EXPECT_EQ(requests[0].message, "本次关闭方式将作为默认选择保存，之后可在设置中调整。");
    EXPECT_EQ(requests[0].ok_label, "退出应用");
    EXPECT_EQ(requests[0].cancel_label, "保留托盘");
    // The owner is the window that was clicked, not the main one.
    EXPECT_EQ(requests[0].owner, "carousel");
}

TEST_F(CloseTest, WhileTheDialogIsOpenFurtherClicksAreSwallowed) {
    auto w = open("zelvora");
    app.fake_dialogs().push_answer(false);  // "保留托盘", given once released
    app.fake_dialogs().hold_answers(true);
    // Ten clicks, one dialog: the first opens it and the other nine are refused without effect
    // while it waits.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(w->request_close());
    EXPECT_EQ(asks(), 1u);
    EXPECT_TRUE(w->visible());

    // Stored first, then the window hides on the main thread.
    ASSERT_EQ(app.fake_dialogs().release_answers(), 1u);
    EXPECT_EQ(stored(storage::kCloseBehaviorKey), "tray");
    EXPECT_TRUE(w->visible());
    // The hide was only queued by the answer and takes effect when the main thread runs its work.
    // The checks on both sides of this call fix that order.
    app.run_pending();
    EXPECT_FALSE(w->visible());

    // The next click follows the stored answer without a dialog.
    app.fake_dialogs().hold_answers(false);
    // Shown again by hand, so that the second hide can be seen.
    w->set_visible(true);
    w->request_close();
    EXPECT_EQ(asks(), 1u);
    EXPECT_FALSE(w->visible());
}

TEST_F(CloseTest, ConfirmingStoresExitThenEnds) {
    auto w = open("settings");
    app.fake_dialogs().push_answer(true);
    w->request_close();
    EXPECT_EQ(stored(storage::kCloseBehaviorKey), "exit");
    // The answer is already stored here, but the exit still waits in the main thread's queue.
    EXPECT_FALSE(app.exit_code());
    app.run_pending();
    EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(CloseTest, TwoWindowsAskIndependently) {
    auto grid = open("zelvora");
    auto carousel = open("carousel");
    // The grid's false stores "tray" and hides it; the carousel's true then stores "exit" and ends
    // the program. The later answer is the one that stays stored.
    app.fake_dialogs().set_answers(nlohmann::json::array({false, true}));  // grid, then carousel
    app.fake_dialogs().hold_answers(true);
    grid->request_close();
    carousel->request_close();
    // Waiting for an answer is tracked per window, so the grid's open dialog does not silence the
    // carousel.
    EXPECT_EQ(asks(), 2u);
    app.fake_dialogs().release_answers();
    app.run_pending();
    EXPECT_FALSE(grid->visible());
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(stored(storage::kCloseBehaviorKey), "exit");
}

// A dialog that cannot be shown gives no answer; the window must not stay deaf to its close
// button for good.
TEST_F(CloseTest, ADialogThatCannotBeShownLetsTheNextClickAskAgain) {
    auto w = open("zelvora");
    app.fake_dialogs().fail_ask("no display");
    w->request_close();
    // With no answer nothing is carried out, and the window stays as it was.
    EXPECT_FALSE(w->destroyed());
    app.fake_dialogs().fail_ask(std::nullopt);
    app.fake_dialogs().push_answer(false);
    w->request_close();
    // The failed attempt counts too: one request for it and one for the second click.
    EXPECT_EQ(asks(), 2u);
    app.run_pending();
    EXPECT_FALSE(w->visible());
    EXPECT_EQ(stored(storage::kCloseBehaviorKey), "tray");
}

TEST_F(CloseTest, AnUnreadableDatabaseAsksAndTheAnswerIsStillCarriedOut) {
    auto w = open("zelvora");
    // From here on both reading the stored choice and saving the answer fail.
    break_database();
    app.fake_dialogs().push_answer(false);
    ::testing::internal::CaptureStderr();
    w->request_close();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(asks(), 1u);
    // A result of 0 from this search means that the text starts with the prefix.
    EXPECT_EQ(err.rfind("Failed to persist Windows close behavior: ", 0), 0u) << err;
    EXPECT_NE(err.find("no home folder"), std::string::npos);
    // Only the failed save is reported; the failed read just leads to the question.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    app.run_pending();
    EXPECT_FALSE(w->visible());
}

TEST_F(CloseTest, WhenTheMainThreadTakesNoMoreWorkTheAnswerActsDirectly) {
    struct Case {
        bool confirmed;
        const char* line;
    };
    const Case cases[] = {
        {false, "Failed to schedule window hide: shutting down\n"},
        {true, "Failed to schedule app exit: shutting down\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The round before stored its answer, which would skip the dialog in this one.
        store(storage::kCloseBehaviorKey, "ask");
        app.forget_window("zelvora");
        auto w = open("zelvora");
        // Queuing work on the main thread now fails, so the handler must hide or exit itself. No
        // run_pending follows for that reason.
        app.fail_post("shutting down");
        app.fake_dialogs().push_answer(c.confirmed);
        ::testing::internal::CaptureStderr();
        w->request_close();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        // Queuing is restored so that the next round starts normally.
        app.fail_post(std::nullopt);
        if (c.confirmed) {
            EXPECT_EQ(app.exit_code(), 0);
        } else {
            EXPECT_FALSE(w->visible());
        }
    }
}

// Without a tray host a window hidden to the tray could not be reached again: the last one shown
// ends the program instead, and says why.
class CloseWithoutTrayTest : public WindowTestOf<TrayHostApp> {
protected:
    shell::FakeWindowPtr open(const std::string& label) {
        auto opened = window::open_or_focus_window(app, label);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error());
        return app.fake_window(label);
    }
};

// Hiding needs either a tray host or another shown window that gives a way back. With the settings
// window shown the grid may hide without a host; a hidden carousel does not count, nor do the
// desktop background and the automation window.
TEST_F(CloseWithoutTrayTest, TheLastShownWindowEndsTheProgramInsteadOfHiding) {
    const std::string why =
        "No tray host is running, so the last window cannot be hidden to the tray: ending the program\n";
    struct Case {
        const char* name;
        bool host;
        std::vector<std::string> others_shown;  // besides the grid being closed
        std::vector<std::string> others_hidden;
        bool ends;
    };
    const Case cases[] = {
        {"alone, no host", false, {}, {}, true},
        {"alone, a host", true, {}, {}, false},
        {"the settings window still shown", false, {"settings"}, {}, false},
        {"the carousel hidden already", false, {}, {"carousel"}, true},
        // The desktop background takes no input and the page of another window is no way back.
        {"beside the desktop background", false, {"desktop_background", "automation"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* label : {"zelvora", "settings", "carousel", "desktop_background", "automation"})
            app.forget_window(label);
        // Windows, recorded exits and the stored choice carry over between rounds, so each is
        // reset before the case is set up.
        app.exits.clear();
        store(storage::kCloseBehaviorKey, "tray");
        app.host = c.host;
        auto grid = open("zelvora");
        // Added straight to the app, as only their label and visibility matter here.
        for (const auto& label : c.others_shown) app.add_window(label)->set_visible(true);
        for (const auto& label : c.others_hidden) app.add_window(label)->set_visible(false);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(grid->request_close());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(grid->destroyed());
        if (c.ends) {
            EXPECT_EQ(app.exits, std::vector<int>{0});
            EXPECT_EQ(err, why);
            // The window is left on screen, since the program ends instead of hiding it.
            EXPECT_TRUE(grid->visible());
        } else {
            EXPECT_TRUE(app.exits.empty());
            EXPECT_EQ(err, "");
            EXPECT_FALSE(grid->visible());
        }
        EXPECT_EQ(stored(storage::kCloseBehaviorKey), "tray") << "nothing is written";
    }
}

TEST_F(CloseWithoutTrayTest, KeepingTheTrayFromTheDialogStoresTheAnswerAndEnds) {
    app.host = false;
    auto w = open("settings");
    app.fake_dialogs().push_answer(false);  // "保留托盘"
    w->request_close();
    EXPECT_EQ(stored(storage::kCloseBehaviorKey), "tray");
    ::testing::internal::CaptureStderr();
    // The tray host is looked for when the queued hide runs, not when the answer is given, so the
    // message comes out here.
    app.run_pending();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot be hidden to the tray"), std::string::npos);
    // The program ends although "tray" was stored; the choice is kept for a later run with a host.
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_TRUE(w->visible());
}

TEST_F(CloseWithoutTrayTest, AHostThatAppearsLaterGetsTheWindowHidden) {
    store(storage::kCloseBehaviorKey, "tray");
    app.host = false;
    auto w = open("carousel");
    // The host appears after the window was opened, so this passes only if its presence is checked
    // at the click and not remembered from before.
    app.host = true;
    w->request_close();
    EXPECT_FALSE(w->visible());
    EXPECT_TRUE(app.exits.empty());
}

TEST_F(CloseTest, OtherEventsAreIgnored) {
    auto w = open("zelvora");
    w->clear_calls();
    // Neither a resize nor a focus change may be taken for a close request.
    w->emit(shell::WindowEventKind::Resized);
    w->emit(shell::WindowEventKind::Focused);
    EXPECT_EQ(asks(), 0u);
    EXPECT_FALSE(app.exit_code());
}

TEST_F(CloseTest, TheCarouselCloseButtonSwitchesKeepAwakeOffWhateverFollows) {
    auto w = open("carousel");
    w->set_fullscreen_state(true);
    // The fullscreen state is picked up on the resize event, which is what switches keep-awake on.
    w->emit(shell::WindowEventKind::Resized);
    ASSERT_EQ(service.requests, (std::vector<bool>{true}));
    app.fake_dialogs().hold_answers(true);
    w->request_close();
    // Switched off at the click, before any answer: the dialog is still held and the window still
    // visible.
    EXPECT_EQ(service.requests, (std::vector<bool>{true, false}));
    EXPECT_TRUE(w->visible());
}

}  // namespace
}  // namespace zelvora::test
