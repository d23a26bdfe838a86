#include <atomic>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/scanner.h"
#include "library_env.h"
#include "shared/clock.h"
#include "storage/images_table.h"
#include "support/child.h"
#include "support/page_route.h"

// Thread starts can be made to fail as when the system has no threads left to give: once
// `fail_thread_start_from` is set, the start of that number (counted from 1) and every later one
// first waits half a second, so that the threads already running go on with their work, and then
// fails. 0 lets every start through.
namespace {
std::atomic<int> thread_starts{0};
std::atomic<int> fail_thread_start_from{0};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    const int from = fail_thread_start_from.load();
    if (from > 0 && ++thread_starts >= from) {
        ::usleep(500 * 1000);
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

namespace zelvora::library {
namespace {

using testing::ImageRow;
using testing::LibraryEnv;
namespace fs = std::filesystem;

// Real media, made once per build tree and copied into each library.
std::string fixture_image(const std::string& name, int w, int h) {
    return testing::cached_fixture(name, [&](const std::string& out) { return testing::make_image(out, w, h); });
}
std::string fixture_video(const std::string& name, int w, int h) {
    return testing::cached_fixture(name, [&](const std::string& out) {
        return testing::make_video(out, w, h, "-c:v libx264 -preset ultrafast");
    });
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZELVORA_REQUIRE_MEDIA_TOOLS();
        lib = env.dir / "lib";
        fs::create_directories(lib);
        fs::copy_file(fixture_image("scan-a.png", 12, 8), lib + "/a.png");
        fs::copy_file(fixture_image("scan-b.jpg", 14, 9), lib + "/b.jpg");
        fs::copy_file(fixture_video("scan-c.mp4", 32, 24), lib + "/c.mp4");
        testing::write_text(lib + "/d.txt", "not media");
        ASSERT_EQ(::symlink((lib + "/a.png").c_str(), (lib + "/link.png").c_str()), 0);
    }

    Result<ScanSummary> scan(std::vector<std::string> folders = {}) {
        if (folders.empty()) folders = {lib};
        return run_library_scan(env.app, folders);
    }

    LibraryEnv env;
    std::string lib;
};

TEST_F(ScanTest, IndexesRescansAndRemoves) {
    EXPECT_EQ(scan(), (ScanSummary{3, 1, 0, 3}));
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, lib + "/a.png");
    EXPECT_EQ(std::tie(rows[0].media_type, rows[0].width, rows[0].height), std::tuple("image", 12, 8));
    EXPECT_EQ(std::tie(rows[1].width, rows[1].height), std::tuple(14, 9));
    EXPECT_EQ(std::tie(rows[2].media_type, rows[2].width, rows[2].height), std::tuple("video", 32, 24));

    EXPECT_EQ(scan(), (ScanSummary{3, 1, 0, 3}));
    fs::remove(lib + "/b.jpg");
    EXPECT_EQ(scan(), (ScanSummary{2, 1, 1, 2}));
}

TEST_F(ScanTest, UnchangedFilesAreTouchedNotProbed) {
    ASSERT_TRUE(scan());
    // Garbage of the same size and time: a probe would fail, a touch keeps the row.
    auto size = fs::file_size(lib + "/b.jpg");
    auto time = fs::last_write_time(lib + "/b.jpg");
    testing::write_file(lib + "/b.jpg", std::vector<uint8_t>(size, 0));
    fs::last_write_time(lib + "/b.jpg", time);
    auto before = env.rows();
    EXPECT_EQ(scan(), (ScanSummary{3, 1, 0, 3}));
    auto after = env.rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].width, 14);
    EXPECT_GT(after[1].updated_at, before[1].updated_at);
}

TEST_F(ScanTest, ChangedSizeOrKindIsProbedAgain) {
    ASSERT_TRUE(scan());
    // Same time, new size: probed again.
    auto time = fs::last_write_time(lib + "/a.png");
    fs::copy_file(fixture_image("scan-a-wide.png", 40, 8), lib + "/a.png", fs::copy_options::overwrite_existing);
    fs::last_write_time(lib + "/a.png", time);
    // A row carried over with the wrong kind is rewritten with the file's kind.
    env.exec("UPDATE images SET media_type = 'image', width = 1 WHERE path LIKE '%/c.mp4'");
    EXPECT_EQ(scan(), (ScanSummary{3, 1, 0, 3}));
    auto rows = env.rows();
    EXPECT_EQ(rows[0].width, 40);
    EXPECT_EQ(rows[2].media_type, "video");
    EXPECT_EQ(rows[2].width, 32);
}

TEST_F(ScanTest, UnreadableVideoIsSkippedAndItsRowRemoved) {
    ASSERT_TRUE(scan());
    testing::write_text(lib + "/c.mp4", "no boxes at all");
    EXPECT_EQ(scan(), (ScanSummary{2, 2, 1, 2}));
    EXPECT_EQ(env.column("SELECT path FROM images WHERE path LIKE '%.mp4'").size(), 0u);
}

