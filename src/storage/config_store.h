// The key/value settings store in the `app_config` table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::storage {

// The value stored under `key`, or `fallback` when no row has that key.
// Error: "Failed to read config <key>: ...".
Result<std::string> read_config(Database& db, std::string_view key, std::string_view fallback);

// The value stored under `key`, or nothing when no row has that key. Same error as read_config.
Result<std::optional<std::string>> read_stored_config(Database& db, std::string_view key);

// Stores `value` under `key`, replacing an earlier value. Error: "Failed to write config <key>: ...".
Status write_config(Database& db, std::string_view key, std::string_view value);

// Stores `value` under `key` unless exactly that value is stored already (`stored` is what the
// caller read); the stored result is the same as `write_config`, but nothing is written, and no write
// lock is taken, when nothing changes.
Status write_config_if_changed(Database& db, std::string_view key, std::string_view value,
                               const std::optional<std::string>& stored);

}  // namespace zelvora::storage
