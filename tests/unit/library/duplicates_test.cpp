/*
 * Runs duplicate detection on real files in a temporary library. Cases write identical content
 * under lib, start the job, and compare its counts or error text, then look at the disk to see
 * whether a file moved. The failure cases pin down the job's order: the destination check, the
 * hashing, the opening of the database, and only then the move and the deletion of the moved
 * file's records. The last case sends the same work through the command layer and checks the JSON
 * answer.
 */
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "library/duplicates.h"
#include "support/page_route.h"
#include "unit/library/duplicates_fixture.h"

namespace zelvora::library {
namespace {

using testing::DuplicatesTest;
using testing::ImageRow;
using testing::counts;
using testing::write_text;
namespace fs = std::filesystem;

// Overlap is refused in both directions: lib/sub lies inside the library, while "/" contains it.
// Blanks around a destination are trimmed first, so padded dups is accepted and blanks alone are
// invalid.
TEST_F(DuplicatesTest, DestinationChecks) {
    fs::create_directories(lib + "/sub");
    // Shares its leading characters with lib but is a sibling folder, so a check by plain string
    // prefix would wrongly call it an overlap.
    fs::create_directories(lib + "-dups");
    write_text(env.dir / "file.txt", "x");
    const std::string invalid = "Invalid duplicate destination";
    const std::string overlap = "重复项目录不能与资源路径重叠";
    struct Case {
        std::string destination;
        std::string error;  // empty: accepted
    } cases[] = {
        {"", invalid},
        {" \t ", invalid},
        {env.dir / "missing", invalid},
        {env.dir / "file.txt", invalid},
        {lib, overlap},
        {lib + "/", overlap},
        {lib + "/sub", overlap},
        {env.dir.path(), overlap},
        {"/", overlap},
        {lib + "-dups", ""},
        {"  " + dups + " \n", ""},
    };
    for (const auto& c : cases) {
        auto result = run({lib}, c.destination);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.destination << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.destination;
            EXPECT_EQ(result.error(), c.error) << c.destination;
        }
    }
}

TEST_F(DuplicatesTest, InvalidDestinationIsReportedBeforeAnythingIsRead) {
    write_text(lib + "/a.jpg", "same");
    write_text(lib + "/b.jpg", "same");
    DedupeReadCounts io;
    // The job gets an opener rather than a connection, so this flag can show that the database was
    // never asked for.
    bool opened = false;
    auto result = detect_duplicates({lib}, lib + "/nowhere", [&] {
        opened = true;
        return storage::open_database(env.app);
    }, &io);
    EXPECT_EQ(result.error(), "Invalid duplicate destination");
    EXPECT_EQ(io.files_opened, 0u);
    EXPECT_FALSE(opened);
}

TEST_F(DuplicatesTest, EmptyFolderListGivesTheCurrentTotal) {
    // The row has no file behind it and no folder is scanned, yet the last count is 1: the total
    // comes from the table.
    env.insert(ImageRow{.path = "/elsewhere/a.jpg"});
    EXPECT_EQ(run({}, dups), counts(0, 0, 0, 0, 1));
}

TEST_F(DuplicatesTest, RecordDeletionFailuresEndTheJob) {
    struct Case {
        std::string trigger;
        std::string error;
    } cases[] = {
        {"CREATE TRIGGER keep BEFORE DELETE ON images BEGIN SELECT RAISE(ABORT, 'kept'); END",
         "Failed to remove moved duplicate from database: kept"},
        {"CREATE TRIGGER keep BEFORE DELETE ON image_thumbnails BEGIN SELECT RAISE(ABORT, 'kept'); END",
         "Failed to remove moved duplicate thumbnail: kept"},
    };
    for (const auto& c : cases) {
        // The previous case left b.jpg in dups, so the files and the rows are rebuilt from
        // nothing.
        fs::remove_all(lib);
        fs::remove_all(dups);
        fs::create_directories(dups);
        env.exec("DELETE FROM images");
        env.exec("DELETE FROM image_thumbnails");
        indexed(lib + "/a.jpg", "same");
        indexed(lib + "/b.jpg", "same");
        // Installed after the clean-up and seeding, because the DELETE statements above would
        // abort on it too.
        env.exec(c.trigger);
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // The move happened before the deletion failed.
        EXPECT_TRUE(fs::exists(dups + "/b.jpg"));
        // Both triggers are named keep and share one database, so this one must go before the next
        // case clears the tables.
        env.exec("DROP TRIGGER keep");
    }
}

TEST_F(DuplicatesTest, DatabaseFailureComesAfterHashingAndBeforeAnyMove) {
    write_text(lib + "/a.jpg", "same");
    write_text(lib + "/b.jpg", "same");
    DedupeReadCounts io;
    auto result = detect_duplicates({lib}, dups, [] { return Result<storage::Database>(fail("no database")); }, &io);
    EXPECT_EQ(result.error(), "no database");
    // One open for each file shows that both were hashed before the opener's failure ended the
    // job.
    EXPECT_EQ(io.files_opened, 2u);
    EXPECT_TRUE(fs::exists(lib + "/b.jpg"));
}

// A database that cannot be written is found before the first move, not after it.
TEST_F(DuplicatesTest, UnwritableDatabaseIsFoundBeforeAnyMove) {
    for (const auto& c : testing::unwritable_databases(env)) {
        SCOPED_TRACE(c.name);
        write_text(lib + "/a.jpg", "same");
        write_text(lib + "/b.jpg", "same");
        auto result = detect_duplicates({lib}, dups, c.open);
        ASSERT_FALSE(result);
        // The text is the one a failed deletion would give, for example ending in "database is
        // locked", although no file has moved yet.
        EXPECT_EQ(result.error(), "Failed to remove moved duplicate from database: " + c.cause);
        EXPECT_TRUE(fs::exists(lib + "/b.jpg"));
        EXPECT_TRUE(fs::is_empty(dups));
    }
}

TEST_F(DuplicatesTest, CommandAnswersTheSummary) {
    write_text(lib + "/a.jpg", "same");
    write_text(lib + "/b.jpg", "same");
    app::Runtime runtime(2);
    app::RuntimeOverride use(runtime);
    auto call = shell::make_call("deduplicate_resources", {{"paths", {lib}}, {"destinationPath", dups}});
    ASSERT_TRUE(test::deliver_to_commands(env.app, call.invoke));
    call.invoke.responder.reset();
    ASSERT_TRUE(call.outcome->wait(std::chrono::seconds(30)));
    // Two files are checked and one is moved. The total is 0 because the files were written
    // without any rows in the table.
    EXPECT_EQ(call.outcome->text,
              R"({"checked":2,"duplicates":1,"moved":1,"skipped":0,"total":0,"maxFileSize":104857600})");

    // A refused destination still counts as a delivered command; the failure arrives through the
    // outcome.
    auto bad = shell::make_call("deduplicate_resources", {{"paths", {lib}}, {"destinationPath", lib}});
    ASSERT_TRUE(test::deliver_to_commands(env.app, bad.invoke));
    bad.invoke.responder.reset();
    ASSERT_TRUE(bad.outcome->wait(std::chrono::seconds(30)));
    ASSERT_TRUE(bad.outcome->error());
    EXPECT_EQ(*bad.outcome->error(), "重复项目录不能与资源路径重叠");
}

}  // namespace
}  // namespace zelvora::library
