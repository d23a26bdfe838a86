#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "library/duplicate_reading.h"
#include "library/duplicates.h"
#include "platform/file_info.h"
#include "unit/library/duplicates_fixture.h"

namespace zelvora::library {
namespace {

using testing::DuplicatesTest;
using testing::counts;
using testing::read_bytes;
using testing::settle;
using testing::write_text;
namespace fs = std::filesystem;

TEST_F(DuplicatesTest, KeepsTheFirstInPathOrderAndMovesTheRestUnderFreeNames) {
    const std::string same = "identical bytes";
    indexed(lib + "/P/a.jpg", same);
    indexed(lib + "/P/B.jpg", same);
    indexed(lib + "/Q/a.jpg", same);
    ino_t from_p = testing::inode_of(lib + "/P/a.jpg");
    ino_t from_q = testing::inode_of(lib + "/Q/a.jpg");

    EXPECT_EQ(run(), counts(3, 2, 2, 0, 1));

    // "B" sorts before "a": P/B.jpg is kept; P/a.jpg arrives first and keeps its name.
    EXPECT_TRUE(fs::exists(lib + "/P/B.jpg"));
    EXPECT_FALSE(fs::exists(lib + "/P/a.jpg"));
    EXPECT_FALSE(fs::exists(lib + "/Q/a.jpg"));
    EXPECT_EQ(names(dups), (std::vector<std::string>{"a-1.jpg", "a.jpg"}));
    EXPECT_EQ(testing::inode_of(dups + "/a.jpg"), from_p);
    EXPECT_EQ(testing::inode_of(dups + "/a-1.jpg"), from_q);

    EXPECT_EQ(env.column("SELECT path FROM images"), std::vector<std::string>{lib + "/P/B.jpg"});
    EXPECT_EQ(env.column("SELECT image_path FROM image_thumbnails"), std::vector<std::string>{lib + "/P/B.jpg"});
}

TEST_F(DuplicatesTest, SetsAreTakenInTheOrderOfTheirKeptFiles) {
    // Two sets whose duplicates share a name: the set kept under P moves first, whatever the
    // contents hash to.
    for (int round = 0; round < 2; ++round) {
        write_text(lib + "/R/x.jpg", "second set");
        write_text(lib + "/S/x.jpg", "second set");
        write_text(lib + "/P/x.jpg", "first set!");
        write_text(lib + "/Q/x.jpg", "first set!");
        ASSERT_EQ(run(), counts(4, 2, 2, 0, 0));
        auto moved = [&](const std::string& name) {
            auto b = read_bytes(dups + "/" + name);
            return std::string(b.begin(), b.end());
        };
        EXPECT_EQ(moved("x.jpg"), "first set!");
        EXPECT_EQ(moved("x-1.jpg"), "second set");
        fs::remove_all(dups);
        fs::create_directories(dups);
    }
}

// Many sets whose copies share their names, or names one of whose free variants is another's
// (x.jpg may become x-1.jpg), moved on several threads: the first sets hold the largest files, so
// that the later sets' comparisons end first. The moved files get the names one thread gives.
TEST_F(DuplicatesTest, SetsMovedOnSeveralThreadsGetTheNamesOfOneThread) {
    constexpr int kSets = 40;
    const char* names[] = {"x.jpg", "x-1.jpg", "X.jpg", "x-1-1.jpg", "y.jpg"};
    // The destination's files by the set each came from, and the summary.
    auto moves = [&](size_t threads) {
        testing::LibraryEnv env;
        const std::string root = fs::canonical(env.dir.path()).string();
        const std::string lib = root + "/lib", dups = root + "/dups";
        fs::create_directories(dups);
        for (int s = 0; s < kSets; ++s) {
            std::string bytes(size_t(kSets - s) * 20000, char('a' + s % 26));
            bytes += std::to_string(s);
            const std::string set = "/s" + std::string(s < 10 ? "0" : "") + std::to_string(s);
            write_text(lib + set + "/kept.jpg", bytes);
            write_text(lib + set + "/c1/" + names[s % 5], bytes);
            write_text(lib + set + "/c2/" + names[(s + 1) % 5], bytes);
        }
        auto summary = detect_duplicates({lib}, dups, [&] { return storage::open_database(env.app); }, nullptr,
                                         threads);
        EXPECT_TRUE(summary) << summary.error();
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(dups)) {
            auto b = read_bytes(e.path().string());
            out[e.path().filename().string()] = std::string(b.end() - 2, b.end());
        }
        return std::make_pair(summary ? summary->moved : 0, out);
    };
    const auto one = moves(1);
    EXPECT_EQ(one.first, uint64_t(2 * kSets));
    ASSERT_EQ(one.second.size(), size_t(2 * kSets));
    for (size_t threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(moves(threads), one);
    }
}

TEST_F(DuplicatesTest, HardLinkOfTheKeptFileIsNeverMoved) {
    indexed(lib + "/P/a.jpg", "one file");
    fs::create_directories(lib + "/Q");
    fs::create_hard_link(lib + "/P/a.jpg", lib + "/Q/a.jpg");
    write_text(lib + "/R/a.jpg", "one file");  // a real copy
    EXPECT_EQ(run(), counts(3, 1, 1, 0, 1));
    EXPECT_TRUE(fs::exists(lib + "/P/a.jpg"));
    EXPECT_TRUE(fs::exists(lib + "/Q/a.jpg"));
    EXPECT_FALSE(fs::exists(lib + "/R/a.jpg"));
    EXPECT_EQ(names(dups), std::vector<std::string>{"a.jpg"});
}

TEST_F(DuplicatesTest, FileSeenThroughABindMountIsNeverMoved) {
    write_text(lib + "/P/a.jpg", "one file");
    fs::create_directories(lib + "/R");
    int code = testing::in_private_mounts([&] {
        if (!testing::bind_mount(lib + "/P", lib + "/R")) return testing::kNoNamespace;
        auto result = run();
        // Moving R/a.jpg away would take P/a.jpg with it.
        bool ok = result && *result == counts(2, 0, 0, 0, 0) && fs::exists(lib + "/P/a.jpg");
        return ok ? 0 : 1;
    });
    if (code == testing::kNoNamespace) GTEST_SKIP() << "bind mounts need a private mount namespace";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(lib + "/P/a.jpg"));
    EXPECT_TRUE(fs::is_empty(dups));
}

