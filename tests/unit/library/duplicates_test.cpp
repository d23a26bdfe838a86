#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <set>
#include <map>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/runtime.h"
#include "library/duplicate_reading.h"
#include "library/duplicates.h"
#include "shared/records_json.h"
#include "maintenance_env.h"
#include "support/child.h"
#include "support/page_route.h"

namespace zelvora {
inline void PrintTo(const DedupeSummary& s, std::ostream* os) { *os << serialize_dedupe_summary(s); }
}  // namespace zelvora

namespace zelvora::library {
namespace {

using testing::Bytes;
using testing::ImageRow;
using testing::read_bytes;
using testing::write_file;
using testing::write_text;
namespace fs = std::filesystem;

DedupeSummary counts(uint64_t checked, uint64_t duplicates, uint64_t moved, uint64_t skipped, int64_t total) {
    return DedupeSummary{checked, duplicates, moved, skipped, total, 104857600};
}

// Waits until the files written so far changed some way back, as the files of a library at rest
// did: further back than a step of the clock the file system takes its times from.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// A file of `size` bytes that takes no room on disk.
void write_sparse(const std::string& path, uint64_t size) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

class DuplicatesTest : public ::testing::Test {
protected:
    DuplicatesTest() {
        fs::create_directories(lib);
        fs::create_directories(dups);
    }

    Result<DedupeSummary> run(std::vector<std::string> paths, std::string destination) {
        return run_duplicate_detection(env.app, paths, destination);
    }
    Result<DedupeSummary> run() { return run({lib}, dups); }

    // A file with a record and a thumbnail record.
    void indexed(const std::string& path, const std::string& text) {
        write_text(path, text);
        env.insert(ImageRow{.path = path});
        env.insert_thumbnail(path, path + ".thumb.jpg", 1000, 1);
    }

