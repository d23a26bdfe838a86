/*
 * Keeps settings as text, one row of app_config per key. Both reads go through read_stored_config,
 * which tells a missing row from an empty value; read_config then puts the fallback in place of
 * the missing row. A conditional write compares against what the caller read before and hands on
 * to write_config only when the two differ.
 */
#include "storage/config_store.h"

#include <string>
#include <utility>

namespace zelvora::storage {

Result<std::optional<std::string>> read_stored_config(Database& db, std::string_view key) {
    auto failure = [&](const std::string& cause) {
        return fail("Failed to read config " + std::string(key) + ": " + cause);
    };
    auto stmt = db.prepare("SELECT value FROM app_config WHERE key = ?1");
    if (!stmt) return failure(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound) return failure(bound.error());
    auto row = stmt->step();
    if (!row) return failure(row.error());
    // A missing key is a success with an empty optional, not an error; a stored empty string comes
    // back as a value, so it does not trigger the fallback.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
}

Result<std::string> read_config(Database& db, std::string_view key, std::string_view fallback) {
    auto stored = TRY(read_stored_config(db, key));
    if (!stored) return std::string(fallback);
    return std::move(*stored);
}

Status write_config(Database& db, std::string_view key, std::string_view value) {
    auto failure = [&](const std::string& cause) {
        return fail("Failed to write config " + std::string(key) + ": " + cause);
    };
    // A single upsert needs no prior read or transaction to choose between insert and update; ON
    // CONFLICT(key) relies on key being the table's primary key.
    auto stmt = db.prepare(
        "INSERT INTO app_config (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) return failure(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound) return failure(bound.error());
    if (auto bound = stmt->bind(2, value); !bound) return failure(bound.error());
    if (auto ran = stmt->run(); !ran) return failure(ran.error());
    return {};
}

Status write_config_if_changed(Database& db, std::string_view key, std::string_view value,
                               const std::optional<std::string>& stored) {
    // An absent `stored` leads to a write even when `value` is empty. The table is not read again,
    // so `stored` must still be current for the skip to be right.
    if (stored && *stored == value) return {};
    return write_config(db, key, value);
}

}  // namespace zelvora::storage
