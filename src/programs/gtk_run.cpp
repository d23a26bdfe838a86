// Start-up on the GTK shell.
#include "programs/gtk_run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/configuration.h"
#include "app/dispatch.h"
#include "app/setup.h"
#include "app/shared_state.h"
#include "app/updates.h"
#include "gtk/gtk_app.h"
#include "gtk/gtk_keep_awake.h"
#include "gtk/gtk_wallpaper_host.h"
#include "platform/executable.h"
#include "platform/single_instance.h"
#include "platform/startup_registry.h"
#include "shell/embedded.h"

namespace zelvora::programs {

namespace {

[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    // Worker threads may still run: the process ends here without running static destructors.
    std::_Exit(code);
}

}  // namespace

void run(int argc, char** argv) {
    // One running program per user session. The lock stays held until the process ends; a start
    // that cannot take it returns at once, without a word.
    (void)platform::executable_path();  // read before anything can replace the program file
    static platform::FlockInstanceLock instance_lock;
    if (instance_lock.acquire() != platform::InstanceLockResult::Acquired) return;

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto app = std::make_unique<gtk::GtkApp>(argc > 0 ? argv[0] : "zelvora", std::move(args));

    app::register_shared_state(*app);
    static auto keep_awake = gtk::make_session_keep_awake_service();
    app->platform().keep_awake = keep_awake.get();
    static auto startup_registry = platform::make_xdg_startup_registry("com.nolt.zelvora2");
    app->platform().startup = startup_registry.get();
    static auto wallpaper_host = gtk::make_x11_wallpaper_host();
    app->platform().wallpaper = wallpaper_host.get();
    app->register_dialogs();
    app->set_setup([](shell::App& a) { return app::setup_app(a); });
    app->set_command_handler([](shell::App& a, shell::Invoke& call) { return app::dispatch_command(a, call); });

    auto context = app::build_app_context_on_thread(shell::embedded_assets(), shell::embedded_script_hashes());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        end_process(101);
    }

    auto code = app->run(std::move(*context));
    if (!code) {
        std::fprintf(stderr, "error while running application: %s\n", code.error().c_str());
        end_process(101);
    }
    end_process(*code);
}

}  // namespace zelvora::programs