    std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::LibraryEnv env;
    std::string lib = fs::canonical(env.dir.path()).string() + "/Lib";
    std::string dups = fs::canonical(env.dir.path()).string() + "/dups";
};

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

TEST_F(DuplicatesTest, DestinationChecks) {
    fs::create_directories(lib + "/sub");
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
    env.insert(ImageRow{.path = "/elsewhere/a.jpg"});
    EXPECT_EQ(run({}, dups), counts(0, 0, 0, 0, 1));
}

TEST_F(DuplicatesTest, SizeLimitsBothInclusive) {
    write_text(lib + "/empty1.jpg", "");
    write_text(lib + "/empty2.jpg", "");
    write_sparse(lib + "/big1.mp4", 104857601);
    write_sparse(lib + "/big2.mp4", 104857601);
    write_sparse(lib + "/limit.mp4", 104857600);
    DedupeReadCounts io;
    auto result = detect_duplicates({lib}, dups, [&] { return storage::open_database(env.app); }, &io);
    EXPECT_EQ(result, counts(1, 0, 0, 4, 0));
    // Empty and oversized files are never read; the file at the limit is alone in its size.
    EXPECT_EQ(io.files_opened, 0u);
    EXPECT_TRUE(fs::is_empty(dups));
}

TEST_F(DuplicatesTest, OnlyFilesSharingTheirSizeAreRead) {
    write_text(lib + "/a.jpg", "abcd");
    write_text(lib + "/b.jpg", "abce");
    write_text(lib + "/alone.png", "a file of its own size");
    write_text(lib + "/notes.txt", "abcd");  // not media
    DedupeReadCounts io;
    auto result = detect_duplicates({lib}, dups, [&] { return storage::open_database(env.app); }, &io);
    EXPECT_EQ(result, counts(3, 0, 0, 0, 0));
    EXPECT_EQ(io.files_opened, 2u);
    EXPECT_EQ(io.bytes_read, 8u);
}

// Many files of one size: each is read only as far as needed to tell it from the others. Files
// that differ in their first bytes are read no further than their first chunk; files that differ
// only at the end no further than their last chunk as well; only copies are read whole, once
// while the sets are made and once more with the kept file right before each move.
TEST_F(DuplicatesTest, GroupOfOneSizeIsSplitByChunksBeforeHashing) {
    constexpr size_t kChunk = 65536;
    constexpr size_t kSize = 5 * kChunk + 123;
    auto content = [&](char first, char last) {
        std::string bytes(kSize, 'm');
        bytes.front() = first;
        bytes.back() = last;
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::string> files;
        uint64_t bytes_read;  // while the sets are made, and then to confirm the duplicates
        DedupeSummary summary;
    } cases[] = {
        {"first bytes differ", {content('a', 'z'), content('b', 'z'), content('c', 'z'), content('d', 'z'),
                                content('e', 'z'), content('f', 'z')},
         6 * kChunk, counts(6, 0, 0, 0, 0)},
        {"last bytes differ", {content('a', 'v'), content('a', 'w'), content('a', 'x'), content('a', 'y')},
         4 * 2 * kChunk, counts(4, 0, 0, 0, 0)},
        // The copies are compared with each other side by side after their first chunks: each
        // is read once more, whole; then each candidate and the kept file are compared whole
        // right before the candidate's move.
        {"three copies and a stranger", {content('a', 'z'), content('a', 'z'), content('a', 'z'), content('b', 'z')},
         4 * kChunk + 3 * kSize + 2 * 2 * kSize, counts(4, 2, 2, 0, 0)},
        // Side by side the last chunks come before the first chunks, whose hashes agreed.
        {"three that differ in the middle", {content('a', 'z'), [&] {
             std::string bytes = content('a', 'z');
             bytes[3 * kChunk + 1] = 'n';
             return bytes;
         }(), [&] {
             std::string bytes = content('a', 'z');
             bytes[3 * kChunk + 1] = 'o';
             return bytes;
         }()},
         3 * kChunk + 3 * (kChunk + 3 * kChunk), counts(3, 0, 0, 0, 0)},
        // A pair is compared directly: the first chunk, the last, then the ones in between.
        {"a pair that differs at the end", {content('a', 'y'), content('a', 'z')}, 2 * 2 * kChunk,
         counts(2, 0, 0, 0, 0)},
        {"a pair that differs in the middle", {content('a', 'z'), [&] {
             std::string bytes = content('a', 'z');
             bytes[2 * kChunk + 7] = 'n';
             return bytes;
         }()},
         2 * 4 * kChunk, counts(2, 0, 0, 0, 0)},
        // A pair left by the first chunks is compared directly, with no hash, and again before
        // the move.
        {"a pair among strangers", {content('a', 'z'), content('a', 'z'), content('b', 'z'), content('c', 'z')},
         4 * kChunk + 2 * kSize + 2 * kSize, counts(4, 1, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lib);
        fs::remove_all(dups);
        fs::create_directories(dups);
        for (size_t i = 0; i < c.files.size(); ++i) write_text(lib + "/f" + std::to_string(i) + ".jpg", c.files[i]);
        settle();
        DedupeReadCounts io;
        auto result = detect_duplicates({lib}, dups, [&] { return storage::open_database(env.app); }, &io);
        EXPECT_EQ(result, c.summary);
        EXPECT_EQ(io.bytes_read, c.bytes_read);
    }
}

// Small files are told apart by their first chunk, which is the whole file.
TEST_F(DuplicatesTest, GroupOfSmallFilesIsReadOnceBeforeTheComparison) {
    for (const char* name : {"a", "b", "c", "d"}) write_text(lib + "/" + name + ".jpg", std::string("x") + name);
    write_text(lib + "/e.jpg", "xa");
    settle();
    DedupeReadCounts io;
    auto result = detect_duplicates({lib}, dups, [&] { return storage::open_database(env.app); }, &io);
    EXPECT_EQ(result, counts(5, 1, 1, 0, 0));
    // Five chunks, then the kept file and its copy once more to confirm them, and both opened
    // and read again right before the move.
    EXPECT_EQ(io.files_opened, 9u);
    EXPECT_EQ(io.bytes_read, 18u);
    EXPECT_EQ(names(dups), (std::vector<std::string>{"e.jpg"}));
}

TEST_F(DuplicatesTest, ImageAndVideoWithTheSameBytesAreDuplicates) {
    write_text(lib + "/a.jpg", "same bytes");
    write_text(lib + "/a.mp4", "same bytes");
    EXPECT_EQ(run(), counts(2, 1, 1, 0, 0));
    EXPECT_TRUE(fs::exists(lib + "/a.jpg"));
    EXPECT_TRUE(fs::exists(dups + "/a.mp4"));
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

TEST_F(DuplicatesTest, SameSizeDifferentContentIsHashedAndKept) {
    // Equal hashes are confirmed byte for byte; here the second chunk differs.
    std::string a(100000, 'x'), b(100000, 'x');
    b[70000] = 'y';
    write_text(lib + "/a.jpg", a);
    write_text(lib + "/b.jpg", b);
    EXPECT_EQ(run(), counts(2, 0, 0, 0, 0));
    EXPECT_TRUE(fs::is_empty(dups));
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
        fs::remove_all(lib);
        fs::remove_all(dups);
        fs::create_directories(dups);
        env.exec("DELETE FROM images");
        env.exec("DELETE FROM image_thumbnails");
        indexed(lib + "/a.jpg", "same");
        indexed(lib + "/b.jpg", "same");
        env.exec(c.trigger);
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // The move happened before the deletion failed.
        EXPECT_TRUE(fs::exists(dups + "/b.jpg"));
        env.exec("DROP TRIGGER keep");
    }
}

TEST_F(DuplicatesTest, DatabaseFailureComesAfterHashingAndBeforeAnyMove) {
    write_text(lib + "/a.jpg", "same");
    write_text(lib + "/b.jpg", "same");
    DedupeReadCounts io;
    auto result = detect_duplicates({lib}, dups, [] { return Result<storage::Database>(fail("no database")); }, &io);
    EXPECT_EQ(result.error(), "no database");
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
        EXPECT_EQ(result.error(), "Failed to remove moved duplicate from database: " + c.cause);
        EXPECT_TRUE(fs::exists(lib + "/b.jpg"));
        EXPECT_TRUE(fs::is_empty(dups));
    }
}

// The sets a duplicate finder of its own finds on the same tree: copies in other folders, three
// copies of one file, same-size files that differ in their first or last byte only, and files
// alone in their size. Each set the job leaves is a kept file and the files it moved away.
TEST_F(DuplicatesTest, FindsTheSetsJdupesFinds) {
    ZELVORA_REQUIRE_TOOLS("jdupes");
    std::map<std::string, std::string> bytes;  // every file of the tree, by path
    auto put = [&](const std::string& name, std::string content) {
        write_text(lib + "/" + name, content);
        bytes[lib + "/" + name] = std::move(content);
    };
    for (int i = 0; i < 12; ++i) {
        std::string content(1000 + 70000 * i, '\0');
        for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>((k * 7 + i) % 251);
        const std::string name = "f" + std::to_string(i) + (i % 3 == 0 ? ".mp4" : ".jpg");
        put("a/" + name, content);
        if (i % 2 == 0) put("b/c/" + name, content);
        if (i % 4 == 0) put("b/" + name, content);
        std::string first = content, last = content;
        first.front() ^= 1;
        last.back() ^= 1;
        if (i % 3 == 1) put("near/first-" + name, first);
        if (i % 3 != 0) put("near/last-" + name, last);
    }
    put("alone.png", "a file of its own size");

    std::set<std::set<std::string>> theirs;
    {
        std::string listing;
        FILE* out = ::popen(("jdupes -r -q '" + lib + "'").c_str(), "r");
        ASSERT_NE(out, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) listing.append(buf, n);
        ASSERT_EQ(::pclose(out), 0);
        std::set<std::string> set;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                set.insert(line);
            } else if (!set.empty()) {
                theirs.insert(std::exchange(set, {}));
            }
        }
        if (!set.empty()) theirs.insert(set);
    }

