#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    std::vector<std::string> argv_text;
    argv_text.push_back(argv0_);
    for (auto& arg : args_) argv_text.push_back(arg);
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The single-instance lock is not inherited across exec, so the new program takes it over.
    // The program is started again by its path: after an update has replaced the file,
    // /proc/self/exe still names the old, deleted one.
    const std::string& program = platform::executable_path();
    ::execv(program.empty() ? "/proc/self/exe" : program.c_str(), argv.data());
    std::fprintf(stderr, "Failed to restart: %s\n", std::strerror(errno));
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace zelvora::gtk
