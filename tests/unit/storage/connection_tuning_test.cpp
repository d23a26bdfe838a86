#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage/connection_tuning.h"
#include "storage/db.h"
#include "support.h"

using namespace zelvora::storage;
using storage_test::TempDir;
using zelvora::Status;

namespace {

// Gives -999 when the statement fails or has no row; no case expects that number, so a failure
// cannot pass for a setting.
int64_t pragma(Database& db, const std::string& name) {
    auto read = db.prepare("PRAGMA " + name);
    EXPECT_TRUE(read) << read.error();
    if (!read) return -999;
    auto row = read->step();
    EXPECT_TRUE(row && *row) << name;
    return row && *row ? read->column_int64(0) : -999;
}

// The callers ignore the outcome of these settings, so a wrong statement would go unnoticed:
// each one is read back.
TEST(ConnectionTuning, EachSettingReadsBack) {
    TempDir dir;
    auto db = open_database_at(dir.path() + "/db.sqlite3");
    ASSERT_TRUE(db) << db.error();
    // SQLite takes a negative cache_size as KiB and a positive one as pages, hence -4096 for 4096
    // KiB. For temp_store 1 means file and 2 memory; synchronous 1 is NORMAL.
    struct Case {
        const char* what;
        std::function<Status(Database&)> set;
        const char* pragma;
        int64_t value;
    } cases[] = {
        {"cache", [](Database& d) { return set_page_cache_kib(d, 4096); }, "cache_size", -4096},
        {"threads", [](Database& d) { return set_sort_threads(d, 2); }, "threads", 2},
        {"no threads", [](Database& d) { return set_sort_threads(d, 0); }, "threads", 0},
        {"files", keep_temporary_data_in_files, "temp_store", 1},
        {"memory", keep_temporary_data_in_memory, "temp_store", 2},
        {"normal sync", flush_at_checkpoints, "synchronous", 1},
    };
    // The cases run in turn on one connection, so "no threads" has to undo the 2 set just before
    // it.
    for (const auto& c : cases) {
        ASSERT_TRUE(c.set(*db)) << c.what;
        EXPECT_EQ(pragma(*db, c.pragma), c.value) << c.what;
    }
    EXPECT_TRUE(checkpoint_and_truncate_log(*db));
}

// The number changes when another connection commits, not when this one does.
TEST(ConnectionTuning, DataVersionSeesOtherConnectionsCommits) {
    TempDir dir;
    const std::string path = dir.path() + "/db.sqlite3";
    auto db = open_database_at(path);
    auto other = open_database_at(path);
    ASSERT_TRUE(db && other);
    auto before = data_version(*db);
    ASSERT_TRUE(before);
    // Outside a transaction an insert commits by itself, so this is a finished commit of the same
    // connection and the number must still stay.
    ASSERT_TRUE(db->execute("INSERT INTO app_config (key, value) VALUES ('a', '1')"));
    EXPECT_EQ(data_version(*db), before);
    ASSERT_TRUE(other->execute("INSERT INTO app_config (key, value) VALUES ('b', '2')"));
    EXPECT_NE(data_version(*db), before);
}

}  // namespace