TEST_F(DuplicatesTest, FailedMoveCountsAsDuplicateAndSkippedAndKeepsTheRecords) {
    indexed(lib + "/a.jpg", "same");
    indexed(lib + "/b.jpg", "same");
    int code = testing::in_private_mounts([&] {
        if (!testing::bind_mount(dups, dups, true)) return testing::kNoNamespace;
        auto result = run();
        return result && *result == counts(2, 1, 0, 1, 2) ? 0 : 1;
    });
    if (code == testing::kNoNamespace) GTEST_SKIP() << "a read-only destination needs a private mount namespace";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(lib + "/b.jpg"));
    EXPECT_EQ(env.count("images"), 2);
    EXPECT_EQ(env.count("image_thumbnails"), 2);
}

TEST_F(DuplicatesTest, TakenNameInTheDestinationIsLeftAlone) {
    write_text(lib + "/P/a.jpg", "same");
    write_text(lib + "/Q/a.jpg", "same");
    write_text(dups + "/a.jpg", "same");  // already there, and equal: still not touched
    EXPECT_EQ(run(), counts(2, 1, 1, 0, 0));
    EXPECT_EQ(names(dups), (std::vector<std::string>{"a-1.jpg", "a.jpg"}));
}

// A file written to after the sets were made, before the moves: a candidate changed in one byte
// (same size, same inode) stays where it is, and a changed kept file keeps all its copies where
// they are. The sets are made in each of their ways: a pair compared directly, a few files side
// by side (large and small), many files hashed whole. Each moved file holds the kept file's bytes.
TEST_F(DuplicatesTest, FileChangedAfterTheSetsWereMadeIsNotMoved) {
    constexpr size_t kChunk = 65536;
    struct Shape {
        const char* name;
        size_t copies;
        size_t size;
    } shapes[] = {
        {"a pair", 2, 3 * kChunk + 11},
        {"three side by side", 3, 3 * kChunk + 11},
        {"four small side by side", 4, 1000},
        {"twenty hashed whole", 20, 3 * kChunk + 11},
    };
    struct Trial {
        const Shape* shape;
        bool kept_changed;
        size_t changed;  // the index of the file changed
        size_t at;       // the byte changed
        std::string root, destination;
        std::vector<std::string> files;
    };
    std::mt19937_64 rng(32);
    std::vector<Trial> trials;
    for (int n = 0; n < 40; ++n) {
        Trial trial;
        trial.shape = &shapes[n % 4];
        trial.kept_changed = n >= 20;
        trial.changed = trial.kept_changed ? 0 : 1 + rng() % (trial.shape->copies - 1);
        trial.at = rng() % trial.shape->size;
        trial.root = lib + "/t" + std::to_string(n);
        trial.destination = dups + "/t" + std::to_string(n);
        fs::create_directories(trial.destination);
        std::string bytes(trial.shape->size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(rng());
        for (size_t i = 0; i < trial.shape->copies; ++i) {
            // f00.jpg is kept.
            trial.files.push_back(trial.root + (i < 10 ? "/f0" : "/f") + std::to_string(i) + ".jpg");
            write_text(trial.files.back(), bytes);
        }
        trials.push_back(std::move(trial));
    }
    settle();

    size_t moved_unlike_kept = 0, changed_moved = 0;
    for (const Trial& trial : trials) {
        SCOPED_TRACE(std::string(trial.shape->name) + (trial.kept_changed ? ", kept file changed" : ", copy changed") +
                     " at byte " + std::to_string(trial.at));
        const std::string& changed = trial.files[trial.changed];
        auto change = [&] {
            std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(trial.at));
            const char byte = static_cast<char>(file.get() ^ 0x5a);
            file.seekp(static_cast<std::streamoff>(trial.at));
            file.put(byte);
        };
        auto result = detect_duplicates({trial.root}, trial.destination,
                                        [&] { return storage::open_database(env.app); }, nullptr, 0, change);
        ASSERT_TRUE(result) << result.error();
        const size_t copies = trial.shape->copies;
        EXPECT_EQ(result->moved, trial.kept_changed ? 0 : copies - 2);
        EXPECT_EQ(result->duplicates, result->moved);
        EXPECT_TRUE(fs::exists(changed));
        changed_moved += !fs::exists(changed);
        const std::vector<unsigned char> kept = read_bytes(trial.files.front());
        for (const auto& entry : fs::directory_iterator(trial.destination))
            moved_unlike_kept += read_bytes(entry.path().string()) != kept;
    }
    EXPECT_EQ(moved_unlike_kept, 0u);
    EXPECT_EQ(changed_moved, 0u);
}

