// The permission test for the shell's built-in commands ("plugin:NAME|COMMAND").
//
// The program's own commands never pass through here; only names beginning "plugin:" are tested,
// against the allow list compiled into the application context.
#pragma once

#include <string>
#include <string_view>

#include "shared/result.h"
#include "shell/app_context.h"

namespace zelvora::shell_core {

// Who makes a call: the calling window and web view, and whether the call comes from the page
// the shell serves itself.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = true;
};

// Whether a name is one of the shell's built-in commands.
bool is_plugin_command(std::string_view name);

// The test of one built-in command call: a matching denied entry refuses it; a matching allowed
// entry admits it; anything else is refused with "Command <key> not allowed by ACL".
Status check_command_access(const shell::CommandAccessList& acl, const std::string& key,
                            const CallOrigin& origin);

// Convenience form for a window hosting one web view of the same label, on the local page.
bool is_command_allowed(const shell::CommandAccessList& acl, const std::string& key,
                        const std::string& window_label);

// The allow list the program is built with: the shell's default permission set granted to the
// windows "carousel", "zelvora" and "settings", resolved into one entry per command key.
shell::CommandAccessList default_command_access();

}  // namespace zelvora::shell_core
