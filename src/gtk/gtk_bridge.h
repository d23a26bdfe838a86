// The command bridge between the page and the command handler.
//
// The page posts each call as JSON text to the script message handler "zelvora" and receives,
// as the handler's reply, a JSON envelope as text: {"ok":true,"value":V} or {"ok":false,"error":E};
// the injected `window.__ZELVORA__.invoke` parses it and turns it into a resolved or rejected
// promise. The envelope travels as text because WebKit rebuilds an object reply member by member
// through a hash map, so that the page saw a record's members in a different order on each call;
// parsed in the page, they keep the order the core wrote. Answers are always JSON, never script.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::gtk {

inline constexpr const char* kBridgeHandlerName = "zelvora";
inline constexpr const char* kPageOrigin = "app://localhost";

// The script injected at document start into every page: defines `window.__ZELVORA__` with
// `invoke`, `convertFileSrc` and `assetBase` (e.g. "http://127.0.0.1:PORT/TOKEN").
std::string bridge_script(const std::string& asset_base);

// The dialog facility's page script: `alert` and `confirm` become calls of the dialog plugin.
std::string dialog_page_script();

// True when the address belongs to the embedded page's origin ("app://localhost").
bool is_page_origin(std::string_view uri);

// Whether a web view may navigate to the address: the page origin, or the empty document.
bool is_navigation_allowed(std::string_view uri);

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

// Routes one call: names beginning "plugin:" go through the permission test (`allowed` tells
// whether the calling window may call the key; the shell implements no plugin command, so an
// allowed key is answered as not found); every other name goes to the command handler, and a
// name it does not take is answered "Command <name> not found".
using PluginAccessTest = std::function<bool(const std::string& key, const std::string& window_label)>;
void route_call(shell::App& app, shell::Invoke& call, const shell::CommandHandler& handler, const PluginAccessTest& allowed);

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

}  // namespace zelvora::gtk
