// The close button of the standard windows: it never closes the window. By the stored close
// behaviour it ends the program, hides the window to the tray, or asks which of the two to do.
#pragma once

#include <memory>
#include <mutex>

#include "shell/app.h"

namespace zelvora::window {

// One per standard window: set while a close dialog for that window is open.
struct ClosePromptGuard {
    std::mutex mutex;
    bool open = false;
};
using ClosePromptGuardPtr = std::shared_ptr<ClosePromptGuard>;

inline constexpr const char* kCloseDialogTitle = "关闭 Zelvora";
inline constexpr const char* kCloseDialogMessage =
    "本次关闭方式将作为默认选择保存，之后可在设置中调整。";
inline constexpr const char* kCloseDialogExitLabel = "退出应用";
inline constexpr const char* kCloseDialogTrayLabel = "保留托盘";

inline constexpr const char* kNoTrayCloseText =
    "No tray host is running, so the last window cannot be hidden to the tray: ending the program";

// The close handler, on the main thread. Ignores every event but a close request.
void handle_close_requested(shell::App& app, const shell::WindowPtr& window,
                            const ClosePromptGuardPtr& guard, const shell::WindowEvent& event);

// The answer of a close dialog (confirmed: the first button). Runs on the dialog's thread.
void handle_close_prompt_answer(shell::App& app, const shell::WindowPtr& window,
                                const ClosePromptGuardPtr& guard, bool confirmed);

// Hides a window to the tray. When no tray host shows the tray icon and no other standard
// window is visible, the hidden program could not be reached again: it ends with exit code 0
// instead, saying why on standard error. Main thread only.
void hide_to_tray(shell::App& app, shell::Window& window);

// Main-thread tasks of the answer.
void hide_window_task(shell::App& app, const shell::WindowPtr& window);
void exit_app_task(shell::App& app);

}  // namespace zelvora::window
