// The dialog facility's page script, which the GTK shell injects after the bridge script when its
// native dialogs are registered (src/gtk/gtk_bridge.cpp compiles this file in): `alert` and
// `confirm` become calls of the dialog plugin. Not part of the page's bundle: no module syntax.
(function () {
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
