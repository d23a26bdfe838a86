// The page's bridge to the native core, which the GTK shell injects at document start into every
// page (src/gtk/gtk_bridge.cpp compiles this file in and calls the function with its settings:
// `handler` and `firstScreenHandler`, the names of its script message handlers, and `assetBase`,
// the base of asset URLs). It defines `window.__ZELVORA__` with `invoke`, `convertFileSrc`,
// `firstScreenDrawn` and `assetBase`. Not part of the page's bundle: no module syntax.
(function (config) {
  'use strict';
  if (window.__ZELVORA__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[config.handler];
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var assetBase = config.assetBase;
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
  var firstScreen = handlers && handlers[config.firstScreenHandler];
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
})
