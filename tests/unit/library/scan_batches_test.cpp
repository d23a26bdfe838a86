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
        if (c.scanned_before) ASSERT_EQ(run_library_scan(env.app, {lib}), (ScanSummary{kFiles, 0, 0, kFiles}));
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

}  // namespace
}  // namespace zelvora::library
