// The shared state that start-up registers, and the commands that rely on finding it.
#include <gtest/gtest.h>

#include <mutex>

#include "app/commands.h"
#include "app/shared_state.h"
#include "command_fixture.h"
#include "library/thumbnail_progress.h"
#include "window/fullscreen.h"

namespace zelvora::test {
namespace {

// Adds nothing to its base but a suite name. Each test decides for itself whether the shared state
// gets registered.
class SharedStateTest : public CommandRuntimeTest {};

TEST_F(SharedStateTest, RegistersTheThreeValuesFresh) {
    app::register_shared_state(app);
    auto progress = app.state().get<library::ThumbnailProgressState>();
    auto restore = app.state().get<window::FullscreenRestoreState>();
    auto keep_awake = app.state().get<window::KeepAwake>();
    // Stops the test here if one is absent, as all three pointers are dereferenced below.
    ASSERT_TRUE(progress && restore && keep_awake);
    {
        // The progress is read under its own mutex, held just for this block.
        std::lock_guard lock(progress->mutex);
        EXPECT_FALSE(progress->progress.running);
        EXPECT_EQ(progress->progress.stage, "idle");
        // One check covers four unsigned counters: a single nonzero one would show in the sum.
        EXPECT_EQ(progress->progress.processed + progress->progress.total + progress->progress.generated +
                      progress->progress.skipped,
                  0u);
    }
    EXPECT_TRUE(restore->labels.empty());
    EXPECT_FALSE(keep_awake->active);
}

TEST_F(SharedStateTest, FullscreenWithoutTheRegisteredStateFailsInsteadOfMakingItsOwn) {
    const app::CommandRow* row = app::find_command("set_current_window_fullscreen");
    ASSERT_NE(row, nullptr);
    auto call = deliver(*row, {{"fullscreen", true}});
    ASSERT_TRUE(answered(call));
    EXPECT_EQ(error_of(call), "Failed to set fullscreen: the window state is not registered");
    // Looking the state up after the call shows that the failed command left nothing registered
    // behind it, and the window stays out of fullscreen.
    EXPECT_EQ(app.state().get<window::FullscreenRestoreState>(), nullptr);
    EXPECT_EQ(app.state().get<window::KeepAwake>(), nullptr);
    EXPECT_FALSE(window->fullscreen());
}

}  // namespace
}  // namespace zelvora::test
