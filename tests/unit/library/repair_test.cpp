#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "library/media_probe.h"
#include "library/media_walk.h"
#include "library/repair.h"
#include "library/scanner.h"
#include "shared/clock.h"
#include "shared/records_json.h"
#include "maintenance_env.h"
#include "storage/images_table.h"
#include "support/page_route.h"

namespace zelvora {
inline void PrintTo(const RepairSummary& s, std::ostream* os) { *os << serialize_repair_summary(s); }
}  // namespace zelvora

namespace zelvora::library {
namespace {

using testing::Bytes;
using testing::ImageRow;
using testing::read_bytes;
using testing::write_file;
namespace fs = std::filesystem;

const std::string kReload = "window.location.reload()";

// Counts the flushes to disk (xSync) of every database file opened while it is installed as the
// default VFS: each call forwards to the VFS it replaced.
class SyncCounter {
public:
    SyncCounter() : base_(sqlite3_vfs_find(nullptr)) {
        vfs_ = *base_;
        vfs_.zName = "sync-counter";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SyncCounter() {
        sqlite3_vfs_register(base_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;

    int syncs() const { return syncs_.load(); }

private:
    struct File {
        sqlite3_file base;
        SyncCounter* counter;
        sqlite3_file* real;  // the base VFS's file, right after this one
    };
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
        auto* self = static_cast<SyncCounter*>(vfs->pAppData);
        auto* file = reinterpret_cast<File*>(f);
        file->counter = self;
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->base.pMethods = nullptr;
        int rc = self->base_->xOpen(self->base_, name, file->real, flags, out_flags);
        if (file->real->pMethods) file->base.pMethods = &kMethods;
        return rc;
    }
    static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
    static int sync(sqlite3_file* f, int flags) {
        reinterpret_cast<File*>(f)->counter->syncs_ += 1;
        return real(f)->pMethods->xSync(real(f), flags);
    }

    static constexpr sqlite3_io_methods kMethods = {
        3,
        close,
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xWrite(real(f), b, n, o);
        },
        [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
        sync,
        [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
        [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
        [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
        [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
        [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
        [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
        [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
        [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
            return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        },
        [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
        [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
        [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); },
        [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
    };

    sqlite3_vfs* base_;
    sqlite3_vfs vfs_{};
    std::atomic<int> syncs_{0};
};

class RepairTest : public ::testing::Test {
protected:
    RepairTest() { fs::create_directories(lib); }

    Result<RepairSummary> run(std::vector<std::string> paths) { return run_extension_repair(env.app, paths); }
    Result<RepairSummary> run() { return run({lib}); }

    // A file with a record and a thumbnail record.
    void indexed(const std::string& name, const Bytes& bytes) {
        write_file(lib + "/" + name, bytes);
        env.insert(ImageRow{.path = lib + "/" + name});
        env.insert_thumbnail(lib + "/" + name, lib + "/" + name + ".thumb", 1000, 1);
    }

    // `count` PNG files of 3 x 2 named m<i>.jpg, each with a record, written in one transaction.
    void misnamed_with_records(int count) {
        auto db = env.open();
        ASSERT_TRUE(db.execute("BEGIN"));
        storage::ImageWriter insert(db);
        for (int i = 0; i < count; ++i) {
            std::string path = lib + "/m" + std::to_string(i) + ".jpg";
            write_file(path, testing::png_bytes(3, 2));
            ASSERT_TRUE(insert.upsert({path, "image", 1, 1, 1000, 1}, 0));
        }
        ASSERT_TRUE(db.execute("COMMIT"));
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(lib))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), lib).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::LibraryEnv env;
    std::string lib = fs::canonical(env.dir.path()).string() + "/lib";
};

TEST_F(RepairTest, MatchingExtensionsAreLeftAloneWithoutDatabaseWork) {
    write_file(lib + "/a.PNG", testing::png_bytes(4, 3));
    write_file(lib + "/b.JPG", testing::jpeg_bytes(4, 3));
    write_file(lib + "/b.jpeg", testing::jpeg_bytes(4, 3));
    write_file(lib + "/c.tif", testing::tiff_bytes());
    write_file(lib + "/d.Gif", testing::gif_bytes(2, 2));
    write_file(lib + "/e.bmp", testing::bmp_bytes(2, 2));
    EXPECT_EQ(run(), (RepairSummary{0, 0, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.PNG", "b.JPG", "b.jpeg", "c.tif", "d.Gif", "e.bmp"}));
    EXPECT_EQ(env.count("images"), 0);
}

TEST_F(RepairTest, MismatchedFilesGetTheExtensionOfTheirContent) {
    indexed("d.png", testing::jpeg_bytes(40, 30));
    indexed("e.jpg", testing::png_bytes(21, 12));
    indexed("photo.tar.JPG", testing::png_bytes(5, 6));
    indexed("x.jpg", testing::bmp_bytes(7, 8));
    indexed("y.webp", testing::gif_bytes(9, 10));
    auto before = now_unix_nanos();

    EXPECT_EQ(run(), (RepairSummary{5, 0, 5}));

    EXPECT_EQ(names(), (std::vector<std::string>{"d.jpeg", "e.png", "photo.tar.png", "x.bmp", "y.gif"}));
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        std::string name;
        int64_t width, height;
    } expected[] = {{"d.jpeg", 40, 30}, {"e.png", 21, 12}, {"photo.tar.png", 5, 6}, {"x.bmp", 7, 8}, {"y.gif", 9, 10}};
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string path = lib + "/" + expected[i].name;
        auto stamp = read_file_stamp(path);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(rows[i].path, path);
        EXPECT_EQ(rows[i].media_type, "image");
        EXPECT_EQ(rows[i].width, expected[i].width) << path;
        EXPECT_EQ(rows[i].height, expected[i].height) << path;
        EXPECT_EQ(rows[i].modified, stamp->modified);
        EXPECT_EQ(rows[i].size, stamp->size);
        // One stamp for every record of the run.
        EXPECT_GE(rows[i].updated_at, before);
        EXPECT_EQ(rows[i].updated_at, rows[0].updated_at);
    }
    EXPECT_EQ(env.count("image_thumbnails"), 0);
}

// The records of the repaired files go to the database in a few commits, none of which waits for
// the disk: the flushes stay a handful for the whole run, however many files are repaired.
TEST_F(RepairTest, RepairedFilesCostNoCommitOrFlushToDiskEach) {
    constexpr int kFiles = 300;
    ASSERT_NO_FATAL_FAILURE(misnamed_with_records(kFiles));
    auto kept_open = env.open();  // so that closing the job's connection does not checkpoint
    int commits = 0;
    auto open = [&]() -> Result<storage::Database> {
        auto db = storage::open_database(env.app);
        if (db)
            sqlite3_commit_hook(db->handle(), [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
        return db;
    };
    SyncCounter counter;
    auto summary = repair_extensions({lib}, open);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (RepairSummary{kFiles, 0, kFiles}));
    EXPECT_LE(counter.syncs(), 3) << "flushes to disk for " << kFiles << " repaired files";
    EXPECT_LT(commits, kFiles / 10) << "commits for " << kFiles << " repaired files";
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), size_t{kFiles});
    for (const auto& row : rows) {
        EXPECT_TRUE(row.path.ends_with(".png")) << row.path;
        EXPECT_EQ(row.width, 3) << row.path;
    }
}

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

// Files in several folders, many more than one worker's share: each mismatched one is renamed
// once, a clash with an existing name takes the next free one, and every record follows its file.
TEST_F(RepairTest, ManyFilesInSeveralFoldersAreRepairedWhole) {
    constexpr int kFolders = 4, kPerFolder = 250;
    std::vector<std::string> expected;
    int mismatched = 0;
    {
        auto db = env.open();
        ASSERT_TRUE(db.execute("BEGIN"));
        storage::ImageWriter insert(db);
        for (int f = 0; f < kFolders; ++f) {
            for (int i = 0; i < kPerFolder; ++i) {
                std::string dir = "d" + std::to_string(f) + "/", stem = "m" + std::to_string(i);
                // Every third keeps its name; of the others, every fourth has a file of its new name.
                const bool keeps = i % 3 == 0, clashes = !keeps && i % 4 == 0;
                write_file(lib + "/" + dir + stem + (keeps ? ".png" : ".jpg"), testing::png_bytes(3 + f, 2));
                ASSERT_TRUE(insert.upsert({lib + "/" + dir + stem + (keeps ? ".png" : ".jpg"), "image", 1, 1, 1000, 1}, 0));
                expected.push_back(dir + stem + ".png");
                if (keeps) continue;
                ++mismatched;
                if (clashes) {
                    write_file(lib + "/" + dir + stem + ".png", testing::png_bytes(1, 1));
                    expected.push_back(dir + stem + "-1.png");
                }
            }
        }
        ASSERT_TRUE(db.execute("COMMIT"));
    }
    std::sort(expected.begin(), expected.end());
    const auto total = uint64_t(kFolders * kPerFolder);
    EXPECT_EQ(run(), (RepairSummary{uint64_t(mismatched), 0, total}));
    EXPECT_EQ(names(), expected);
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), size_t{total});
    int renamed = 0;
    for (const auto& row : rows) {
        ASSERT_TRUE(fs::exists(row.path)) << row.path;
        EXPECT_TRUE(row.path.ends_with(".png")) << row.path;
        if (row.width == 1) continue;  // kept its name and its record
        ++renamed;
        EXPECT_EQ(row.width, 3 + (row.path[lib.size() + 2] - '0')) << row.path;
    }
    EXPECT_EQ(renamed, mismatched);
}

// Misnamed files whose new names are the old names of others in their folder, each with a record
// and dimensions of its own: chains (cN.gif holding a PNG, cN.png a JPEG, cN.jpeg a GIF) and
// swapped pairs (sN.gif holding a PNG, sN.png a GIF), among files whose names match, in a folder,
// its sub-folder and a second folder. Gives the files relative to `lib` in the order of the walk,
// which lists them in an order of its own, so that the files of a chain fall either way round and
// on either side of the ends of the workers' chunks.
std::vector<std::string> clashing_tree(testing::LibraryEnv& env, const std::string& lib) {
    constexpr int kEach = 30;
    auto db = env.open();
    EXPECT_TRUE(db.execute("BEGIN"));
    storage::ImageWriter insert(db);
    uint16_t width = 1;
    auto add = [&](const std::string& path, Bytes (*bytes)(uint16_t, uint16_t)) {
        write_file(path, bytes(width, 7));
        EXPECT_TRUE(insert.upsert({path, "image", width, 7, 1000, 1}, 0));
        ++width;
    };
    auto png = [](uint16_t w, uint16_t h) { return testing::png_bytes(w, h); };
    for (const std::string folder : {"/a", "/a/b", "/c"}) {
        for (int i = 0; i < kEach; ++i) {
            const std::string n = std::to_string(i);
            add(lib + folder + "/c" + n + ".gif", png);
            add(lib + folder + "/c" + n + ".png", testing::jpeg_bytes);
            add(lib + folder + "/c" + n + ".jpeg", testing::gif_bytes);
            add(lib + folder + "/s" + n + ".gif", png);
            add(lib + folder + "/s" + n + ".png", testing::gif_bytes);
            add(lib + folder + "/k" + n + ".png", png);
        }
    }
    EXPECT_TRUE(db.execute("COMMIT"));
    std::vector<std::string> walk;
    uint64_t skipped = 0;
    collect_media_files(lib, walk, skipped);
    for (auto& path : walk) path.erase(0, lib.size() + 1);
    return walk;
}

// Several workers, forced through the job's seam rather than taken from the machine's CPUs, on
// small chunks, with the workers of every other chunk held up before each rename so that the next
// chunk's renames come first wherever they may: the files get the names one worker gives them,
// and every file has its record, with the dimensions its content holds.
TEST_F(RepairTest, WorkersGiveTheNamesAndRecordsOfOneWorker) {
    struct Run {
        RepairSummary summary;
        std::vector<std::string> walk;
        std::map<std::string, std::pair<int64_t, int64_t>> records;  // by file, relative to the library
    };
    auto repair = [](RepairWorkers workers) {
        Run run;
        testing::LibraryEnv env;
        const std::string lib = fs::canonical(env.dir.path()).string() + "/lib";
        run.walk = clashing_tree(env, lib);
        const size_t chunk = workers.chunk;
        if (workers.workers > 1)
            workers.before_rename = [chunk](size_t index) {
                if (index / chunk % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
        auto summary = repair_extensions({lib}, [&] { return storage::open_database(env.app); }, workers);
        EXPECT_TRUE(summary) << summary.error();
        if (summary) run.summary = *summary;
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(lib))
            if (e.is_regular_file()) files.insert(e.path().string());
        for (const auto& row : env.rows()) {
            EXPECT_TRUE(files.count(row.path)) << "a record without its file: " << row.path;
            auto probed = probe_media_file(row.path, MediaType::Image);
            EXPECT_TRUE(probed && probed->dims.width == row.width && probed->dims.height == row.height)
                << "a record unlike its file: " << row;
            run.records[row.path.substr(lib.size() + 1)] = {row.width, row.height};
            files.erase(row.path);
        }
        for (const auto& path : files) ADD_FAILURE() << "a file without its record: " << path;
        return run;
    };
    const Run one = repair({.workers = 1});
    ASSERT_EQ(one.records.size(), one.walk.size());
    EXPECT_EQ(one.summary, (RepairSummary{5 * 30 * 3, 0, 6 * 30 * 3}));
    struct Case {
        size_t workers, chunk;
    } cases[] = {{2, 3}, {3, 4}, {3, 1}, {4, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, chunks of " + std::to_string(c.chunk));
        const Run several = repair({.workers = c.workers, .chunk = c.chunk});
        ASSERT_EQ(several.walk, one.walk) << "the two trees are listed in different orders";
        EXPECT_EQ(several.summary, one.summary);
        EXPECT_EQ(several.records, one.records);
    }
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

TEST_F(RepairTest, ExistingFileOfTheNewNameIsNeverReplaced) {
    Bytes existing = testing::png_bytes(1, 1);
    indexed("f.png", existing);
    write_file(lib + "/f.jpg", testing::png_bytes(3, 2));
    EXPECT_EQ(run(), (RepairSummary{1, 0, 2}));
    EXPECT_EQ(names(), (std::vector<std::string>{"f-1.png", "f.png"}));
    EXPECT_EQ(read_bytes(lib + "/f.png"), existing);
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, lib + "/f-1.png");
    EXPECT_EQ(rows[0].width, 3);
    EXPECT_EQ(rows[1], (ImageRow{.path = lib + "/f.png"}));  // untouched
}

TEST_F(RepairTest, UnrecognisedContent) {
    struct Case {
        std::string name;
        Bytes bytes;
        uint64_t skipped;
    } cases[] = {
        // No signature: the extension's format is the answer, and it matches.
        {"g.png", {}, 0},
        {"letter.jpg", Bytes{'B', 'M', ' ', 'i', 's', ' ', 'h', 'o', 'w', ' ', 'a', ' ', 'n', 'o', 't', 'e',
                             ' ', 's', 't', 'a', 'r', 't', 's', ',', ' ', 'n', 'o', 't', ' ', 'a'}, 0},
        // A format outside the table.
        {"h.png", testing::ico_bytes(), 1},
        {"i.jpg", Bytes{0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(lib);
        write_file(lib + "/" + c.name, c.bytes);
        EXPECT_EQ(run(), (RepairSummary{0, c.skipped, 0})) << c.name;
        EXPECT_EQ(names(), std::vector<std::string>{c.name});
    }
}

TEST_F(RepairTest, VideosAndOtherFilesChangeNothing) {
    write_file(lib + "/clip.mp4", testing::png_bytes(2, 2));
    write_file(lib + "/notes.txt", testing::png_bytes(2, 2));
    EXPECT_EQ(run(), (RepairSummary{0, 0, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"clip.mp4", "notes.txt"}));
}

TEST_F(RepairTest, RenamedFileThatCannotBeProbedHasNoRecord) {
    // A PNG signature with no header after it.
    indexed("k.jpg", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    EXPECT_EQ(run(), (RepairSummary{0, 1, 0}));
    EXPECT_EQ(names(), std::vector<std::string>{"k.png"});
    EXPECT_EQ(env.count("images"), 0);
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

TEST_F(RepairTest, OpenGridAndCarouselReloadFromTheMainThread) {
    auto grid = env.app.add_window("zelvora");
    auto carousel = env.app.add_window("carousel");
    auto settings = env.app.add_window("settings");
    auto desktop = env.app.add_window("desktop_background");
    carousel->fail("eval", "gone");  // ignored
    std::thread worker([&] { EXPECT_EQ(run({}), (RepairSummary{0, 0, 0})); });
    worker.join();
    EXPECT_TRUE(grid->scripts().empty());
    env.app.run_pending();
    EXPECT_EQ(grid->scripts(), std::vector<std::string>{kReload});
    EXPECT_EQ(carousel->calls(), std::vector<std::string>{"eval(" + kReload + ")"});
    EXPECT_TRUE(settings->calls().empty());
    EXPECT_TRUE(desktop->calls().empty());
    EXPECT_TRUE(grid->off_main_thread_calls().empty());
}

TEST_F(RepairTest, NoWindowsOpenStillSucceeds) {
    write_file(lib + "/e.jpg", testing::png_bytes(2, 2));
    EXPECT_EQ(run(), (RepairSummary{1, 0, 1}));
    EXPECT_EQ(env.app.pending(), 0u);
}

TEST_F(RepairTest, CommandAnswersTheSummary) {
    write_file(lib + "/e.jpg", testing::png_bytes(2, 2));
    app::Runtime runtime(2);
    app::RuntimeOverride use(runtime);
    auto call = shell::make_call("repair_image_extensions", {{"paths", {lib}}});
    ASSERT_TRUE(test::deliver_to_commands(env.app, call.invoke));
    call.invoke.responder.reset();
    ASSERT_TRUE(call.outcome->wait(std::chrono::seconds(30)));
    EXPECT_EQ(call.outcome->text, R"({"repaired":1,"skipped":0,"total":1})");
}

}  // namespace
}  // namespace zelvora::library
