#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "library/duplicates.h"
#include "unit/library/duplicates_fixture.h"

namespace zelvora::library {
namespace {

using testing::DuplicatesTest;
using testing::counts;
using testing::settle;
using testing::write_sparse;
using testing::write_text;
namespace fs = std::filesystem;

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

TEST_F(DuplicatesTest, SameSizeDifferentContentIsHashedAndKept) {
    // Equal hashes are confirmed byte for byte; here the second chunk differs.
    std::string a(100000, 'x'), b(100000, 'x');
    b[70000] = 'y';
    write_text(lib + "/a.jpg", a);
    write_text(lib + "/b.jpg", b);
    EXPECT_EQ(run(), counts(2, 0, 0, 0, 0));
    EXPECT_TRUE(fs::is_empty(dups));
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

}  // namespace
}  // namespace zelvora::library
