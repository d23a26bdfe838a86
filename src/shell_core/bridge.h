// The route of a call from a page, the same in every shell: reading the call as the page posts
// it, the access check of the shell's built-in commands, the hand-over to the command handler and
// the envelope of the answer.
//
// The page posts each call as JSON text and receives a JSON envelope as text:
// {"ok":true,"value":V} or {"ok":false,"error":E}. How the text travels is the shell's (see
// gtk/gtk_bridge.h for the web view's).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::shell_core {

// One call as the page posted it.
struct BridgeMessage {
    std::string name;
    shell::InvokePayload payload;
};

// Reads the posted text: {"cmd": NAME, "args": VALUE} or {"cmd": NAME, "raw": BASE64}.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The reply envelope as compact JSON. Text that is not valid UTF-8 is replaced, never thrown.
std::string reply_envelope(bool ok, const nlohmann::json& value);
// The same around a value already written as compact JSON text (kept as it stands, so the keys
// of a record stay in the order its writer gave them).
std::string reply_envelope_text(bool ok, const std::string& json_text);

// Routes one call: names beginning "plugin:" go through the access check of the application's
// context for the calling window (the shell implements no built-in command, so an allowed key is
// answered as not found); every other name goes to the command handler, and a name it does not
// take is answered "Command <name> not found".
void route_call(shell::App& app, shell::Invoke& call, const shell::CommandHandler& handler);

// A responder that hands its one answer, as the reply envelope, to a sink: the first answer wins,
// later ones are ignored, and a responder destroyed unanswered rejects with a text naming the
// command.
class SinkResponder : public shell::Responder {
public:
    using Sink = std::function<void(std::string envelope)>;
    SinkResponder(std::string command, Sink sink);
    ~SinkResponder() override;
    void resolve(const nlohmann::json& value) override;
    void reject(const nlohmann::json& value) override;
    void resolve_json_text(const std::string& text) override;
    bool answered() const { return answered_.load(); }

private:
    void answer(std::string envelope);
    std::string command_;
    Sink sink_;
    std::atomic<bool> answered_{false};
};

}  // namespace zelvora::shell_core