TEST_F(ScanTest, FoldersGivenTwiceOrNestedAreWalkedOnce) {
    fs::create_directories(lib + "/sub");
    fs::copy_file(lib + "/a.png", lib + "/sub/e.png");
    EXPECT_EQ(scan({lib, lib + "/sub", lib + "/", env.dir / "missing"}), (ScanSummary{4, 1, 0, 4}));
}

TEST_F(ScanTest, EmptyFolderListEmptiesTheIndexAndStillNotifies) {
    ASSERT_TRUE(scan());
    env.insert_thumbnail(lib + "/a.png", env.dir / "t.png", 1, 1);
    auto grid = env.app.add_window("zelvora");
    EXPECT_EQ(run_library_scan(env.app, {}), (ScanSummary{0, 0, 3, 0}));
    EXPECT_EQ(env.count("image_thumbnails"), 0);
    EXPECT_EQ(grid->scripts().size(), 1u);
}

TEST_F(ScanTest, ReloadGoesToTheListWindowsOnly) {
    auto grid = env.app.add_window("zelvora");
    auto carousel = env.app.add_window("carousel");
    auto settings = env.app.add_window("settings");
    auto desktop = env.app.add_window("desktop_background");
    // From the blocking pool the lookup and the scripts go through the main thread.
    std::thread worker([&] { ASSERT_TRUE(scan()); });
    worker.join();
    EXPECT_TRUE(grid->scripts().empty());
    env.app.run_pending();
    const std::string script = "window.dispatchEvent(new CustomEvent('zelvora:reload'))";
    for (const auto& w : {grid, carousel, desktop}) EXPECT_EQ(w->scripts(), std::vector<std::string>{script});
    EXPECT_TRUE(settings->scripts().empty());
    EXPECT_TRUE(grid->off_main_thread_calls().empty());
}

TEST_F(ScanTest, FailureAfterTheWalkLeavesTheTableAsItWas) {
    ASSERT_TRUE(scan());
    auto before = env.rows();
    fs::remove(lib + "/b.jpg");
    env.exec("CREATE TRIGGER keep BEFORE DELETE ON images BEGIN SELECT RAISE(ABORT, 'rows are kept'); END");
    auto grid = env.app.add_window("zelvora");
    auto result = scan();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to remove stale images: rows are kept");
    EXPECT_EQ(env.rows(), before);
    EXPECT_TRUE(grid->scripts().empty());
}

TEST_F(ScanTest, FailedStatementInsideTheTransactionCountsTheFileAsSkipped) {
    ASSERT_TRUE(scan());
    env.exec("CREATE TRIGGER refuse BEFORE UPDATE ON images WHEN NEW.path LIKE '%/b.jpg' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The file is there: its row keeps its former stamp and is not taken as stale.
    EXPECT_EQ(scan(), (ScanSummary{2, 2, 0, 3}));
    EXPECT_EQ(env.rows().size(), 3u);
}

TEST_F(ScanTest, TransactionEndedByTheDatabaseStopsTheScan) {
    ASSERT_TRUE(scan());
    auto before = env.rows();
    fs::copy_file(lib + "/a.png", lib + "/new.png");
    // SQLite ends the whole transaction by itself on a full disk or an I/O error; a trigger that
    // raises ROLLBACK does the same, on the second file the scan writes.
    env.exec("CREATE TRIGGER vanish BEFORE UPDATE ON images WHEN NEW.path LIKE '%/b.jpg' "
             "BEGIN SELECT RAISE(ROLLBACK, 'disk I/O error'); END");
    env.exec("CREATE TRIGGER vanish_insert BEFORE INSERT ON images WHEN NEW.path LIKE '%/new.png' "
             "BEGIN SELECT RAISE(ROLLBACK, 'disk I/O error'); END");
    auto grid = env.app.add_window("zelvora");
    auto result = scan();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error() == "Failed to touch image record: disk I/O error" ||
                result.error() == "Failed to write image record: disk I/O error")
        << result.error();
    EXPECT_EQ(env.rows(), before);
    EXPECT_TRUE(grid->scripts().empty());
}

