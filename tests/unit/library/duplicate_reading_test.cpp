/*
 * Runs hash_file and files_equal on real files in a temporary directory and compares their
 * answers, their exact error texts and the bytes they read. The counts come back through an
 * optional DedupeReadCounts, so a right answer reached by reading too much still fails. A size
 * passed after the counts is the length measured earlier, which the file must still have.
 */
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/duplicate_reading.h"
#include "support/child.h"
#include "support/temp_dir.h"
#include "unit/library/fixtures.h"

namespace zelvora::library {
namespace {

using testing::write_text;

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
    // The content is 196625 bytes, three full chunks and 17 bytes more, so the last read is a
    // short one.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    write_text(dir / "big", big);
    DedupeReadCounts io;
    EXPECT_EQ(hash_file(dir / "big", &io),
              fnv1a_update(kFnvOffsetBasis, reinterpret_cast<const unsigned char*>(big.data()), big.size()));
    EXPECT_EQ(io.bytes_read, big.size());

    auto missing = hash_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open " + (dir / "missing") + ": No such file or directory");
    // A directory fails at the read, not at the open, so its message differs from the one a FIFO
    // or a device gets.
    auto folder = hash_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Failed to read " + dir.path() + ": Is a directory");
}

TEST(FilesEqual, ComparesChunkByChunk) {
    testing::TempDir dir;
    std::string base(65536 * 2 + 5, 'q');
    std::string late = base;
    // The changed byte is in the last chunk, only 5 bytes long, so a comparison that ends after
    // the full chunks would call the files equal.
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
        // The sizes label a failure, as the contents run to 131077 bytes.
        EXPECT_EQ(files_equal(dir / "a", dir / "b"), c.equal) << c.a.size() << " " << c.b.size();
    }
    // The first chunk differs: the comparison stops there.
    std::string other = base;
    other[0] = 'z';
    write_text(dir / "a", base);
    write_text(dir / "b", other);
    DedupeReadCounts io;
    EXPECT_EQ(files_equal(dir / "a", dir / "b", &io), false);
    // One chunk of each file, 131072 bytes in all, out of the 262154 that the two hold.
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
    // Success becomes a text too, so a file wrongly accepted shows up as "no error" against the
    // expected message.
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
    // Opening a FIFO without a writer can block forever and /dev/zero never ends, so the checks
    // run in a child, where a hang does not hold up this process.
    for (const auto& c : cases) EXPECT_EQ(testing::run_in_child(c.check, false, 5), c.error) << c.name;

    DedupeReadCounts io;
    // The measured size equals the 20 bytes present, so the file is accepted and hashed whole;
    // with 10 above, the same file is refused.
    EXPECT_EQ(hash_file(regular, &io, 20),
              fnv1a_update(kFnvOffsetBasis, reinterpret_cast<const unsigned char*>("twenty bytes of data"), 20));
    EXPECT_EQ(io.bytes_read, 20u);
}

}  // namespace
}  // namespace zelvora::library
