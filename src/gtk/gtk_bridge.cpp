#include "gtk/gtk_bridge.h"

#include <nlohmann/json.hpp>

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
      // The shell's answer, success or failure, is the envelope carried as the message text of
      // WebKit's rejection, parsed here. A fulfilled reply is WebKit's own undefined, for a reply
      // the shell let go unanswered.
      function unanswered() {
        reject(null);
      }
      function envelopeCarried(carrier) {
        var text = errorText(carrier);
        var reply;
        try {
          reply = parse(text);
        } catch (ignored) {
          reject(text);
          return;
        }
        if (!reply || typeof reply !== 'object' || typeof reply.ok !== 'boolean') reject(text);
        else if (reply.ok) resolve(reply.value);
        else reject(reply.error);
      }
      handler.postMessage(message).then(unanswered, envelopeCarried);
    });
  }
  function convertFileSrc(path) {
    return assetBase + '/' + encodeURIComponent(path);
  }
  var firstScreen = handlers && handlers.)JS" + std::string(kFirstScreenHandlerName) + R"JS(;
  function firstScreenDrawn() {
    if (firstScreen) firstScreen.postMessage('');
  }
  Object.defineProperty(window, '__ZELVORA__', {
    value: Object.freeze({
      invoke: invoke, convertFileSrc: convertFileSrc, firstScreenDrawn: firstScreenDrawn, assetBase: assetBase
    }),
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

}  // namespace zelvora::gtk