TEST_F(ScanTest, CommandRepliesWithTheSummary) {
    app::Runtime runtime(2);
    app::RuntimeOverride use(runtime);
    auto call = shell::make_call("scan_library", {{"paths", {lib}}});
    ASSERT_TRUE(test::deliver_to_commands(env.app, call.invoke));
    call.invoke.responder.reset();  // the delivery lets go of the answer channel
    ASSERT_TRUE(env.app.run_until([&] { return call.outcome->answered(); }, std::chrono::seconds(30)));
    EXPECT_EQ(call.outcome->text, R"({"indexed":3,"skipped":1,"removed":0,"total":3})");

    auto bad = shell::make_call("scan_library", {{"paths", "not a list"}});
    ASSERT_TRUE(test::deliver_to_commands(env.app, bad.invoke));
    bad.invoke.responder.reset();
    ASSERT_TRUE(bad.outcome->wait(std::chrono::seconds(10)));
    ASSERT_TRUE(bad.outcome->error());
    EXPECT_EQ(bad.outcome->error()->rfind("invalid args `paths` for command `scan_library`", 0), 0u);
}

TEST(MediaRecord, WritingAPathAgainReplacesItsRow) {
    LibraryEnv env;
    auto db = env.open();
    ASSERT_TRUE(storage::upsert_image(db, {"/lib/a.jpg", "image", 10, 20, 100, 1000}, 5));
    ASSERT_TRUE(storage::upsert_image(db, {"/lib/a.jpg", "video", 4294967295u, 2, 200, 2000}, 6));
    EXPECT_EQ(env.rows(), (std::vector<ImageRow>{{"/lib/a.jpg", "video", 4294967295, 2, 200, 2000, 6}}));
    ASSERT_TRUE(db.execute("CREATE TRIGGER no BEFORE INSERT ON images BEGIN SELECT RAISE(ABORT, 'full'); END"));
    auto refused = storage::upsert_image(db, {"/lib/b.jpg", "image", 1, 1, 1, 1}, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to write image record: full");
}

TEST(ScanStamp, NanosecondsSinceTheEpoch) {
    auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    int64_t stamp = now_unix_nanos();
    EXPECT_GE(stamp, before);
    EXPECT_LT(stamp - before, int64_t{60} * 1000000000);
}

// A 4 x 3 BMP header: enough for the probes, with no tools needed to make it.
const std::vector<uint8_t> kTinyBmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                       4,   0,   0, 0, 3, 0, 0, 0, 1, 0, 24, 0};

// A scan killed while its transaction is open leaves the database as it was; the next one
// completes.
TEST(ScanReliability, KilledMidScanLeavesTheDatabaseAsItWas) {
    LibraryEnv env;
    std::string lib = env.dir / "lib";
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 50; ++f)
            testing::write_file(lib + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".bmp", kTinyBmp);
    auto first = run_library_scan(env.app, {lib + "/d0"});
    ASSERT_TRUE(first) << first.error();
    auto before = env.rows();
    ASSERT_EQ(before.size(), 50u);
    const auto indexes = env.image_indexes();
    std::string db_path = *storage::database_path(env.app);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child scans everything and stops in the middle: once 200 files have been written
        // inside the transaction, it tells the parent and waits to be killed.
        ::close(pipe_fds[0]);
        auto db = storage::open_database_at(db_path);
        if (!db) ::_exit(2);
        static int write_fd;
        write_fd = pipe_fds[1];
        sqlite3_update_hook(
            db->handle(),
            [](void*, int, const char*, const char*, sqlite3_int64) {
                static int changed = 0;
                if (++changed == 200) {
                    if (::write(write_fd, "x", 1) != 1) ::_exit(3);
                    for (;;) ::pause();
                }
            },
            nullptr);
        (void)scan_folders(*db, {lib});
        ::_exit(4);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1) << "the child did not reach the middle of its scan";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The child had written more new rows than the table held, so it wrote without the sort index.
    EXPECT_EQ(env.image_indexes(), indexes);
    EXPECT_EQ(env.rows(), before);
    auto next = run_library_scan(env.app, {lib});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, (ScanSummary{1000, 0, 0, 1000}));
}

// The walker starts but no inspector can: the scan ends with the failure, also when the walker
// has found more files than the queue to the inspectors holds.
TEST(ScanReliability, InspectorThatCannotStartEndsTheScan) {
    LibraryEnv env;
    std::string lib = env.dir / "lib";
    for (int f = 0; f < 6000; ++f)
        testing::write_file(lib + "/d" + std::to_string(f % 4) + "/f" + std::to_string(f) + ".bmp", kTinyBmp);
    std::string db_path = *storage::database_path(env.app);

    // In a child, so that a scan that never ends can be stopped.
    std::string failure = testing::run_in_child(
        [&]() -> std::string {
            auto db = storage::open_database_at(db_path);
            if (!db) return "the database did not open";
            fail_thread_start_from = 2;  // the walker starts, the first inspector does not
            try {
                (void)scan_folders(*db, {lib});
            } catch (const std::system_error&) {
                return "";
            } catch (...) {
                return "another exception came out of the scan";
            }
            return "the scan succeeded";
        },
        false, 30);
    EXPECT_EQ(failure, "") << "the thread's failure comes out of the scan";
}

}  // namespace
}  // namespace zelvora::library
