/*
 * Decides whether a page in a given window may call a built-in command, and builds the allow list
 * that decision reads. A check looks up the exact command key in the denied table, then in the
 * allowed one; an entry counts when the call's origin and one of its label patterns fit. The list
 * itself comes from a fixed table of plugins and commands, each granted to the same three windows,
 * and leaves the denied table empty. Nothing is remembered between checks, so the answer depends
 * on the list and origin passed in.
 */
#include "shell_core/acl.h"

#include <array>

#include "shell/window_labels.h"

namespace zelvora::shell_core {

namespace {

// A window or web-view label pattern: "*" any run of characters, "?" one character; anything
// else is literal. The compiled capability uses plain labels.
bool label_matches(std::string_view pattern, std::string_view label) {
    // `star` and `mark` hold the last "*" and the label position its run reaches, so a mismatch
    // lengthens that run by one and retries. With "a*c" and "abcc", c first matches the third
    // character, the pattern runs out with one left, and the run grows to "bc" so that the last c
    // matches.
    size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The label is used up here, so anything left but trailing stars is unmatched: "ab*" fits
    // "ab", "ab?" does not.
    return p == pattern.size();
}

// A local-only entry is ruled out before its labels are read. After that one match in either list
// is enough, and an entry with both lists empty matches nobody.
bool entry_matches(const shell::AllowedCommand& entry, const CallOrigin& origin) {
    if (entry.local_origin && !origin.local) return false;
    for (const auto& w : entry.windows)
        if (label_matches(w, origin.window_label)) return true;
    for (const auto& v : entry.webviews)
        if (label_matches(v, origin.webview_label)) return true;
    return false;
}

// Patterns apply to labels only; the key must be equal. An unknown key gives false, which refuses
// the call in the allowed table but lets it go on in the denied one.
bool any_matches(const std::map<std::string, std::vector<shell::AllowedCommand>>& table,
                 const std::string& key, const CallOrigin& origin) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    for (const auto& entry : it->second)
        if (entry_matches(entry, origin)) return true;
    return false;
}

// Neither member owns its data: an initializer_list only refers to an array made where the Grant
// is initialised, so a Grant filled from a short-lived list would dangle.
struct Grant {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// The default permission set of each built-in plugin, as granted to the page's windows.
const std::array<Grant, 9>& default_grants() {
    // The row count is part of the type, so a new plugin needs the number changed here and in the
    // return type.
    static const std::array<Grant, 9> grants{{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "shell_version", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
          "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
          "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
          "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    }};
    return grants;
}

}  // namespace

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

Status check_command_access(const shell::CommandAccessList& acl, const std::string& key,
                            const CallOrigin& origin) {
    // The denied table is asked first, so it wins when both match.
    if (!any_matches(acl.denied, key, origin) && any_matches(acl.allowed, key, origin)) return {};
    return fail("Command " + key + " not allowed by ACL");
}

bool is_command_allowed(const shell::CommandAccessList& acl, const std::string& key,
                        const std::string& window_label) {
    return check_command_access(acl, key, CallOrigin{window_label, window_label, true}).has_value();
}

shell::CommandAccessList default_command_access() {
    shell::CommandAccessList acl;
    for (const auto& grant : default_grants()) {
        for (auto command : grant.commands) {
            shell::AllowedCommand entry;
            // "event" and "emit" give "plugin:event|emit", which a call's name must equal to be
            // found.
            entry.key = "plugin:" + std::string(grant.plugin) + "|" + std::string(command);
            entry.windows = {std::string(shell::kCarouselLabel), std::string(shell::kZelvoraLabel), std::string(shell::kSettingsLabel)};
            entry.local_origin = true;
            std::string key = entry.key;
            // Indexing creates the vector on first use; a command listed twice would add an equal
            // entry, not change the answer.
            acl.allowed[key].push_back(std::move(entry));
        }
    }
    return acl;
}

}  // namespace zelvora::shell_core
