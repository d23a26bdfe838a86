// Scans of libraries large enough that the scan sends the statements of many files together, and
// of rows that another connection changes while the scan starts.
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "library/scanner.h"
#include "library_env.h"

namespace zelvora::library {
namespace {

using testing::LibraryEnv;
namespace fs = std::filesystem;

// More files than one statement takes, so that full and partial statements both run.
constexpr int kFiles = 300;

class ScanBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib = env.dir / "lib";
        // Small BMP headers are enough for the probes; no tools are needed.
        const std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                          4,   0,   0, 0, 3, 0, 0, 0, 1, 0, 24, 0};
        for (int f = 0; f < kFiles; ++f)
            testing::write_file(lib + "/d" + std::to_string(f % 3) + "/f" + std::to_string(f) + ".bmp", bmp);
    }

    // The paths of the rows, and the stamps they carry; every row holds its file's record.
    std::pair<std::set<std::string>, std::set<int64_t>> paths_and_stamps() {
        std::set<std::string> paths;
        std::set<int64_t> stamps;
        for (const auto& row : env.rows()) {
            paths.insert(row.path);
            stamps.insert(row.updated_at);
            EXPECT_EQ(std::tie(row.media_type, row.width, row.height, row.size), std::tuple("image", 4, 3, 30))
                << row;
        }
        return {paths, stamps};
    }

    LibraryEnv env;
    std::string lib;
};

// One file's statement is refused in the middle of many: that file alone is skipped, the other
// files of the same statement are written or stamped, and the refused file keeps the row it had.
TEST_F(ScanBatchTest, RefusedFileAmongManyIsSkippedAlone) {
    struct Case {
        const char* name;
        bool scanned_before;
        const char* trigger;
        ScanSummary expected;
    };
    const Case cases[] = {
        {"new record", false,
         "CREATE TRIGGER refuse BEFORE INSERT ON images WHEN NEW.path LIKE '%/f7.bmp' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         {kFiles - 1, 1, 0, kFiles - 1}},
        {"stamp of an unchanged row", true,
         "CREATE TRIGGER refuse BEFORE UPDATE ON images WHEN NEW.path LIKE '%/f7.bmp' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         {kFiles - 1, 1, 0, kFiles}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.exec("DELETE FROM images");
        env.exec("DROP TRIGGER IF EXISTS refuse");
        if (c.scanned_before) {
            ASSERT_EQ(run_library_scan(env.app, {lib}), (ScanSummary{kFiles, 0, 0, kFiles}));
        }
        env.exec(c.trigger);
        EXPECT_EQ(run_library_scan(env.app, {lib}), c.expected);
        auto [paths, stamps] = paths_and_stamps();
        EXPECT_EQ(paths.size(), static_cast<size_t>(c.expected.total));
        EXPECT_EQ(paths.contains(lib + "/d1/f7.bmp"), c.scanned_before);
        EXPECT_EQ(stamps.size(), c.scanned_before ? 2u : 1u) << "the kept row has the stamp it had";
    }
}

// Another connection holds the write lock. When it lets go within the busy time-out, the scan
// waits and completes. When it holds on, the scan meets the lock once, ends with the database's
// error, and every row stays as it was.
TEST_F(ScanBatchTest, WriteLockOfAnotherConnection) {
    struct Case {
        const char* name;
        bool scanned_before;
        std::string error;
    };
    const Case held[] = {
        {"new records", false, "Failed to write image record: database is locked"},
        {"stamps of unchanged rows", true, "Failed to touch image record: database is locked"},
    };
    for (const auto& c : held) {
        SCOPED_TRACE(c.name);
        env.exec("DELETE FROM images");
        if (c.scanned_before) {
            ASSERT_EQ(run_library_scan(env.app, {lib}), (ScanSummary{kFiles, 0, 0, kFiles}));
        }
        const auto before = env.rows();
        auto holder = env.open();
        ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE"));
        auto db = env.open();
        // A short busy time-out that counts how often the scan meets the lock.
        int meetings = 0;
        sqlite3_busy_handler(
            db.handle(),
            [](void* context, int tries) {
                if (tries == 0) ++*static_cast<int*>(context);
                sqlite3_sleep(1);
                return tries < 20 ? 1 : 0;
            },
            &meetings);
        auto result = scan_folders(db, {lib});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(meetings, 1);
        EXPECT_TRUE(db.autocommit()) << "the scan's transaction is rolled back";
        holder.execute("ROLLBACK");
        EXPECT_EQ(env.rows(), before);
    }

    SCOPED_TRACE("lock let go within the busy time-out");
    auto holder = env.open();
    ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)holder.execute("COMMIT");
    });
    auto db = env.open();
    auto result = scan_folders(db, {lib});
    release.join();
    EXPECT_EQ(result, (ScanSummary{kFiles, 0, 0, kFiles}));
}

