/*
 * Hands a script to windows on the main thread, at once or as a posted job; the job owns its
 * labels and script because it may run after the caller has returned.
 */
#include "library/window_scripts.h"

#include <utility>

#include "shell/app.h"

namespace zelvora::library {

void run_script_in_windows(shell::App& app, std::vector<std::string> labels, std::string script) {
    auto job = [&app, labels = std::move(labels), script = std::move(script)] {
        for (const auto& label : labels) {
            if (auto window = app.get_window(label)) (void)window->eval(script);
        }
    };
    if (app.on_main_thread()) {
        job();
    } else {
        (void)app.post_to_main(std::move(job));
    }
}

}  // namespace zelvora::library
