/*
 * Builds the text of the page scripts and decides which addresses belong to the embedded page. The
 * navigation check rests on the origin check and adds just the blank document.
 */
#include "gtk/gtk_bridge.h"

#include <nlohmann/json.hpp>

#include "bridge_script.h"
#include "shared/text.h"

namespace zelvora::gtk {

using nlohmann::json;

std::string bridge_script(const std::string& asset_base) {
    json settings = {{"handler", kBridgeHandlerName},
                     {"firstScreenHandler", kFirstScreenHandlerName},
                     {"assetBase", asset_base}};
    // JSON is a valid script literal; text that is not UTF-8 is replaced.
    return std::string(kBridgeScriptSource) + "(" + settings.dump(-1, ' ', true, json::error_handler_t::replace) +
           ");\n";
}

std::string dialog_page_script() { return kDialogScriptSource; }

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
