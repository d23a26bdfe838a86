#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/answer_within.h"
#include "support/temp_dir.h"
#include "unit/editor/files.h"

using namespace zelvora::platform;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

class FileTest : public ::testing::Test {
protected:
    zelvora::testing::TempDir tmp_{"zelvora-file"};
    const fs::path dir = tmp_;
};

TEST_F(FileTest, ReadsOnlyRegularFilesWithinTheCap) {
    write(dir / "ten", "0123456789");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "ten", dir / "link");
    fs::create_directory(dir / "folder");
    // A sparse 2 GB file: refused by its size, before a byte is read.
    write(dir / "huge", "x");
    fs::resize_file(dir / "huge", 2ull << 30);

    struct Case {
        std::string name;
        uint64_t cap;
        std::optional<std::string> content;  // else the error
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"ten", 10, "0123456789", 0, ""},
        {"ten", 100, "0123456789", 0, ""},
        {"link", 10, "0123456789", 0, ""},  // links are legitimate
        {"ten", 9, std::nullopt, EFBIG, "the file has more than 9 bytes"},
        {"fifo", 1 << 20, std::nullopt, EINVAL, "not a regular file"},
        {"zero", 1 << 20, std::nullopt, EINVAL, "not a regular file"},
        {"folder", 1 << 20, std::nullopt, EISDIR, "Is a directory"},
        {"missing", 1 << 20, std::nullopt, ENOENT, "No such file or directory"},
        {"huge", 4 << 20, std::nullopt, EFBIG, "the file has more than 4194304 bytes"},
    };
    auto folder = open_directory(dir.string());
    ASSERT_TRUE(folder);
    for (const Case& c : cases) {
        for (bool relative : {false, true}) {
            auto start = std::chrono::steady_clock::now();
            auto read = zelvora::testing::answer_within(std::chrono::seconds(2), [&, relative] {
                return relative ? read_regular_file_at(folder->get(), c.name, c.cap)
                                : read_regular_file((dir / c.name).string(), c.cap);
            });
            ASSERT_TRUE(read) << c.name << " did not answer";
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.name;
            if (c.content) {
                ASSERT_TRUE(*read) << c.name << ": " << read->error().message;
                EXPECT_EQ(**read, *c.content);
            } else {
                ASSERT_FALSE(*read) << c.name;
                EXPECT_EQ(read->error().code, c.code) << c.name;
                EXPECT_EQ(read->error().message, c.message) << c.name;
            }
        }
    }
}

TEST_F(FileTest, AFileThatReportsNoSizeIsStillCapped) {
    // /proc files are regular files of size 0 whatever they hold.
    auto whole = read_regular_file("/proc/self/maps", 1 << 20);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_GT(whole->size(), 20u);
    auto capped = read_regular_file("/proc/self/maps", 20);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().code, EFBIG);
}

TEST_F(FileTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const std::string path = (dir / "meta.json").string();
    ASSERT_TRUE(write_file_atomically(path, "first"));
    ASSERT_TRUE(write_file_atomically(path, "second, longer"));
    EXPECT_EQ(zelvora::test::read_file(path), "second, longer");
    EXPECT_EQ(zelvora::test::names_in(dir), std::vector<std::string>{"meta.json"});
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A file of that name that is kept: a new file never replaces it.
    auto again = write_new_file(path, "third");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(zelvora::test::read_file(path), "second, longer");
    ASSERT_TRUE(write_new_file((dir / "new.png").string(), "png"));
    EXPECT_EQ(zelvora::test::read_file(dir / "new.png"), "png");

    // A write into a folder that is not there fails and leaves nothing.
    auto missing = write_file_atomically((dir / "none" / "x").string(), "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(zelvora::test::names_in(dir), (std::vector<std::string>{"meta.json", "new.png"}));
}

TEST_F(FileTest, UncommittedFilesLeaveNothing) {
    for (auto commit : {PendingFile::Commit::Replace, PendingFile::Commit::NoReplace}) {
        auto pending = PendingFile::create((dir / "segment-00000.json").string(), commit);
        ASSERT_TRUE(pending) << pending.error().message;
        ASSERT_TRUE(write_all(pending->fd(), "half"));
    }
    EXPECT_TRUE(zelvora::test::names_in(dir).empty());
}

TEST_F(FileTest, TemporaryNames) {
    auto pending = PendingFile::create((dir / "meta.json").string(), PendingFile::Commit::Replace);
    ASSERT_TRUE(pending);
    auto names = zelvora::test::names_in(dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".meta.json.tmp-")) << names[0];
    EXPECT_TRUE(is_temporary_file_name(names[0]));
    for (const char* other : {"meta.json", "segment-00000.json", ".meta.json", ".tmp-abcdef", "x.tmp-abcdef",
                              ".a.tmp-abcde", ".a.tmp-abcdefg"})
        EXPECT_FALSE(is_temporary_file_name(other)) << other;
}

TEST_F(FileTest, DescriptorOwnerClosesOnce) {
    int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(raw, 0);
    FileDescriptor a(raw);
    FileDescriptor b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b.close(), 0);
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(b.close(), 0);  // nothing held: nothing closed
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
