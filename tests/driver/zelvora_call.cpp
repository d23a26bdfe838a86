// Test driver: runs one command through the real command handler.
//
//   zelvora-call NAME [JSON-ARGS]
//
// The call is delivered and routed as every shell does it (the access check included), by a
// window of the recording shell fake (label from ZELVORA_CALL_WINDOW, default "settings"), with
// the program's own configuration and application-data folder. Dialogs answer from ZELVORA_FAKE_DIALOG_ANSWERS, a JSON array of
// answers (null: cancelled; a text or an array of texts: the picked paths; true/false: the
// buttons of a message dialog). This thread acts as the main thread until the call is answered.
//
// Prints the compact JSON answer and exits 0, or prints the error text and exits 1; exits 2 for
// a usage error. When the command ends the program (an update install), exits with its code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/configuration.h"
#include "app/dispatch.h"
#include "app/shared_state.h"
#include "app/updates.h"
#include "shared/json_parse.h"
#include "shell/embedded.h"
#include "support/fake_app.h"

namespace {

using nlohmann::json;
using namespace zelvora;

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void finish(int code) {
    std::fflush(nullptr);
    // Runtime threads may still run: end here without static destructors.
    std::_Exit(code);
}

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zelvora-call NAME [JSON-ARGS]\n");
        finish(2);
    }
    std::string name = argv[1];
    // The arguments as the bridge reads them: each held to the depth limit on its own.
    shell::InvokePayload payload;
    if (argc == 3) {
        auto parsed = parse_json_limiting_each(argv[2], 2);
        if (!parsed) {
            std::fprintf(stderr, "zelvora-call: the arguments are not JSON\n");
            finish(2);
        }
        payload = shell::payload_from_arguments(std::move(parsed->value), parsed->too_deep, json::json_pointer());
    }

    auto context = app::build_app_context_on_thread(shell::embedded_assets(), shell::embedded_script_hashes());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        finish(101);
    }
    shell::FakeApp app(std::move(*context));

    app::register_shared_state(app);
    auto updater_state = std::make_shared<app::UpdaterInitState>();
    updater_state->error = app::register_updater_plugin(app);
    app.state().manage(updater_state);

    if (const char* answers = std::getenv("ZELVORA_FAKE_DIALOG_ANSWERS"); answers && *answers) {
        json parsed = json::parse(answers, nullptr, false);
        if (!parsed.is_array()) {
            std::fprintf(stderr, "zelvora-call: ZELVORA_FAKE_DIALOG_ANSWERS is not a JSON array\n");
            finish(2);
        }
        app.fake_dialogs().set_answers(parsed);
    }

    auto window = app.add_window(env_or("ZELVORA_CALL_WINDOW", "settings"));
    shell::FakeCall call = shell::make_call(name, json::object(), window);
    call.invoke.payload = std::move(payload);
    app.set_command_handler([](shell::App& a, shell::Invoke& c) { return app::dispatch_command(a, c); });
    app.deliver(call.invoke);
    // Drop the delivery's own hold on the answer channel, as the shell does once the handler
    // returns: from here on only the command (or its task) holds it.
    call.invoke = shell::Invoke{};

    auto outcome = call.outcome;
    while (!app.run_until([&] { return outcome->answered() || app.restart_count() > 0; },
                          std::chrono::hours(24))) {
        if (app.exit_code()) break;
    }
    if (!outcome->answered()) finish(app.exit_code().value_or(0));

    if (outcome->ok) {
        print_line(outcome->text);
        finish(0);
    }
    if (auto text = outcome->error()) {
        print_line(*text);
    } else {
        print_line(outcome->text);
    }
    finish(1);
}