// Calls `change` once, when the scan's connection begins its transaction: after the scan has read
// the existing rows, before it writes anything.
void on_begin(storage::Database& db, std::function<void()>& change) {
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) {
            auto& call = *static_cast<std::function<void()>*>(context);
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            if (call && sql && std::string_view(sql).starts_with("BEGIN")) std::exchange(call, nullptr)();
            return 0;
        },
        &change);
}

// Another connection commits between the scan's reading of the rows and its transaction: every
// row it gave a new id is still stamped, and a row it added for a file outside the folders is
// removed, as for a row the scan had read.
TEST_F(ScanBatchTest, RowsChangedByAnotherConnectionBeforeTheTransaction) {
    ASSERT_EQ(run_library_scan(env.app, {lib}), (ScanSummary{kFiles, 0, 0, kFiles}));
    auto db = env.open();
    std::function<void()> change = [&] {
        env.exec("UPDATE images SET id = id + 100000");
        env.insert({"/elsewhere/x.bmp"});
    };
    on_begin(db, change);
    EXPECT_EQ(scan_folders(db, {lib}), (ScanSummary{kFiles, 0, 1, kFiles}));
    EXPECT_FALSE(change) << "the change ran";
    auto [paths, stamps] = paths_and_stamps();
    EXPECT_EQ(paths.size(), static_cast<size_t>(kFiles));
    EXPECT_FALSE(paths.contains("/elsewhere/x.bmp"));
    EXPECT_EQ(stamps.size(), 1u);
}

// Calls `on_statement` with the text of every statement the connection starts.
void trace_statements(storage::Database& db, std::function<void(std::string_view)>& on_statement) {
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            if (sql) (*static_cast<std::function<void(std::string_view)>*>(context))(sql);
            return 0;
        },
        &on_statement);
}

