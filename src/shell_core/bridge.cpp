/*
 * Turns the text a page posts into a named call, routes such calls and wraps their answers as JSON
 * text. Routing either rejects a call itself or leaves the answer to the handler, in both cases
 * through the call's responder. The responder here builds the envelope and passes it to its sink,
 * with one atomic flag settling which answer counts.
 */
#include "shell_core/bridge.h"

#include <exception>

#include "shared/base64.h"
#include "shared/json_parse.h"
#include "shell_core/acl.h"

namespace zelvora::shell_core {

using nlohmann::json;

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
    // Each argument (a member of "args", at the third level) is held to the depth limit on its
    // own, so that the command can refuse the one that goes beyond it by its key.
    auto parsed = parse_json_limiting_each(text, 3);
    if (!parsed || !parsed->value.is_object())
        return fail("The bridge received a message that is not a JSON object");
    json& message = parsed->value;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return fail("The bridge received a message without a command name");
    BridgeMessage out;
    out.name = cmd->get<std::string>();
    // "raw" is looked for first, so "args" is ignored when both are present.
    if (auto raw = message.find("raw"); raw != message.end()) {
        if (!raw->is_string()) return fail("The bridge received a malformed byte payload");
        auto bytes = base64_decode(raw->get_ref<const std::string&>());
        if (!bytes) return fail("The bridge received a malformed byte payload");
        out.payload.raw = std::move(*bytes);
        // Null replaces the default empty object, which a call with neither member keeps.
        out.payload.json = json();
    } else if (auto args = message.find("args"); args != message.end()) {
        // The too-deep paths start at the document root, hence the prefix: "/args/filter" drops
        // "filter" and records its key.
        out.payload = shell::payload_from_arguments(std::move(*args), parsed->too_deep, json::json_pointer("/args"));
    }
    return out;
}

std::string reply_envelope(bool ok, const json& value) {
    // The default error handler would throw on invalid UTF-8, and the destructor below also
    // answers through here.
    return reply_envelope_text(ok, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string reply_envelope_text(bool ok, const std::string& json_text) {
    return std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":") + json_text + "}";
}

void route_call(shell::App& app, shell::Invoke& call, const shell::CommandHandler& handler) {
    // The handler may move the responder out of `call`; this copy keeps rejection possible and the
    // responder alive until routing ends.
    shell::ResponderPtr responder = call.responder;
    const std::string name = call.name;
    if (name.starts_with("plugin:")) {
        std::string label = call.window ? call.window->label() : std::string();
        if (!is_command_allowed(app.context().access, name, label)) {
            responder->reject("Command " + name + " not allowed by ACL");
            return;
        }
        // No built-in command is implemented by this shell.
        responder->reject("Command " + name + " not found");
        return;
    }
    bool handled = false;
    try {
        // Calling an empty std::function throws, so an unset handler counts as not handled.
        handled = handler && handler(app, call);
    } catch (const std::exception& e) {
        responder->reject("Command " + name + " failed: " + e.what());
        return;
    } catch (...) {
        responder->reject("Command " + name + " failed");
        return;
    }
    // A true result may come before the answer, so nothing is sent for it here.
    if (!handled) responder->reject("Command " + name + " not found");
}

SinkResponder::SinkResponder(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::move(sink)) {}

SinkResponder::~SinkResponder() {
    if (!answered_.load()) answer(reply_envelope(false, "Command " + command_ + " ended without an answer"));
}

void SinkResponder::resolve(const json& value) {
    // This test only saves serialising a late answer; answer() makes the binding decision.
    if (!answered_.load()) answer(reply_envelope(true, value));
}

void SinkResponder::reject(const json& value) {
    if (!answered_.load()) answer(reply_envelope(false, value));
}

void SinkResponder::resolve_json_text(const std::string& text) {
    if (!answered_.load()) answer(reply_envelope_text(true, text));
}

void SinkResponder::answer(std::string envelope) {
    // Two threads can both pass the earlier load, but exchange returns false to just one, which
    // alone reaches the sink.
    if (answered_.exchange(true)) return;
    if (sink_) sink_(std::move(envelope));
}

}  // namespace zelvora::shell_core
