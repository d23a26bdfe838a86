// The settings store: defaults, empty texts, one row a key, errors that name the key.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "storage/config_store.h"
#include "storage/db.h"
#include "support.h"

using namespace zelvora::storage;
using storage_test::TempDir;

namespace {

Database open_or_die(const std::string& path) {
    auto db = open_database_at(path);
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
}

}  // namespace

// The fallback is for a missing row only. An empty text that was stored is a value and comes back
// as such.
TEST(Database, ConfigReadsDefaultsAndStoresEmptyText) {
    TempDir dir;
    auto db = open_or_die(dir / "z.sqlite3");
    EXPECT_EQ(read_config(db, "never", "fallback").value(), "fallback");
    ASSERT_TRUE(write_config(db, "k", ""));
    EXPECT_EQ(read_config(db, "k", "fallback").value(), "");
    // This view has a null data pointer. Passed on to SQLite as it is, that would bind NULL
    // instead of an empty text.
    ASSERT_TRUE(write_config(db, "k", std::string_view()));
    EXPECT_EQ(read_config(db, "k", "fallback").value(), "") << "an empty view is the empty text";
    ASSERT_TRUE(write_config(db, "k", "second"));
    EXPECT_EQ(read_config(db, "k", "fallback").value(), "second");
    // Three writes to the same key must leave one row, so a write replaces and does not append.
    auto count = db.prepare("SELECT count(*) FROM app_config WHERE key = 'k'");
    ASSERT_TRUE(count);
    ASSERT_TRUE(count->step().value());
    EXPECT_EQ(count->column_int64(0), 1);
}

TEST(Database, ConfigErrorsNameTheKey) {
    TempDir dir;
    auto db = open_or_die(dir / "z.sqlite3");
    // Without the table both directions fail inside SQLite. The error must give the key first and
    // then SQLite's own message, since the message alone does not say which setting was involved.
    ASSERT_TRUE(db.execute("DROP TABLE app_config"));
    EXPECT_EQ(read_config(db, "zelvora_theme", "white").error(),
              "Failed to read config zelvora_theme: no such table: app_config");
    EXPECT_EQ(write_config(db, "zelvora_theme", "black").error(),
              "Failed to write config zelvora_theme: no such table: app_config");
}