// A scan that writes more new rows than the table held drops the listing's sort index inside its
// transaction and makes it again before the commit; other scans leave it alone. Either way the
// file holds the same indexes afterwards.
TEST_F(ScanBatchTest, SortIndexMadeAgainAfterWritingMostRows) {
    struct Case {
        const char* name;
        bool scanned_before;
        int rows_elsewhere;  // rows of files outside the folder, removed as stale
        int files_added;     // new files next to the scanned ones
        bool dropped;
        ScanSummary expected;
    };
    const Case cases[] = {
        {"first scan", false, 0, 0, true, {kFiles, 0, 0, kFiles}},
        {"more new rows than old ones", false, 100, 0, true, {kFiles, 0, 100, kFiles}},
        {"rescan", true, 0, 0, false, {kFiles, 0, 0, kFiles}},
        {"fewer new rows than old ones", true, 0, 100, false, {kFiles + 100, 0, 0, kFiles + 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.exec("DELETE FROM images");
        if (c.scanned_before) {
            ASSERT_EQ(run_library_scan(env.app, {lib}), (ScanSummary{kFiles, 0, 0, kFiles}));
        }
        for (int i = 0; i < c.rows_elsewhere; ++i) env.insert({"/elsewhere/x" + std::to_string(i) + ".bmp"});
        for (int i = 0; i < c.files_added; ++i)
            testing::write_file(lib + "/added/f" + std::to_string(i) + ".bmp", testing::read_bytes(lib + "/d0/f0.bmp"));
        const auto indexes = env.image_indexes();
        ASSERT_EQ(indexes.size(), 4u) << "the path constraint's, images_path_idx, images_sort_idx, images_updated_at_idx";

        auto db = env.open();
        bool dropped = false;
        std::function<void(std::string_view)> note = [&](std::string_view sql) {
            dropped = dropped || sql.starts_with("DROP INDEX");
        };
        trace_statements(db, note);
        EXPECT_EQ(scan_folders(db, {lib}), c.expected);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(env.image_indexes(), indexes);
        EXPECT_EQ(paths_and_stamps().first.size(), static_cast<size_t>(c.expected.total));
    }
}

// A scan that fails after it dropped the sort index, also in making it again, rolls the drop back
// with everything else: the file holds its rows and indexes as before.
TEST_F(ScanBatchTest, FailureAfterTheSortIndexWasDroppedKeepsIt) {
    env.insert({"/elsewhere/x.bmp"});
    const auto rows = env.rows();
    const auto indexes = env.image_indexes();
    struct Case {
        const char* name;
        std::function<void(storage::Database&)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"stale rows cannot be removed",
         [&](storage::Database&) {
             env.exec("CREATE TRIGGER keep BEFORE DELETE ON images BEGIN SELECT RAISE(ABORT, 'rows are kept'); END");
         },
         "Failed to remove stale images: rows are kept"},
        {"the index cannot be made",
         [&](storage::Database& db) {
             env.exec("DROP TRIGGER IF EXISTS keep");
             sqlite3_set_authorizer(
                 db.handle(),
                 [](void*, int action, const char*, const char*, const char*, const char*) {
                     return action == SQLITE_CREATE_INDEX ? SQLITE_DENY : SQLITE_OK;
                 },
                 nullptr);
         },
         "Failed to index media sort order: not authorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = env.open();
        c.arrange(db);
        bool dropped = false;
        std::function<void(std::string_view)> note = [&](std::string_view sql) {
            dropped = dropped || sql.starts_with("DROP INDEX");
        };
        trace_statements(db, note);
        auto result = scan_folders(db, {lib});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(dropped);
        EXPECT_TRUE(db.autocommit());
        EXPECT_EQ(env.image_indexes(), indexes);
        EXPECT_EQ(env.rows(), rows);
    }
}

// While a first scan writes without the sort index, another connection opens at once (it makes no
// index, so it waits for no lock), sees the last committed rows, and its listing order is served
// by the sort index.
TEST_F(ScanBatchTest, ReadersKeepTheSortIndexWhileTheScanWritesWithoutIt) {
    const std::string db_path = *storage::database_path(env.app);
    env.insert({"/elsewhere/x.bmp"});
    auto db = env.open();
    bool dropped = false, read = false;
    std::function<void(std::string_view)> on_statement = [&](std::string_view sql) {
        if (sql.starts_with("DROP INDEX")) dropped = true;
        if (!dropped || read || !sql.starts_with("INSERT")) return;
        read = true;
        const auto start = std::chrono::steady_clock::now();
        auto reader = storage::open_database_at(db_path);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        auto plan = reader->prepare(
            "EXPLAIN QUERY PLAN SELECT path FROM images ORDER BY modified DESC, path COLLATE NOCASE ASC, path ASC "
            "LIMIT 50");
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->step().value_or(false));
        EXPECT_NE(plan->column_text(3).find("INDEX images_sort_idx"), std::string::npos) << plan->column_text(3);
        auto count = reader->prepare("SELECT COUNT(*) FROM images");
        ASSERT_TRUE(count && count->step().value_or(false));
        EXPECT_EQ(count->column_int64(0), 1);
    };
    trace_statements(db, on_statement);
    EXPECT_EQ(scan_folders(db, {lib}), (ScanSummary{kFiles, 0, 1, kFiles}));
    EXPECT_TRUE(read) << "the scan dropped the index and wrote after it";
}

}  // namespace
}  // namespace zelvora::library
