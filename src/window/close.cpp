/*
 * Takes a close request from the event to its outcome. The handler first cancels the default
 * close, then exits, hides the window or opens a dialog, depending on the stored behaviour. The
 * dialog's answer arrives on another thread, so it saves the choice there and posts the exit or
 * the hide back to the main thread. The handler and the answer share a guard, which holds each
 * window to one open dialog.
 */
#include "window/close.h"

#include <cstdio>
#include <string>

#include "shell/window_labels.h"
#include "storage/db.h"
#include "storage/settings.h"

namespace zelvora::window {
namespace {

void print_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The stored behaviour; anything that cannot be read counts as "ask".
std::string read_behavior(shell::App& app) {
    // Read anew for each close request, so a choice saved in the meantime applies to the next one.
    auto db = storage::open_database(app);
    if (!db) return "ask";
    auto behavior = storage::read_close_behavior(*db);
    return behavior ? *behavior : "ask";
}

// Whether a standard window other than this one is on screen.
bool another_standard_window_shown(shell::App& app, const shell::Window& window) {
    const std::string label = window.label();
    for (const auto& other : app.windows()) {
        if (!other) continue;
        const std::string other_label = other->label();
        if (other_label == label) continue;
        // A window under any other label does not count, even when visible, and so does not stop
        // hide_to_tray from ending the program.
        if (other_label != shell::kZelvoraLabel && other_label != shell::kCarouselLabel &&
            other_label != shell::kSettingsLabel)
            continue;
        // A failed visibility query counts as hidden, which leans towards exiting rather than
        // hiding the last reachable window.
        if (other->is_visible().value_or(false)) return true;
    }
    return false;
}

}  // namespace

void hide_to_tray(shell::App& app, shell::Window& window) {
    if (!another_standard_window_shown(app, window) && !app.tray_host_present()) {
        print_line(kNoTrayCloseText);
        app.exit(0);
        return;
    }
    (void)window.hide();
}

void handle_close_requested(shell::App& app, const shell::WindowPtr& window,
                            const ClosePromptGuardPtr& guard, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    if (event.prevent_close) event.prevent_close();

    // Any value other than "exit" and "tray" falls through to the dialog.
    const std::string behavior = read_behavior(app);
    if (behavior == "exit") {
        app.exit(0);
        return;
    }
    if (behavior == "tray") {
        hide_to_tray(app, *window);
        return;
    }

    {
        // Held only to test and set the flag. The answer locks the same mutex, so holding it
        // across ask would deadlock if the answer came on this thread.
        std::lock_guard lock(guard->mutex);
        if (guard->open) return;
        guard->open = true;
    }
    shell::MessageDialogOptions options;
    options.title = kCloseDialogTitle;
    options.message = kCloseDialogMessage;
    options.ok_label = kCloseDialogExitLabel;
    options.cancel_label = kCloseDialogTrayLabel;
    options.owner = window;
    shell::App* app_ptr = &app;
    // The callback shares ownership of the window and the guard, so both outlive this call; the
    // app is a plain pointer and must outlive the dialog.
    auto shown = app.dialogs().ask(std::move(options), [app_ptr, window, guard](bool confirmed) {
        handle_close_prompt_answer(*app_ptr, window, guard, confirmed);
    });
    if (!shown) {
        // No answer will come: let the next close request ask again.
        std::lock_guard lock(guard->mutex);
        guard->open = false;
    }
}

void handle_close_prompt_answer(shell::App& app, const shell::WindowPtr& window,
                                const ClosePromptGuardPtr& guard, bool confirmed) {
    {
        // Cleared before anything that can fail, so a failed save or post cannot block later
        // dialogs.
        std::lock_guard lock(guard->mutex);
        guard->open = false;
    }
    const std::string behavior = confirmed ? "exit" : "tray";
    // A failed save loses only the stored default; the choice is still carried out below.
    if (auto stored = storage::save_windows_close_behavior(app, behavior); !stored) {
        print_line("Failed to persist Windows close behavior: " + stored.error());
    }

    if (behavior == "exit") {
        shell::App* app_ptr = &app;
        if (auto posted = app.post_to_main([app_ptr] { exit_app_task(*app_ptr); }); !posted) {
            print_line("Failed to schedule app exit: " + posted.error());
            app.exit(0);
        }
        return;
    }
    shell::App* app_ptr = &app;
    // The task's own window pointer keeps the window alive until it runs.
    if (auto posted = app.post_to_main([app_ptr, window] { hide_window_task(*app_ptr, window); }); !posted) {
        print_line("Failed to schedule window hide: " + posted.error());
        (void)window->hide();
    }
}

void hide_window_task(shell::App& app, const shell::WindowPtr& window) { hide_to_tray(app, *window); }

void exit_app_task(shell::App& app) { app.exit(0); }

}  // namespace zelvora::window
