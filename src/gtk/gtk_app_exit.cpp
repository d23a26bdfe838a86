#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "platform/exec.h"
#include "platform/executable.h"
#include "gtk/gtk_app.h"

namespace zelvora::gtk {

void GtkApp::quit_loop() {
    if (loop_running_) gtk_main_quit();
}

void GtkApp::exit(int code) {
    if (!is_main_thread()) {
        (void)post_to_main([this, code] { exit(code); });
        return;
    }
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_code_ = code;
    queue_.begin_shutdown();
    quit_loop();
}

void GtkApp::restart() {
    queue_.begin_shutdown();
    std::fflush(nullptr);
    std::vector<std::string> argv;
    argv.push_back(argv0_);
    for (auto& arg : args_) argv.push_back(arg);
    // The single-instance lock is not inherited across exec, so the new program takes it over.
    // The program is started again by its path: after an update has replaced the file,
    // /proc/self/exe still names the old, deleted one.
    const std::string& program = platform::executable_path();
    std::string failure = platform::exec_program(program.empty() ? "/proc/self/exe" : program, argv);
    std::fprintf(stderr, "Failed to restart: %s\n", failure.c_str());
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace zelvora::gtk
