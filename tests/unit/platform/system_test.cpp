/*
 * Checks small system helpers against real files, a pipe and the scheduler: positioned and
 * complete reads, a rename that refuses a taken name, random bytes and the CPU count. The tests
 * share no state, and those that need files make a temporary folder of their own.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

using namespace zelvora::platform;
namespace fs = std::filesystem;

namespace {

TEST(ReadAt, ReadsAtTheOffsetAndStopsAtTheEnd) {
    zelvora::testing::TempDir tmp{"zelvora-system"};
    const fs::path file = fs::path(tmp) / "ten";
    std::ofstream(file, std::ios::binary) << "0123456789";
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    struct Case {
        uint64_t offset;
        size_t size;
        std::string want;
    };
    // At offset 6 ten bytes are asked for but four remain, giving "6789". Offsets 10 and 50 lie at
    // and past the end, which is a success with zero bytes and not an error.
    for (const Case& c : {Case{0, 4, "0123"}, Case{6, 10, "6789"}, Case{10, 3, ""}, Case{50, 3, ""}}) {
        std::array<char, 16> buffer{};
        auto got = read_at(fd.get(), buffer.data(), c.size, c.offset);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(std::string(buffer.data(), *got), c.want) << "offset " << c.offset;
    }
    // The position is not moved by a positioned read.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
    std::array<char, 4> buffer{};
    auto bad = read_at(-1, buffer.data(), buffer.size(), 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, EBADF);
}

// A pipe hands its bytes over in the pieces the writer wrote them; the read goes on to the end.
TEST(ReadFully, GoesOnAfterShortReads) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor read_end(ends[0]);
    // The thread owns the write end and closes it when done. The buffer is larger than the six
    // bytes sent, so without that close the read would wait for more.
    std::thread writer([w = ends[1]] {
        for (const char* piece : {"ab", "cde", "f"}) {
            (void)!::write(w, piece, std::char_traits<char>::length(piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(w);
    });
    std::array<char, 16> buffer{};
    auto got = read_fully(read_end.get(), buffer.data(), buffer.size());
    // Joined before the assertion, which returns on failure: destroying a thread that is still
    // joinable ends the whole program.
    writer.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(std::string(buffer.data(), *got), "abcdef");
}

// A taken name is never replaced: both files stay as they were.
TEST(RenameNoReplace, MovesOnlyToAFreeName) {
    zelvora::testing::TempDir tmp{"zelvora-system"};
    const fs::path dir = tmp;
    std::ofstream(dir / "a", std::ios::binary) << "a";
    std::ofstream(dir / "taken", std::ios::binary) << "taken";
    auto refused = rename_no_replace(dir / "a", dir / "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_EQ(fs::file_size(dir / "taken"), 5u);
    ASSERT_TRUE(rename_no_replace(dir / "a", dir / "free"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(fs::file_size(dir / "free"), 1u);
    EXPECT_EQ(rename_no_replace(dir / "gone", dir / "other").error().code, ENOENT);
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    std::array<unsigned char, 64> a{}, b{};
    ASSERT_TRUE(random_bytes(a.data(), a.size()));
    ASSERT_TRUE(random_bytes(b.data(), b.size()));
    // Both arrays start as zeros, so calls that wrote nothing would leave them equal, while two
    // equal random draws of 64 bytes are practically impossible.
    EXPECT_NE(a, b);
    EXPECT_TRUE(random_bytes(nullptr, 0));
}

// The CPUs counted are those the thread may run on, not the machine's: a process held to one CPU
// counts one.
TEST(UsableCpuCount, CountsTheAffinityMask) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&mine)));
    // CPU 0 may lie outside the mask, so the first allowed CPU is searched for.
    int first = 0;
    while (!CPU_ISSET(first, &mine)) ++first;
    unsigned held = 0;
    // Affinity belongs to a thread, so a short-lived one is narrowed and the test's own thread
    // keeps its mask. If narrowing fails, held stays 0 and the check fails.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0) held = usable_cpu_count();
    }).join();
    EXPECT_EQ(held, 1u);
}

}  // namespace
