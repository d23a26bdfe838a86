/*
 * Tests the opening of the database: creating the tables, migrating older layouts, locking between
 * connections, and the permissions of the files. Most tests arrange a file through a plain SQLite
 * connection, open it with the code under test, and inspect the result through a plain connection
 * again, so a fault in the wrapper cannot hide itself. Connections are closed by leaving a block,
 * and where that happens matters: it ends transactions and decides whether the log files still
 * exist. Tests that need root or another user check for that or use a helper.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "storage/config_store.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "support.h"

using namespace zelvora::storage;
using storage_test::TempDir;
using storage_test::TestApp;
namespace fs = std::filesystem;

namespace {

// A plain connection for arranging and inspecting a file, outside the code under test.
struct Raw {
    explicit Raw(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~Raw() { sqlite3_close(db); }
    // Runs one or more statements. A failed ASSERT leaves only this function; the test that called
    // it goes on.
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    }
    // Returns one string per row with the columns joined by "|", numbers as text and NULL as a
    // word, so whole tables can be compared with literals such as "1|/A|10".
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        // The statement stays null when preparing failed; the loop is then skipped and an empty
        // list returned.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i) row += "|";
                // The text belongs to SQLite and lasts only until the next step, so it is copied
                // into the row at once.
                const auto* text = sqlite3_column_text(stmt, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
        // An unfinished statement would make sqlite3_close refuse to close the connection.
        sqlite3_finalize(stmt);
        return out;
    }
    sqlite3* db = nullptr;
};

// Leaves out SQLite's internal entries, such as automatic indexes, and sorts by name so the result
// does not depend on the order of creation.
std::vector<std::string> names_of(Raw& raw, const std::string& type) {
    return raw.column("SELECT name FROM sqlite_master WHERE type = '" + type +
                      "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

Database open_or_die(const std::string& path) {
    auto db = open_database_at(path);
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
}

}  // namespace

TEST(Database, NewFileHasTheFourTablesAndFiveIndexes) {
    TempDir dir;
    // Neither of the two folder levels exists yet; opening has to create both.
    TestApp app(dir / "data/nested");
    auto db = open_database(app);
    ASSERT_TRUE(db) << db.error();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/nested"));

    Raw raw(app.db_path());
    EXPECT_EQ(names_of(raw, "table"),
              (std::vector<std::string>{"app_config", "image_thumbnails", "images", "source_paths"}));
    EXPECT_EQ(names_of(raw, "index"),
              (std::vector<std::string>{"image_thumbnails_updated_at_idx", "images_path_idx",
                                        "images_sort_idx", "images_updated_at_idx",
                                        "source_paths_path_idx"}));
    auto columns = table_columns(*db, "images");
    ASSERT_TRUE(columns);
    EXPECT_EQ(*columns, (std::vector<std::string>{"id", "path", "media_type", "width", "height",
                                                  "modified", "size", "updated_at"}));
    // WAL mode is recorded in the file itself, so a separate connection can confirm it.
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// A new file gets the larger pages; a file made with other pages keeps them and opens as before.
TEST(Database, NewFilesGetLargePagesOldFilesKeepTheirs) {
    TempDir dir;
    {
        auto db = open_or_die(dir / "new.sqlite3");
    }
    {
        Raw old(dir / "old.sqlite3");
        // The page size has to be chosen before the first table is written; after that it is part
        // of the file.
        old.exec("PRAGMA page_size = 4096");
        old.exec("CREATE TABLE kept (x INTEGER)");
        old.exec("INSERT INTO kept VALUES (7)");
    }
    {
        auto db = open_or_die(dir / "old.sqlite3");
        // The old file had no images table, so this insert shows that opening added the tables
        // beside the existing one.
        ASSERT_TRUE(db.execute("INSERT INTO images (path, width, height, modified, size, updated_at) "
                               "VALUES ('/a.jpg', 1, 1, 1, 1, 1)"));
    }
    Raw made(dir / "new.sqlite3"), old(dir / "old.sqlite3");
    EXPECT_EQ(made.column("PRAGMA page_size"), std::vector<std::string>{std::to_string(kNewFilePageSize)});
    EXPECT_EQ(old.column("PRAGMA page_size"), std::vector<std::string>{"4096"});
    EXPECT_EQ(old.column("SELECT x FROM kept"), std::vector<std::string>{"7"});
    EXPECT_EQ(old.column("SELECT path FROM images"), std::vector<std::string>{"/a.jpg"});
    EXPECT_EQ(old.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(Database, SecondOpenChangesNothing) {
    TempDir dir;
    std::string path = dir / "z.sqlite3";
    {
        auto db = open_or_die(path);
        ASSERT_TRUE(db.execute("INSERT INTO source_paths (path, created_at) VALUES ('/a', 1)"));
    }
    // Stays open across the second opening, so the before and after values come from the same
    // connection.
    Raw raw(path);
    auto schema = raw.column("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    // This number goes up with any schema change. It would reveal a table that was dropped and
    // made again with the same text, which the comparison of the schema cannot.
    auto version = raw.column("PRAGMA schema_version");
    auto rows = raw.column("SELECT * FROM source_paths");
    { auto again = open_or_die(path); }
    EXPECT_EQ(raw.column("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(raw.column("PRAGMA schema_version"), version);
    EXPECT_EQ(raw.column("SELECT * FROM source_paths"), rows);
}

TEST(Database, SourcePathsWithoutIdAreRebuiltInCaseInsensitiveOrder) {
    TempDir dir;
    std::string path = dir / "z.sqlite3";
    {
        Raw raw(path);
        raw.exec("CREATE TABLE source_paths (path TEXT NOT NULL, created_at INTEGER NOT NULL)");
        raw.exec("INSERT INTO source_paths VALUES ('/b', 20), ('/A', 10), ('/c', 30), ('/a', 5)");
    }
    // The returned connection is a temporary and closes at the end of this line, so the migration
    // is finished before the file is inspected.
    open_or_die(path);
    Raw raw(path);
    // "/A" and "/a" are different paths; NOCASE orders them as equal, keeping insertion order.
    EXPECT_EQ(raw.column("SELECT id, path, created_at FROM source_paths ORDER BY id"),
              (std::vector<std::string>{"1|/A|10", "2|/a|5", "3|/b|20", "4|/c|30"}));
    // No helper table may be left behind once the rows have been copied.
    EXPECT_TRUE(raw.column("SELECT name FROM sqlite_master WHERE name = 'source_paths_old'").empty());
}

// Column names are compared with their case, so "ID" does not count as "id" and the table is
// rebuilt. The old number 7 is not carried over: the row is numbered afresh and gets 1.
TEST(Database, SourcePathsWithUpperCaseIdColumnAreRebuilt) {
    TempDir dir;
    std::string path = dir / "z.sqlite3";
    {
        Raw raw(path);
        raw.exec("CREATE TABLE source_paths (ID INTEGER, path TEXT, created_at INTEGER)");
        raw.exec("INSERT INTO source_paths VALUES (7, '/x', 1)");
    }
    auto db = open_or_die(path);
    auto columns = table_columns(db, "source_paths");
    ASSERT_TRUE(columns);
    EXPECT_EQ(*columns, (std::vector<std::string>{"id", "path", "created_at"}));
    Raw raw(path);
    EXPECT_EQ(raw.column("SELECT id, path FROM source_paths"), std::vector<std::string>{"1|/x"});
}

TEST(Database, LegacyImagesAreRebuiltAsImageRowsInListingOrder) {
    // Two separate reasons for a rebuild: a source_path column that is no longer used, or a
    // missing id.
    struct Case {
        const char* name;
        const char* create;
    } cases[] = {
        {"with source_path",
         "CREATE TABLE images (id INTEGER PRIMARY KEY, source_path TEXT, path TEXT, media_type TEXT, "
         "width INTEGER, height INTEGER, modified INTEGER, size INTEGER, updated_at INTEGER)"},
        {"without id",
         "CREATE TABLE images (path TEXT, media_type TEXT, width INTEGER, height INTEGER, "
         "modified INTEGER, size INTEGER, updated_at INTEGER)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir / "z.sqlite3";
        {
            Raw raw(path);
            raw.exec(c.create);
            // The old table already has an index of this name. The rebuild has to deal with it and
            // end with exactly one, as checked below.
            raw.exec("CREATE INDEX images_sort_idx ON images(modified DESC, path COLLATE NOCASE ASC)");
            raw.exec("INSERT INTO images (path, media_type, width, height, modified, size, updated_at) "
                     "VALUES ('/old.mp4', 'video', 1, 2, 100, 3, 9), ('/b.jpg', 'image', 4, 5, 200, 6, 9), "
                     "('/A.jpg', 'video', 7, 8, 200, 9, 9), ('/b.jpg', 'image', 1, 1, 50, 1, 9)");
        }
        { open_or_die(path); }
        // The new ids follow the listing order: /A.jpg and /b.jpg share 200 and are ordered by
        // path, then comes /old.mp4 with 100. The second /b.jpg, with 50, is dropped because a
        // path may occur once.
        Raw raw(path);
        // Newest first, then path without regard to case; of the two /b.jpg rows the first in that
        // order stays. Every row becomes an image row.
        EXPECT_EQ(raw.column("SELECT id, path, media_type, width, modified FROM images ORDER BY id"),
                  (std::vector<std::string>{"1|/A.jpg|image|7|200", "2|/b.jpg|image|4|200",
                                            "3|/old.mp4|image|1|100"}));
        auto indexes = names_of(raw, "index");
        EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "images_updated_at_idx"), 0)
            << "the rebuild drops it until the next opening";
        EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "images_sort_idx"), 1);
        { open_or_die(path); }
        indexes = names_of(raw, "index");
        EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "images_updated_at_idx"), 1);
    }
}

// Both tables lack an id, so a rebuild starts and then fails on a column that the copy needs. The
// whole rebuild must be undone, or the rows would be stranded under another table name.
TEST(Database, FailedMigrationLeavesTheOldTableAndRows) {
    struct Case {
        const char* name;
        const char* create;
        const char* insert;
        const char* table;
        const char* failure;
    } cases[] = {
        {"source paths without created_at", "CREATE TABLE source_paths (path TEXT)",
         "INSERT INTO source_paths VALUES ('/keep/a'), ('/keep/b')", "source_paths",
         "Failed to migrate source paths: no such column: created_at"},
        {"images without size",
         "CREATE TABLE images (path TEXT, width INTEGER, height INTEGER, modified INTEGER, "
         "updated_at INTEGER)",
         "INSERT INTO images VALUES ('/keep/a.jpg', 1, 1, 1, 1), ('/keep/b.jpg', 1, 1, 1, 1)", "images",
         "Failed to migrate media records: no such column: size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir / "z.sqlite3";
        {
            Raw raw(path);
            raw.exec(c.create);
            raw.exec(c.insert);
        }
        auto db = open_database_at(path);
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error(), c.failure);
        // A fresh connection sees only what reached the file. Two rows under the original name and
        // no "_old" table mean that the rollback was complete.
        Raw raw(path);
        EXPECT_EQ(raw.column(std::string("SELECT count(*) FROM ") + c.table),
                  std::vector<std::string>{"2"});
        EXPECT_TRUE(raw.column("SELECT name FROM sqlite_master WHERE name LIKE '%_old'").empty());
        // Opening again fails the same way and still loses nothing.
        auto again = open_database_at(path);
        ASSERT_FALSE(again);
        EXPECT_EQ(raw.column(std::string("SELECT count(*) FROM ") + c.table),
                  std::vector<std::string>{"2"});
    }
}

TEST(Database, OpenAndFolderErrors) {
    TempDir dir;
    {
        // Opening by path does not create the parent folder; only opening through the application
        // does.
        auto db = open_database_at(dir / "missing/z.sqlite3");
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error(), "Failed to open database: unable to open database file");
    }
    {
        TestApp app(dir / "data");
        // The same error has to come through all three functions unchanged, without another prefix
        // at each level.
        app.fail_app_data_dir("no home");
        EXPECT_EQ(resolve_app_data_dir(app).error(), "Failed to resolve app data directory: no home");
        EXPECT_EQ(database_path(app).error(), "Failed to resolve app data directory: no home");
        EXPECT_EQ(open_database(app).error(), "Failed to resolve app data directory: no home");
    }
    {
        // A plain file where a folder is needed makes creating the data folder fail. Opening must
        // report that cause and not a later one from SQLite.
        storage_test::write_file(dir / "file", "x");
        TestApp app(dir / "file/data");
        EXPECT_EQ(resolve_app_data_dir(app).error(), "Failed to create app data directory: Not a directory");
        EXPECT_EQ(open_database(app).error(), "Failed to create app data directory: Not a directory");
    }
    {
        TestApp app(dir / "ok");
        auto path = database_path(app);
        ASSERT_TRUE(path);
        // Asking for the path creates the folder if needed but says nothing about the database
        // file being there.
        EXPECT_EQ(*path, dir / "ok/zelvora.sqlite3");
    }
}

// A scan holds one write transaction for its whole walk; the listing's connection must still open,
// read settings and run the settings write-backs that change nothing.
TEST(Database, ReadersGoOnWhileAnotherConnectionHoldsAWriteTransaction) {
    TempDir dir;
    TestApp app(dir / "data");
    {
        auto db = open_database(app);
        ASSERT_TRUE(db);
        // The first read writes its default back. Done here, before the lock, it leaves the later
        // reads with nothing to write.
        ASSERT_TRUE(read_thumbnail_dir(app, *db));  // stores the value once
        ASSERT_TRUE(read_generated_content_dir(app, *db));
        ASSERT_TRUE(write_config(*db, "zelvora_theme", "black"));
    }
    auto writer = open_database(app);
    ASSERT_TRUE(writer);
    // A small page cache makes the writer spill its changes to the file while the transaction is
    // open, as a scan of a large library does.
    ASSERT_TRUE(writer->execute("PRAGMA cache_size = 2"));
    auto tx = Transaction::begin(*writer);
    ASSERT_TRUE(tx);
    auto insert = writer->prepare(
        "INSERT INTO images (path, width, height, modified, size, updated_at) VALUES (?1, 1, 1, 1, 1, 1)");
    ASSERT_TRUE(insert);
    // 2000 rows with paths of over 100 characters are far more than two pages can hold, so
    // uncommitted pages go to the log during the loop.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(insert->bind(1, "/library/folder/" + std::string(100, 'x') + std::to_string(i)));
        ASSERT_TRUE(insert->run());
        // A statement has to be reset before it can be bound and run again.
        ASSERT_TRUE(insert->reset());
    }
    ASSERT_TRUE(writer->execute("UPDATE app_config SET value = 'white' WHERE key = 'zelvora_theme'"));

    // Opening happens while the write lock is held, so the checks at opening may not write
    // anything when the file is already current.
    auto reader = open_database(app);
    ASSERT_TRUE(reader) << reader.error();
    // In WAL mode a reader sees the last committed state, so it gets "black" although "white" is
    // already in the open transaction.
    EXPECT_EQ(read_config(*reader, "zelvora_theme", "").value(), "black");
    {
        // The block limits the life of the statement. One left standing on its row would hold the
        // reader on its old snapshot, and the last check would still see "black".
        auto count = reader->prepare("SELECT count(*) FROM images");
        ASSERT_TRUE(count);
        ASSERT_TRUE(count->step().value()) << "the listing's reads go on";
        EXPECT_EQ(count->column_int64(0), 0);
    }
    EXPECT_TRUE(read_thumbnail_dir(app, *reader)) << "the write-back must not need the lock";
    EXPECT_TRUE(read_generated_content_dir(app, *reader));
    ASSERT_TRUE(tx->commit());
    // The same connection sees the new value as soon as the commit is done, without reopening.
    EXPECT_EQ(read_config(*reader, "zelvora_theme", "").value(), "white");
}

// Run as root, each connection that opens the log used to give it the database's owner again, and
// that call waits for any truncation of the log under way. A log that has that owner already is
// left alone (its change time stays); one that has another owner still gets the database's.
TEST(Database, RootOpensTheLogWithoutChangingAnOwnerThatIsRight) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a process run as root changes the owner of the log";
    TempDir dir;
    const std::string path = dir / "z.sqlite3";
    const std::string log = path + "-wal";
    auto first = open_or_die(path);  // keeps the log in place
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    // Longer than the steps in which file times advance, so a change of owner at the next opening
    // would give a visibly later time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    { auto second = open_or_die(path); }
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    // Setting an owner updates the change time even when the owner stays the same, so an equal
    // time proves that no such call was made.
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

    constexpr uid_t kOther = 65534;
    // Only the database file changes hands here. The log still has the old owner, and the next
    // opening has to bring it in line.
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
    { auto third = open_or_die(path); }
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, kOther);
    EXPECT_EQ(after.st_gid, kOther);
}

TEST(Database, WriterWaitsForAShortLockAndThenSucceeds) {
    TempDir dir;
    std::string path = dir / "z.sqlite3";
    auto holder = open_or_die(path);
    auto other = open_or_die(path);
    // Taken before the thread starts, so the write below is certain to meet the lock.
    ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE"));
    // The lock is released from another thread because the write blocks this one. The connection
    // has to wait at least these 200 ms before it gives up as busy.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)holder.execute("COMMIT");
    });
    auto written = write_config(other, "k", "v");
    // Joined before the result is checked, since holder is used by the thread until then.
    release.join();
    EXPECT_TRUE(written) << written.error();
}

TEST(Transaction, RollsBackWhenNotCommitted) {
    TempDir dir;
    auto db = open_or_die(dir / "z.sqlite3");
    {
        // The transaction object goes out of scope without a commit, and its destructor has to
        // roll back the write made through the same connection.
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(write_config(db, "k", "v"));
    }
    // Autocommit is on only when no transaction is open, so this shows that the rollback really
    // ran.
    EXPECT_TRUE(db.autocommit());
    EXPECT_EQ(read_config(db, "k", "none").value(), "none");
}

// A file of an older layout marks, once, the rows that layout may have stored otherwise for the
// next scan to probe: from version 0 the formats that can carry a turn and the clips that can have
// non-square pixels, from version 1 only the clips. The others, and every row written later, keep
// their values.
TEST(Database, RowsOfAnOlderLayoutAreMarkedForAProbeOnce) {
    struct Case {
        int from;
        // -1 is the mark for a new probe; any other number is the size the row was stored with.
        // The inserted sizes run from 11 to 24 without repeats, so a row that was left alone is
        // recognised by its own number.
        std::vector<std::string> sizes;  // of the rows a.JPG to jpg, in order
    };
    const Case cases[] = {
        {0, {"-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1", "20", "21", "-1", "-1", "24"}},
        {1, {"11", "12", "13", "14", "15", "16", "-1", "-1", "-1", "20", "21", "-1", "-1", "24"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("from version " + std::to_string(c.from));
        TempDir dir;
        std::string path = dir / "z.sqlite3";
        { auto made = open_or_die(path); }
        {
            Raw raw(path);
            EXPECT_EQ(raw.column("PRAGMA user_version"), std::vector<std::string>{"2"}) << "a new file is current";
            // The file has the current tables and is only labelled as older, so the marking is
            // tested apart from any rebuild.
            raw.exec("PRAGMA user_version = " + std::to_string(c.from));
            // Upper-case extensions must be recognised too. The last row is named "jpg" without a
            // dot: it has no extension and must not be marked.
            raw.exec("INSERT INTO images (path, media_type, width, height, modified, size, updated_at) VALUES "
                     "('/l/a.JPG', 'image', 40, 30, 100, 11, 5), ('/l/b.jpeg', 'image', 40, 30, 100, 12, 5), "
                     "('/l/c.png', 'image', 40, 30, 100, 13, 5), ('/l/d.webp', 'image', 40, 30, 100, 14, 5), "
                     "('/l/e.tif', 'image', 40, 30, 100, 15, 5), ('/l/f.TIFF', 'image', 40, 30, 100, 16, 5), "
                     "('/l/g.mp4', 'video', 40, 30, 100, 17, 5), ('/l/h.MOV', 'video', 40, 30, 100, 18, 5), "
                     "('/l/i.m4v', 'video', 40, 30, 100, 19, 5), ('/l/j.gif', 'image', 40, 30, 100, 20, 5), "
                     "('/l/k.bmp', 'image', 40, 30, 100, 21, 5), ('/l/l.webm', 'video', 40, 30, 100, 22, 5), "
                     "('/l/m.mkv', 'video', 40, 30, 100, 23, 5), ('/l/jpg', 'image', 40, 30, 100, 24, 5)");
        }
        // The rows got their ids in the order of insertion, so position i in the expected list
        // belongs to id i + 1.
        const std::string query = "SELECT id, path, width, height, modified, size, updated_at FROM images ORDER BY id";
        { auto upgraded = open_or_die(path); }
        Raw raw(path);
        const char* names[] = {"a.JPG", "b.jpeg", "c.png", "d.webp", "e.tif",  "f.TIFF", "g.mp4",
                               "h.MOV", "i.m4v",  "j.gif", "k.bmp",  "l.webm", "m.mkv",  "jpg"};
        std::vector<std::string> want;
        for (size_t i = 0; i < std::size(names); ++i)
            want.push_back(std::to_string(i + 1) + "|/l/" + names[i] + "|40|30|100|" + c.sizes[i] + "|5");
        // Only the size may differ. The dates and dimensions have to come through unchanged, and
        // so do rows such as the GIF and the BMP.
        EXPECT_EQ(raw.column(query), want);
        EXPECT_EQ(raw.column("PRAGMA user_version"), std::vector<std::string>{"2"});

        // Once: a row that a scan has written again keeps its size at the next opening.
        raw.exec("UPDATE images SET size = 11 WHERE id = 7");
        // The row with id 7 is g.mp4, which both cases mark. The version is now 2, so the next
        // opening may not mark it again.
        auto rows = raw.column(query);
        { auto again = open_or_die(path); }
        EXPECT_EQ(raw.column(query), rows);
    }
}

// The database holds the stored API key, whose cipher key another user can derive: the folder and
// the files must be closed to other users, both when they are made and when an earlier run left
// them open.
namespace {

// Masks out the file type and keeps the permission bits. On failure it returns all bits set, so a
// missing file cannot pass for a private one.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// What another user manages to read of the application-data folder and the database.
std::string read_as_another_user(const TestApp& app) {
    // Tries real access instead of judging by the mode bits, because root could open the files
    // whatever they say. An empty string means that both attempts failed.
    return storage_test::run_unprivileged([&]() -> std::string {
        std::string seen;
        if (int fd = ::open(app.db_path().c_str(), O_RDONLY); fd >= 0) {
            seen += "database readable; ";
            ::close(fd);
        }
        if (DIR* listing = ::opendir(app.app_data().c_str())) {
            seen += "folder listable; ";
            ::closedir(listing);
        }
        return seen;
    });
}

}  // namespace

TEST(Database, FilesAreMadePrivate) {
    TempDir dir;
    TestApp app(dir / "deep/data");
    // Kept open until the end: SQLite deletes the -wal and -shm files when the last connection
    // closes, and their modes are checked below.
    auto db = open_database(app);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(write_config(*db, "xai_key", "enc:v1:secret"));
    EXPECT_EQ(mode_of(app.app_data()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(app.db_path() + suffix), 0600u) << suffix;
    EXPECT_EQ(read_as_another_user(app), "");
}

TEST(Database, StartUpNarrowsWhatAnEarlierRunLeftOpen) {
    TempDir dir;
    TestApp app(dir / "data");
    fs::create_directories(app.app_data());
    ::chmod(app.app_data().c_str(), 0755);
    {
        // This connection stays open inside the block so that the log files exist when they are
        // opened up and then narrowed.
        Raw raw(app.db_path());
        raw.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)");
        for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((app.db_path() + suffix).c_str(), 0644);
        // Proves that the probe sees the files while they are open; otherwise the empty answer at
        // the end would mean nothing.
        ASSERT_EQ(read_as_another_user(app), "database readable; folder listable; ");
        make_app_data_private(app);
        EXPECT_EQ(mode_of(app.app_data()), 0700u);
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(app.db_path() + suffix), 0600u) << suffix;
    }
    EXPECT_EQ(read_as_another_user(app), "");
    // Permissions narrower than these stay as they are.
    ::chmod(app.db_path().c_str(), 0400);
    // The call only takes permissions away: a file with 0400 stays at 0400 and is not raised to
    // 0600.
    make_app_data_private(app);
    EXPECT_EQ(mode_of(app.db_path()), 0400u);
}
