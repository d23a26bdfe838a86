/*
 * Runs file operations against real entries in a temporary folder: capped reads, atomic and
 * no-replace writes, descriptor ownership, locks, tree removal, listing and the exchange of two
 * folders. FileTest gives each test a folder of its own, and EntryKindsTest fills it with a store
 * of different entry kinds next to an outside folder that must stay unchanged. Calls that might
 * wait on a FIFO or a lock run through answer_within, so a hang shows up as a missing answer.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/answer_within.h"
#include "support/temp_dir.h"
#include "unit/editor/files.h"

using namespace zelvora::platform;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the bytes are flushed and the file is closed when the statement
// ends, before a test reads it back.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

// A fresh fixture is built for each test, so no entry carries over from one to the next; dir is
// initialised from tmp_ and must stay declared after it.
class FileTest : public ::testing::Test {
protected:
    zelvora::testing::TempDir tmp_{"zelvora-file"};
    const fs::path dir = tmp_;
};

TEST_F(FileTest, ReadsOnlyRegularFilesWithinTheCap) {
    write(dir / "ten", "0123456789");
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait here without
    // end.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Reading this device never reaches an end, so it has to be refused by its kind, even when
    // reached through a link.
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "ten", dir / "link");
    fs::create_directory(dir / "folder");
    // A sparse 2 GB file: refused by its size, before a byte is read.
    write(dir / "huge", "x");
    fs::resize_file(dir / "huge", 2ull << 30);

    struct Case {
        std::string name;
        // The largest size accepted, inclusive: the ten-byte file passes with a cap of 10 and
        // fails with 9.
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
        // Each row runs once by full path and once by name in the open folder, and both ways must
        // give the same answer.
        for (bool relative : {false, true}) {
            auto start = std::chrono::steady_clock::now();
            // The two seconds only end the wait for a read that hangs; the half second checked
            // below is the real demand for a prompt answer.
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
    // This also makes sure that the cap of 20 in the next read is really exceeded.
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
    // A temporary left by either write would be listed here as a second name.
    EXPECT_EQ(zelvora::test::names_in(dir), std::vector<std::string>{"meta.json"});
    // The finished file has mode 0600: nothing for the group or for others.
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
        // Neither object is committed. Each one ends with its loop pass, and by then its
        // half-written data must be gone from the folder, whichever way of committing was chosen.
        ASSERT_TRUE(write_all(pending->fd(), "half"));
    }
    EXPECT_TRUE(zelvora::test::names_in(dir).empty());
}

TEST_F(FileTest, TemporaryNames) {
    auto pending = PendingFile::create((dir / "meta.json").string(), PendingFile::Commit::Replace);
    ASSERT_TRUE(pending);
    auto names = zelvora::test::names_in(dir);
    // While pending is alive and uncommitted, the folder holds its temporary name and not yet
    // meta.json.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".meta.json.tmp-")) << names[0];
    EXPECT_TRUE(is_temporary_file_name(names[0]));
    // Each of these misses some part of the pattern: the leading dot, the marker, a name between
    // the two, or the length of the ending, which is five or seven characters in the last two.
    for (const char* other : {"meta.json", "segment-00000.json", ".meta.json", ".tmp-abcdef", "x.tmp-abcdef",
                              ".a.tmp-abcde", ".a.tmp-abcdefg"})
        EXPECT_FALSE(is_temporary_file_name(other)) << other;
}

TEST_F(FileTest, DescriptorOwnerClosesOnce) {
    int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(raw, 0);
    FileDescriptor a(raw);
    FileDescriptor b(std::move(a));
    // The move must leave the source empty. If both owners closed the same number, the second
    // close could hit an unrelated descriptor that had been given that number in between.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b.close(), 0);
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(b.close(), 0);  // nothing held: nothing closed
    // Asking the system about the raw number shows that the descriptor was really closed, and not
    // merely forgotten by its owner.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

// Each kind of entry a folder can hold, under one name each, beside a folder "outside" that the
// links point into; the device is a null device.
class EntryKindsTest : public FileTest {
protected:
    // Set in SetUp by whether mknod succeeded; kinds() reads it, so a run without the device still
    // tests the other entries.
    bool has_device = false;

    void SetUp() override {
        // The inner folder and the kept file give a wrongly followed link something to remove or
        // change, which expect_outside_untouched() would then notice.
        fs::create_directories(dir / "outside" / "inner");
        write(dir / "outside" / "kept.txt", "kept");
        fs::create_directory(dir / "store");
        write(dir / "store" / "file", "bytes");
        fs::create_directory(dir / "store" / "folder");
        fs::create_symlink(dir / "outside", dir / "store" / "link-to-folder");
        fs::create_symlink(dir / "outside" / "kept.txt", dir / "store" / "link-to-file");
        ASSERT_EQ(::mkfifo((dir / "store" / "fifo").c_str(), 0600), 0);
        // Making a character device needs privileges, so a failure here is an ordinary outcome and
        // not a failed test.
        has_device = ::mknod((dir / "store" / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
        // A container may refuse to make device nodes even to root: the device is left out then.
        if (!has_device) std::printf("mknod refused (%s): no device\n", std::strerror(errno));
    }

    // Holds "missing" as well, a name SetUp does not create, so that tests looping over the kinds
    // also cover an absent entry.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out = {"file", "folder", "link-to-folder", "link-to-file", "fifo", "missing"};
        if (has_device) out.push_back("device");
        return out;
    }

    // Names and content are both compared: the names show a removal or an addition, the content
    // shows a file that was emptied or overwritten in place.
    void expect_outside_untouched() {
        EXPECT_EQ(zelvora::test::names_in(dir / "outside"), (std::vector<std::string>{"inner", "kept.txt"}));
        EXPECT_EQ(zelvora::test::read_file(dir / "outside" / "kept.txt"), "kept");
    }
};

// What each open makes of each kind: "ok", or the error text. None of them may wait.
TEST_F(EntryKindsTest, OpensRefuseLinksAndOtherKindsAtOnce) {
    // One text for each call made below: the folder open, the read that refuses links, the lock
    // that needs an existing file and the lock that may create it.
    struct Expected {
        std::string directory, refusing_read, lock, lock_created;
    };
    // The two lock columns differ only for "missing", where leave to create the file turns the
    // error into success.
    const std::map<std::string, Expected> expected = {
        {"file", {"Not a directory", "ok", "ok", "ok"}},
        {"folder", {"ok", "Is a directory", "Is a directory", "Is a directory"}},
        {"link-to-folder", {"a symbolic link", "a symbolic link", "a symbolic link", "a symbolic link"}},
        {"link-to-file", {"a symbolic link", "a symbolic link", "a symbolic link", "a symbolic link"}},
        {"fifo", {"Not a directory", "not a regular file", "not a regular file", "not a regular file"}},
        {"device", {"Not a directory", "not a regular file", "not a regular file", "not a regular file"}},
        {"missing", {"No such file or directory", "No such file or directory", "No such file or directory", "ok"}},
    };
    auto store = open_directory((dir / "store").string());
    ASSERT_TRUE(store);
    // Generic because the calls return results with different value types; it needs only the test
    // for success and error().message.
    auto text = [](const auto& result) { return result ? std::string("ok") : result.error().message; };
    for (const std::string& name : kinds()) {
        const Expected& want = expected.at(name);
        auto got = zelvora::testing::answer_within(std::chrono::seconds(2), [&] {
            Expected seen;
            seen.directory = text(open_directory_at(store->get(), name));
            seen.refusing_read = text(read_regular_file_at(store->get(), name, 100, Links::Refuse));
            // The result is a temporary, so this shared lock is released at the end of the
            // statement; otherwise the exclusive request on the next line would wait for it.
            seen.lock = text(lock_file_at(store->get(), name, LockMode::Shared, false));
            // Has to come last: for "missing" it creates the file, and the calls above expect that
            // name to be absent.
            seen.lock_created = text(lock_file_at(store->get(), name, LockMode::Exclusive, true));
            return seen;
        });
        // An open of a FIFO for reading waits until somebody opens it for writing, so opening the
        // write end frees a call stuck there. O_NONBLOCK keeps this open from waiting in its turn.
        if (!got) {
            ::close(::open((dir / "store" / name).c_str(), O_WRONLY | O_NONBLOCK));  // let a stuck open go
            FAIL() << name << ": no answer";
        }
        EXPECT_EQ(got->directory, want.directory) << name;
        EXPECT_EQ(got->refusing_read, want.refusing_read) << name;
        EXPECT_EQ(got->lock, want.lock) << name;
        EXPECT_EQ(got->lock_created, want.lock_created) << name;
    }
    // The same refusal by full path gives ELOOP, while the call without Links::Refuse further down
    // follows the link and opens the folder it names.
    auto path_refused = open_directory((dir / "store" / "link-to-folder").string(), Links::Refuse);
    ASSERT_FALSE(path_refused);
    EXPECT_EQ(path_refused.error().code, ELOOP);
    EXPECT_TRUE(open_directory((dir / "store" / "link-to-folder").string()));
    expect_outside_untouched();
}

// The exclusive lock waits for a shared holder; the lock goes with the descriptor.
TEST_F(EntryKindsTest, LocksExcludeEachOther) {
    auto store = open_directory((dir / "store").string());
    ASSERT_TRUE(store);
    // The store has no .lock yet, so this call must create it.
    auto shared = lock_file_at(store->get(), ".lock", LockMode::Shared, true);
    ASSERT_TRUE(shared) << shared.error().message;
    // Getting no answer within 200 ms is the expected outcome here. The request goes on waiting
    // after that and refers to store, which therefore has to outlive it.
    auto blocked = zelvora::testing::answer_within(std::chrono::milliseconds(200), [&] {
        return lock_file_at(store->get(), ".lock", LockMode::Exclusive, true).has_value();
    });
    EXPECT_FALSE(blocked);
    shared->reset();
    // The waiting one above takes the lock now and lets it go with its thread's result.
    auto taken = zelvora::testing::answer_within(std::chrono::seconds(2), [&] {
        // Only a bool leaves the lambda; the descriptor, and the lock with it, is gone once the
        // lambda returns.
        return lock_file_at(store->get(), ".lock", LockMode::Exclusive, true).has_value();
    });
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
}

TEST_F(EntryKindsTest, TreeRemovalNeverFollowsALink) {
    // The same kinds once more, inside a folder of the tree.
    fs::create_directory(dir / "store" / "folder" / "deeper");
    // This link lies two levels down, so it is met only after the removal has descended through
    // real folders; it has to be unlinked there and not entered.
    fs::create_symlink(dir / "outside", dir / "store" / "folder" / "deeper" / "link");
    write(dir / "store" / "folder" / "deeper" / "file", "x");
    auto store = open_directory((dir / "store").string());
    ASSERT_TRUE(store);
    for (const std::string& name : kinds()) {
        // The list includes "missing", so removing a name that does not exist must count as
        // success too.
        auto removed = remove_tree_at(store->get(), name);
        EXPECT_TRUE(removed) << name << ": " << removed.error().message;
    }
    EXPECT_TRUE(zelvora::test::names_in(dir / "store").empty());
    expect_outside_untouched();
    EXPECT_TRUE(fs::exists(dir / "outside" / "inner"));
}

TEST_F(EntryKindsTest, ListingStartsAtTheBeginning) {
    auto store = open_directory((dir / "store").string());
    ASSERT_TRUE(store);
    // Both passes use one descriptor. If the first left the read position at the end of the
    // folder, the second would come back empty.
    for (int pass = 0; pass < 2; ++pass) {
        auto names = list_directory(store->get());
        ASSERT_TRUE(names) << names.error().message;
        // The system promises no order for folder entries, so both sides are sorted before they
        // are compared.
        std::sort(names->begin(), names->end());
        auto want = kinds();
        std::erase(want, "missing");
        std::sort(want.begin(), want.end());
        // Exact equality also proves that the entries "." and ".." are left out.
        EXPECT_EQ(*names, want);
    }
    auto file = open_regular_file_at(store->get(), "file");
    ASSERT_TRUE(file);
    // The descriptor is open and valid but belongs to a regular file, hence ENOTDIR and not EBADF.
    auto not_folder = list_directory(file->get());
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error().code, ENOTDIR);
}

TEST_F(FileTest, ExchangeCarriesTheChosenEntriesOfTheOldFolder) {
    auto folder = open_directory(dir.string());
    ASSERT_TRUE(folder);
    // Chooses by prefix, so both the file notes.txt and the folder notes are carried, while
    // old-part is not.
    auto carry = [](std::string_view name) { return name.starts_with("notes"); };
    fs::create_directory(dir / "new");
    write(dir / "new" / "new-part", "new");

    // No folder in the place yet: the new one is renamed to it.
    auto first = exchange_directories(folder->get(), "new", "live", carry);
    ASSERT_TRUE(first) << first.error().error.message;
    // The value tells whether an old folder was exchanged: false here, where "live" did not exist,
    // and true for the second call.
    EXPECT_FALSE(*first);
    EXPECT_EQ(zelvora::test::names_in(dir), std::vector<std::string>{"live"});

    // The live folder gets one entry that is not chosen, one chosen file and one chosen folder,
    // because files and folders are carried in different ways.
    write(dir / "live" / "old-part", "old");
    write(dir / "live" / "notes.txt", "notes");
    fs::create_directory(dir / "live" / "notes");
    write(dir / "live" / "notes" / "inner.txt", "inner");
    fs::create_directory(dir / "next");
    write(dir / "next" / "new-part", "newer");
    auto second = exchange_directories(folder->get(), "next", "live", carry);
    ASSERT_TRUE(second) << second.error().error.message;
    EXPECT_TRUE(*second);
    EXPECT_EQ(zelvora::test::names_in(dir / "live"), (std::vector<std::string>{"new-part", "notes", "notes.txt"}));
    EXPECT_EQ(zelvora::test::read_file(dir / "live" / "new-part"), "newer");
    EXPECT_EQ(zelvora::test::read_file(dir / "live" / "notes" / "inner.txt"), "inner");
    // The old folder, now under the other name, keeps what was not carried and the linked files.
    EXPECT_EQ(zelvora::test::names_in(dir / "next"), (std::vector<std::string>{"new-part", "notes.txt", "old-part"}));
    // Two names for one file show that notes.txt was linked and not copied. The folder notes
    // cannot be hard linked and was moved, so it is absent from "next".
    EXPECT_EQ(fs::hard_link_count(dir / "live" / "notes.txt"), 2u);

    // Something else in the place: refused before anything changes, and a link is not followed.
    fs::create_directory(dir / "other");
    fs::create_directories(dir / "elsewhere" / "inside");
    fs::create_symlink(dir / "elsewhere", dir / "linked");
    write(dir / "plain", "x");
    for (const char* place : {"linked", "plain"}) {
        auto refused = exchange_directories(folder->get(), "other", place, carry);
        ASSERT_FALSE(refused) << place;
        EXPECT_EQ(refused.error().step, ExchangeStep::Place) << place;
        EXPECT_EQ(refused.error().error.code, ENOTDIR) << place;
    }
    // After the refusals the link is still a link, the folder it names has its old content, and
    // "other" still stands empty under its own name.
    EXPECT_TRUE(fs::is_symlink(dir / "linked"));
    EXPECT_EQ(zelvora::test::names_in(dir / "elsewhere"), std::vector<std::string>{"inside"});
    EXPECT_TRUE(zelvora::test::names_in(dir / "other").empty());
    auto missing = exchange_directories(folder->get(), "none", "live", carry);
    ASSERT_FALSE(missing);
    // A missing new folder stops at the same step as an unfit place; only the code tells them
    // apart, ENOENT here and ENOTDIR above.
    EXPECT_EQ(missing.error().step, ExchangeStep::Place);
    EXPECT_EQ(missing.error().error.code, ENOENT);
}
