#include "gtk/gtk_bridge.h"

#include <glib.h>

#include <exception>

#include "shared/base64.h"
#include "shared/json_parse.h"
#include "shared/text.h"

namespace zelvora::gtk {

using nlohmann::json;

std::string bridge_script(const std::string& asset_base) {
    // The base is written as a JSON string literal, which is also a valid script literal.
    std::string base = json(asset_base).dump(-1, ' ', true, json::error_handler_t::replace);
    return R"JS((function () {
  'use strict';
  if (window.__ZELVORA__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.)JS" +
           std::string(kBridgeHandlerName) + R"JS(;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var assetBase = )JS" + base + R"JS(;
  function errorText(e) {
    return String(e && e.message !== undefined ? e.message : e);
  }
  function toBase64(data) {
    var bytes = data instanceof ArrayBuffer
      ? new Uint8Array(data)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(''));
  }
  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      if (!handler) {
        reject('The native bridge is not available');
        return;
      }
      var message;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          message = stringify({ cmd: String(name), raw: toBase64(args) });
        } else {
          message = stringify({ cmd: String(name), args: args === undefined ? {} : args });
        }
      } catch (e) {
        reject(errorText(e));
        return;
      }
      handler.postMessage(message).then(function (text) {
        var reply = null;
        try {
          // WebKit answers undefined for a reply the shell let go unanswered.
          if (text !== undefined) reply = parse(text);
        } catch (e) {
          reject(errorText(e));
          return;
        }
        if (reply && reply.ok === true) resolve(reply.value);
        else reject(reply ? reply.error : null);
      }, function (e) {
        reject(errorText(e));
      });
    });
  }
  function convertFileSrc(path) {
    return assetBase + '/' + encodeURIComponent(path);
  }
  Object.defineProperty(window, '__ZELVORA__', {
    value: Object.freeze({ invoke: invoke, convertFileSrc: convertFileSrc, assetBase: assetBase }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";
}

std::string dialog_page_script() {
    return R"JS((function () {
  'use strict';
  var bridge = window.__ZELVORA__;
  if (!bridge) return;
  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
)JS";
}

bool is_page_origin(std::string_view uri) {
    std::string_view origin = kPageOrigin;
    if (!starts_with_ascii_nocase(uri, origin)) return false;
    if (uri.size() == origin.size()) return true;
    char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool is_navigation_allowed(std::string_view uri) {
    return is_page_origin(uri) || uri == "about:blank";
}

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
    if (auto raw = message.find("raw"); raw != message.end()) {
        if (!raw->is_string()) return fail("The bridge received a malformed byte payload");
        auto bytes = base64_decode(raw->get_ref<const std::string&>());
        if (!bytes) return fail("The bridge received a malformed byte payload");
        out.payload.raw = std::move(*bytes);
        out.payload.json = json();
    } else if (auto args = message.find("args"); args != message.end()) {
        out.payload = shell::payload_from_arguments(std::move(*args), parsed->too_deep, json::json_pointer("/args"));
    }
    return out;
}

std::string reply_envelope(bool ok, const json& value) {
    return reply_envelope_text(ok, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string reply_envelope_text(bool ok, const std::string& json_text) {
    return std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":") + json_text + "}";
}

void route_call(shell::App& app, shell::Invoke& call, const shell::CommandHandler& handler, const PluginAccessTest& allowed) {
    shell::ResponderPtr responder = call.responder;
    const std::string name = call.name;
    if (name.starts_with("plugin:")) {
        std::string label = call.window ? call.window->label() : std::string();
        if (!allowed || !allowed(name, label)) {
            responder->reject("Command " + name + " not allowed by ACL");
            return;
        }
        // No built-in command is implemented by this shell.
        responder->reject("Command " + name + " not found");
        return;
    }
    bool handled = false;
    try {
        handled = handler && handler(app, call);
    } catch (const std::exception& e) {
        responder->reject("Command " + name + " failed: " + e.what());
        return;
    } catch (...) {
        responder->reject("Command " + name + " failed");
        return;
    }
    if (!handled) responder->reject("Command " + name + " not found");
}

SinkResponder::SinkResponder(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::move(sink)) {}

SinkResponder::~SinkResponder() {
    if (!answered_.load()) answer(reply_envelope(false, "Command " + command_ + " ended without an answer"));
}

void SinkResponder::resolve(const json& value) {
    if (!answered_.load()) answer(reply_envelope(true, value));
}

void SinkResponder::reject(const json& value) {
    if (!answered_.load()) answer(reply_envelope(false, value));
}

void SinkResponder::resolve_json_text(const std::string& text) {
    if (!answered_.load()) answer(reply_envelope_text(true, text));
}

void SinkResponder::answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    if (sink_) sink_(std::move(envelope));
}

}  // namespace zelvora::gtk