// A write through a shared mapping into a page written since it was last flushed leaves the
// file's times as they were (the kernel stamps them when a clean page is first written), so the
// identity the job reads stays the same while the bytes change, as with a program that keeps a
// file mapped and edits it. Such a file, changed once the sets are made, stays where it is: a
// copy, and a kept file with all its copies. The sets are made in each of the ways that compare
// files byte for byte while grouping: a pair, and a few large or small files side by side. The
// byte changed lies in the middle, which only a comparison of the whole files reaches.
TEST_F(DuplicatesTest, FileChangedThroughAMappingWithItsTimesUnchangedIsNotMoved) {
    constexpr size_t kChunk = 65536;
    struct Case {
        const char* name;
        size_t copies, size, changed;
    } cases[] = {
        {"a pair, the copy changed", 2, 3 * kChunk + 11, 1},
        {"a pair, the kept file changed", 2, 3 * kChunk + 11, 0},
        {"three side by side, a copy changed", 3, 3 * kChunk + 11, 2},
        {"three side by side, the kept file changed", 3, 3 * kChunk + 11, 0},
        {"four small side by side, a copy changed", 4, 1000, 1},
        {"four small side by side, the kept file changed", 4, 1000, 0},
    };
    std::mt19937_64 rng(40);
    size_t times_kept = 0;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::string root = lib + "/m" + std::to_string(n), destination = dups + "/m" + std::to_string(n);
        fs::create_directories(destination);
        std::string bytes(c.size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(rng());
        std::vector<std::string> files;  // f0.jpg is kept
        for (size_t i = 0; i < c.copies; ++i) {
            files.push_back(root + "/f" + std::to_string(i) + ".jpg");
            write_text(files.back(), bytes);
        }
        const std::string& changed = files[c.changed];
        const size_t at = c.size / 2;
        int fd = ::open(changed.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void* mapped = ::mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* view = static_cast<volatile unsigned char*>(mapped);
        view[at] = view[at];  // the page is written, and the times stamped, before the job
        settle();
        auto read_before = platform::file_info(fd);
        ASSERT_TRUE(read_before);
        const platform::FileInfo before = *read_before;
        platform::FileInfo after;
        auto change = [&] {
            view[at] = static_cast<unsigned char>(view[at] ^ 0x5a);
            after = platform::file_info(fd).value_or(platform::FileInfo{});
        };
        auto result = detect_duplicates({root}, destination, [&] { return storage::open_database(env.app); },
                                        nullptr, 0, change);
        ::munmap(mapped, c.size);
        ::close(fd);
        ASSERT_TRUE(result) << result.error();
        // A flush of the page in between (a sync elsewhere on the machine) stamps the times; the
        // file must stay all the same, but that run does not show what this test is about.
        times_kept += identity_of(before) == identity_of(after);
        EXPECT_EQ(result->moved, c.changed == 0 ? 0 : c.copies - 2);
        EXPECT_EQ(result->duplicates, result->moved);
        EXPECT_TRUE(fs::exists(changed));
        const std::vector<unsigned char> kept = read_bytes(files.front());
        for (const auto& entry : fs::directory_iterator(destination))
            EXPECT_TRUE(read_bytes(entry.path().string()) == kept) << "moved unlike the kept file: " << entry.path();
    }
    EXPECT_GT(times_kept, 0u) << "every mapped write changed the file's times";
}

}  // namespace
}  // namespace zelvora::library