    auto result = run();
    ASSERT_TRUE(result);
    std::set<std::set<std::string>> ours;
    for (const auto& [kept, content] : bytes) {
        if (!fs::exists(kept)) continue;
        std::set<std::string> set{kept};
        for (const auto& [moved, moved_content] : bytes)
            if (!fs::exists(moved) && moved_content == content) set.insert(moved);
        if (set.size() > 1) ours.insert(set);
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_FALSE(theirs.empty());
    size_t left = 0;
    for (const auto& [path, content] : bytes) left += fs::exists(path);
    EXPECT_EQ(result->moved, bytes.size() - left);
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
    EXPECT_EQ(call.outcome->text,
              R"({"checked":2,"duplicates":1,"moved":1,"skipped":0,"total":0,"maxFileSize":104857600})");

    auto bad = shell::make_call("deduplicate_resources", {{"paths", {lib}}, {"destinationPath", lib}});
    ASSERT_TRUE(test::deliver_to_commands(env.app, bad.invoke));
    bad.invoke.responder.reset();
    ASSERT_TRUE(bad.outcome->wait(std::chrono::seconds(30)));
    ASSERT_TRUE(bad.outcome->error());
    EXPECT_EQ(*bad.outcome->error(), "重复项目录不能与资源路径重叠");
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

// ---- hashing and comparing ----------------------------------------------------------------------

TEST(HashFile, FnvOneAOverTheWholeFile) {
    testing::TempDir dir;
    struct Case {
        std::string content;
        uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const auto& c : cases) {
        write_text(dir / "f", c.content);
        EXPECT_EQ(hash_file(dir / "f"), c.hash) << c.content;
    }
    // Across chunk boundaries the hash is that of the whole content.
    std::string big(3 * 65536 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    write_text(dir / "big", big);
    DedupeReadCounts io;
    EXPECT_EQ(hash_file(dir / "big", &io),
              fnv1a_update(kFnvOffsetBasis, reinterpret_cast<const unsigned char*>(big.data()), big.size()));
    EXPECT_EQ(io.bytes_read, big.size());

    auto missing = hash_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open " + (dir / "missing") + ": No such file or directory");
    auto folder = hash_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Failed to read " + dir.path() + ": Is a directory");
}

TEST(FilesEqual, ComparesChunkByChunk) {
    testing::TempDir dir;
    std::string base(65536 * 2 + 5, 'q');
    std::string late = base;
    late.back() = 'r';
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {base, base, true},
        {base, late, false},
        {base, base + "x", false},   // one is a prefix of the other
        {base + "x", base, false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        write_text(dir / "a", c.a);
        write_text(dir / "b", c.b);
        EXPECT_EQ(files_equal(dir / "a", dir / "b"), c.equal) << c.a.size() << " " << c.b.size();
    }
    // The first chunk differs: the comparison stops there.
    std::string other = base;
    other[0] = 'z';
    write_text(dir / "a", base);
    write_text(dir / "b", other);
    DedupeReadCounts io;
    EXPECT_EQ(files_equal(dir / "a", dir / "b", &io), false);
    EXPECT_EQ(io.bytes_read, 2u * 65536);

    auto missing = files_equal(dir / "a", dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open " + (dir / "missing") + ": No such file or directory");
}


// A file replaced after its size was read, by a FIFO without a writer or a link to an endless
// device, is refused at once; a regular file is read no further than the size measured.
TEST(HashFile, ReadsOnlyRegularFilesOfTheMeasuredSize) {
    testing::TempDir dir;
    const std::string regular = dir / "a.jpg", fifo = dir / "fifo.jpg", zero = dir / "zero.jpg";
    write_text(regular, "twenty bytes of data");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    auto error_of = [](const auto& result) { return result ? std::string("no error") : result.error(); };
    struct Case {
        const char* name;
        std::function<std::string()> check;
        std::string error;
    } cases[] = {
        {"hash of a FIFO", [&] { return error_of(hash_file(fifo)); }, "Failed to open " + fifo + ": not a regular file"},
        {"hash of /dev/zero", [&] { return error_of(hash_file(zero, nullptr, 20)); },
         "Failed to open " + zero + ": not a regular file"},
        {"comparison with a FIFO", [&] { return error_of(files_equal(regular, fifo, nullptr, 20)); },
         "Failed to open " + fifo + ": not a regular file"},
        {"comparison with /dev/zero", [&] { return error_of(files_equal(zero, regular)); },
         "Failed to open " + zero + ": not a regular file"},
        {"a file that grew", [&] { return error_of(hash_file(regular, nullptr, 10)); },
         "Failed to read " + regular + ": its size changed since it was measured"},
    };
    for (const auto& c : cases) EXPECT_EQ(testing::run_in_child(c.check, false, 5), c.error) << c.name;

    DedupeReadCounts io;
    EXPECT_EQ(hash_file(regular, &io, 20),
              fnv1a_update(kFnvOffsetBasis, reinterpret_cast<const unsigned char*>("twenty bytes of data"), 20));
    EXPECT_EQ(io.bytes_read, 20u);
}

}  // namespace
}  // namespace zelvora::library
