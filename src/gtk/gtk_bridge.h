// The web view's half of the command bridge between the page and the command handler (the
// route of a call, the same in every shell, is in shell_core/bridge.h).
//
// The page posts each call as JSON text to the script message handler "zelvora" and receives,
// as the message text of the handler's reply, a JSON envelope: {"ok":true,"value":V} or
// {"ok":false,"error":E}; the injected `window.__ZELVORA__.invoke` parses it and turns it into a
// resolved or rejected promise. The envelope travels as text because WebKit rebuilds an object
// reply member by member through a hash map, so that the page saw a record's members in a
// different order on each call; parsed in the page, they keep the order the core wrote. It
// travels as the reply's message text because that needs no script value in the shell (see
// PendingReply in gtk_app_internals.cpp). Answers are always JSON, never script.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::gtk {

inline constexpr const char* kBridgeHandlerName = "zelvora";
inline constexpr const char* kPageOrigin = "app://localhost";
// The script message handler the page posts to, without an answer, once it has drawn its first
// screen (`window.__ZELVORA__.firstScreenDrawn()`): a window built to show only then comes on
// screen.
inline constexpr const char* kFirstScreenHandlerName = "zelvoraFirstScreen";

// The script injected at document start into every page: defines `window.__ZELVORA__` with
// `invoke`, `convertFileSrc`, `firstScreenDrawn` and `assetBase` (e.g.
// "http://127.0.0.1:PORT/TOKEN").
std::string bridge_script(const std::string& asset_base);

// The dialog facility's page script: `alert` and `confirm` become calls of the dialog plugin.
std::string dialog_page_script();

// True when the address belongs to the embedded page's origin ("app://localhost").
bool is_page_origin(std::string_view uri);

// Whether a web view may navigate to the address: the page origin, or the empty document.
bool is_navigation_allowed(std::string_view uri);

}  // namespace zelvora::gtk
