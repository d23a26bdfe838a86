// The command table: every command the page can call, with its argument keys and its body.
#pragma once

#include <span>
#include <string_view>

#include "app/dispatch.h"

namespace zelvora::app {

// The rows of the table. A name without a row is answered "Command <name> not found".
std::span<const CommandRow> command_table();

// The row whose name is exactly `name` (case-sensitive, the whole name), or null.
const CommandRow* find_command(std::string_view name);

}  // namespace zelvora::app
