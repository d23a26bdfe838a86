#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/repair.h"
#include "unit/library/repair_fixture.h"

namespace zelvora::library {
namespace {

using testing::RepairTest;
using testing::write_file;
namespace fs = std::filesystem;

// A job that ends with an error keeps the records it wrote before it.
TEST_F(RepairTest, RecordsWrittenBeforeAFailureStay) {
    // The walk takes the files of a folder before those of its sub-folders.
    indexed("a.jpg", testing::png_bytes(3, 2));
    indexed("sub/z.jpg", testing::png_bytes(3, 2));
    env.exec("CREATE TRIGGER keep BEFORE DELETE ON images WHEN OLD.path LIKE '%/sub/%' "
             "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to update repaired image record: kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "sub/z.png"}));
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, lib + "/a.png");
    EXPECT_EQ(rows[0].width, 3);
    EXPECT_EQ(rows[1].path, lib + "/sub/z.jpg");  // its deletion failed
}

// A failed record ends the job at that file: the files before it have their new records, and the
// files renamed after it are a handful against the files left.
TEST_F(RepairTest, FailureAmongManyFilesStopsTheRenamesSoon) {
    constexpr int kFiles = 3000, kRecorded = 300;
    ASSERT_NO_FATAL_FAILURE(misnamed_with_records(kFiles));
    // The deletion after the first kRecorded fails, whichever file the walk gives then.
    env.exec("CREATE TABLE deleted (n INTEGER NOT NULL)");
    env.exec("INSERT INTO deleted VALUES (0)");
    env.exec("CREATE TRIGGER keep BEFORE DELETE ON images WHEN (SELECT n FROM deleted) >= " +
             std::to_string(kRecorded) + " BEGIN SELECT RAISE(ABORT, 'kept'); END");
    env.exec("CREATE TRIGGER count AFTER DELETE ON images BEGIN UPDATE deleted SET n = n + 1; END");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to update repaired image record: kept");
    int renamed = 0;
    for (const auto& n : names()) renamed += n.ends_with(".png");
    EXPECT_GT(renamed, kRecorded);  // the failing file was renamed before its record failed
    EXPECT_LE(renamed, kRecorded + 600) << "renamed of " << kFiles << " files";
    int new_records = 0;
    for (const auto& row : env.rows()) {
        EXPECT_TRUE(fs::exists(row.path) || row.path.ends_with(".jpg")) << row.path;
        if (!row.path.ends_with(".png")) continue;
        ++new_records;
        EXPECT_TRUE(fs::exists(row.path)) << row.path;
        EXPECT_EQ(row.width, 3) << row.path;
    }
    EXPECT_EQ(new_records, kRecorded);
}

TEST_F(RepairTest, FailedRenameKeepsTheNameAndTheRecords) {
    indexed("e.jpg", testing::png_bytes(2, 2));
    int code = testing::in_private_mounts([&] {
        if (!testing::bind_mount(lib, lib, true)) return testing::kNoNamespace;
        auto result = run();
        return result && *result == RepairSummary{0, 1, 1} ? 0 : 1;
    });
    if (code == testing::kNoNamespace) GTEST_SKIP() << "a read-only folder needs a private mount namespace";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"e.jpg"});
    EXPECT_EQ(env.count("images"), 1);
    EXPECT_EQ(env.count("image_thumbnails"), 1);
}

TEST_F(RepairTest, RecordDeletionFailuresEndTheJobWithoutReload) {
    struct Case {
        std::string table, error;
    } cases[] = {
        {"images", "Failed to update repaired image record: kept"},
        {"image_thumbnails", "Failed to update repaired thumbnail record: kept"},
    };
    auto grid = env.app.add_window("zelvora");
    for (const auto& c : cases) {
        fs::remove_all(lib);
        env.exec("DELETE FROM images");
        env.exec("DELETE FROM image_thumbnails");
        indexed("e.jpg", testing::png_bytes(2, 2));
        env.exec("CREATE TRIGGER keep BEFORE DELETE ON " + c.table + " BEGIN SELECT RAISE(ABORT, 'kept'); END");
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(names(), std::vector<std::string>{"e.png"});  // renamed before the failure
        env.exec("DROP TRIGGER keep");
    }
    EXPECT_TRUE(grid->scripts().empty());
}

TEST_F(RepairTest, DatabaseFailureRenamesNothing) {
    write_file(lib + "/e.jpg", testing::png_bytes(2, 2));
    auto result = repair_extensions({lib}, [] { return Result<storage::Database>(fail("no database")); });
    EXPECT_EQ(result.error(), "no database");
    EXPECT_EQ(names(), std::vector<std::string>{"e.jpg"});
}

// A database that cannot be written is found before the first rename, not after it.
TEST_F(RepairTest, UnwritableDatabaseIsFoundBeforeAnyRename) {
    // Enough files for every worker to come to its first rename at about the same time.
    std::vector<std::string> files;
    for (int i = 0; i < 600; ++i) {
        files.push_back("d" + std::to_string(i % 3) + "/e" + std::to_string(i) + ".jpg");
        write_file(lib + "/" + files.back(), testing::png_bytes(2, 2));
    }
    std::sort(files.begin(), files.end());
    for (const auto& c : testing::unwritable_databases(env)) {
        SCOPED_TRACE(c.name);
        auto result = repair_extensions({lib}, c.open);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Failed to update repaired image record: " + c.cause);
        EXPECT_EQ(names(), files);
    }
}

}  // namespace
}  // namespace zelvora::library
