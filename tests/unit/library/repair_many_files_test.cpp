#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/media_probe.h"
#include "library/media_walk.h"
#include "library/repair.h"
#include "storage/images_table.h"
#include "unit/library/repair_fixture.h"

namespace zelvora::library {
namespace {

using testing::Bytes;
using testing::RepairTest;
using testing::write_file;
namespace fs = std::filesystem;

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

}  // namespace
}  // namespace zelvora::library
