/*
 * Checks how paths are cleaned up for display and how files are written or moved without replacing
 * one that is already there, using real temporary folders. A free name is only a proposal, since
 * another file can take it before the write. A plain move to a taken name therefore fails, while
 * the functions that choose the name themselves go on to the next candidate. A move tries a rename
 * first, then a copy followed by removal of the original. Failure tests look at the files left
 * behind as well as the error, and those needing limits, lost privileges or a kill do the work in
 * a child process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "storage/paths.h"
#include "support.h"

using namespace zelvora::storage;
using storage_test::read_file;
using storage_test::TempDir;
using storage_test::write_file;
namespace fs = std::filesystem;

namespace {
// Turns a result into text that can be compared directly, so an unexpected success shows up as
// "<success>" in the failure message instead of error() being read from a result that holds none.
template <class T>
std::string error_of(const zelvora::Result<T>& result) {
    return result ? std::string("<success>") : result.error();
}
}  // namespace

// The verbatim prefix is dropped only at the start of the path, and its UNC form becomes two
// backslashes. The match is case-sensitive: with lower-case "unc" just the four characters of the
// general prefix go, leaving "unc\server\share". A byte that is not valid UTF-8 becomes U+FFFD,
// the three bytes EF BF BD.
TEST(DisplayPath, VerbatimPrefixes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(\\?\C:\Pictures)", R"(C:\Pictures)"},
        {R"(\\?\UNC\server\share\a)", R"(\\server\share\a)"},
        {R"(C:\Pictures)", R"(C:\Pictures)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(\\?\unc\server\share)", R"(unc\server\share)"},
        {R"(x\\?\C:\a)", R"(x\\?\C:\a)"},
        {"/home/user/Pictures", "/home/user/Pictures"},
        {"", ""},
        {"/tmp/\xff.jpg", "/tmp/\xEF\xBF\xBD.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_display_path(c.in), c.out) << c.in;
        EXPECT_EQ(into_display_path(std::string(c.in)), c.out) << c.in;
    }
}

TEST(Canonical, TrimsAndResolves) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The expected value is itself canonical, because the temporary folder may be reached through
    // a link.
    std::string real = fs::canonical(dir / "real").string();

    EXPECT_EQ(canonicalize_to_display("   \t "), std::nullopt);
    EXPECT_EQ(canonicalize_to_display(""), std::nullopt);
    EXPECT_EQ(canonicalize_to_display("  " + (dir / "real") + "  "), real);
    // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
    // ASCII. The link with its trailing slash resolves to the real folder.
    EXPECT_EQ(canonicalize_to_display("\u3000" + (dir / "link/") + "\n"), real);
    EXPECT_EQ(canonicalize_to_display(dir / "missing"), std::nullopt);

    // This variant reports why it failed. With a leading space the path no longer starts with a
    // slash, so it is relative and names nothing that exists.
    EXPECT_EQ(canonicalize_path(dir / "link").value(), real);
    EXPECT_EQ(canonicalize_path(dir / "missing").error(),
              "Failed to canonicalize path " + (dir / "missing") + ": No such file or directory");
    EXPECT_FALSE(canonicalize_path(" " + (dir / "real"))) << "canonicalize_path does not trim";
}

TEST(FreeName, Candidates) {
    struct Case {
        const char* source;
        std::vector<const char*> present;
        const char* expected;
    } cases[] = {
        {"/src/a.jpg", {}, "a.jpg"},
        {"/src/a.jpg", {"a.jpg", "a-1.jpg"}, "a-2.jpg"},
        {"/src/a.jpg", {"a.jpg", "a-2.jpg"}, "a-1.jpg"},
        {"/src/.hidden", {".hidden"}, ".hidden-1"},
        {"/src/notes.", {"notes."}, "notes-1."},
        {"/src/archive.tar.gz", {"archive.tar.gz"}, "archive.tar-1.gz"},
        {"/src/README", {"README"}, "README-1"},
        {"/src/..hidden", {"..hidden"}, ".-1.hidden"},
        {"/src/..", {}, "duplicate"},
        {"/src/..", {"duplicate"}, "duplicate-1"},
        {"/src/..", {"duplicate", "duplicate-1"}, "duplicate-2"},
        {"/", {}, "duplicate"},
        {"/src/a.jpg/.", {"a.jpg"}, "a-1.jpg"},
        {"/src/\xff.jpg", {}, "duplicate"},
        {"/src/\xff.jpg", {"duplicate"}, "duplicate-1.jpg"},
        {"/src/photo.\xff", {"duplicate"}, "photo-1"},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the names of one case from being taken in the next.
        TempDir dir;
        for (const char* name : c.present) write_file(dir / name, "x");
        EXPECT_EQ(unique_destination_path(dir.path(), c.source).value_or("<none>"), dir / c.expected) << c.source;
    }
    TempDir dir;
    fs::create_directory(dir / "a.jpg");
    EXPECT_EQ(unique_destination_path(dir.path(), "a.jpg").value_or("<none>"), dir / "a-1.jpg")
        << "a folder takes the name";
    // A trailing slash on the folder must not be doubled in the answer.
    EXPECT_EQ(unique_destination_path(dir.path() + "/", "b.jpg").value_or("<none>"), dir / "b.jpg");
}

// The system reads a path only up to a NUL: "a\0" would be tested as "a" (the search never ends
// once "a" exists) and written as "a" under another name than the one answered.
TEST(FreeName, RefusesANulInTheFolderOrTheName) {
    TempDir dir;
    write_file(dir / "a", "x");
    // The explicit lengths, 2 and 5, keep the NUL and what follows it; built from a plain C
    // string, both values would end before it.
    const std::string nul_name("a\0", 2), nul_dir = dir / std::string("sub\0x", 5);
    EXPECT_EQ(error_of(unique_destination_path(dir.path(), nul_name)), "Invalid path");
    EXPECT_EQ(error_of(unique_destination_path(nul_dir, "b.png")), "Invalid path");
    EXPECT_EQ(error_of(create_file_at_free_name(dir.path(), nul_name, "bytes")), "Invalid path");
    EXPECT_EQ(error_of(create_file_at_free_name(nul_dir, "b.png", "bytes")), "Invalid path");
    write_file(dir / "c.jpg", "mine");
    EXPECT_EQ(error_of(move_file_to_free_name(dir / "c.jpg", nul_dir, "c.jpg")), "Invalid path");
    EXPECT_EQ(error_of(move_file_to_free_name(dir / "c.jpg", dir.path(), nul_name)), "Invalid path");
    EXPECT_EQ(read_file(dir / "a"), "x");
    EXPECT_EQ(read_file(dir / "c.jpg"), "mine");
    // The two entries are a and c.jpg, so neither "sub" nor "b.png" was made from a path cut short
    // at the NUL.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "nothing was created";
}

TEST(FreeName, GivesUpAfterABoundedNumberOfTries) {
    TempDir dir;
    write_file(dir / "a.jpg", "x");
    // The plain name counts as the first try, so the numbers stop at the limit minus one. With a
    // limit of 3 the names tried would be a.jpg, a-1.jpg and a-2.jpg.
    for (uint64_t n = 1; n < kMaxFreeNameTries; ++n) write_file(dir / ("a-" + std::to_string(n) + ".jpg"), "x");
    write_file(dir / "src.jpg", "mine");

    const std::string no_free = "No free file name for a.jpg in " + dir.path();
    EXPECT_EQ(error_of(unique_destination_path(dir.path(), "a.jpg")), no_free);
    EXPECT_EQ(error_of(create_file_at_free_name(dir.path(), "a.jpg", "bytes")), no_free);
    EXPECT_EQ(error_of(move_file_to_free_name(dir / "src.jpg", dir.path(), "a.jpg")), no_free);
    EXPECT_EQ(read_file(dir / "src.jpg"), "mine");

    // Freeing just the highest number shows that the search reaches it before giving up.
    fs::remove(dir / ("a-" + std::to_string(kMaxFreeNameTries - 1) + ".jpg"));
    EXPECT_EQ(unique_destination_path(dir.path(), "a.jpg").value_or("<none>"),
              dir / ("a-" + std::to_string(kMaxFreeNameTries - 1) + ".jpg"))
        << "the last name tried";
}

TEST(MoveFile, RenamesWithinOneVolume) {
    TempDir dir;
    write_file(dir / "a.jpg", "pixels");
    fs::create_directory(dir / "out");
    ASSERT_TRUE(move_file(dir / "a.jpg", dir / "out/a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_EQ(read_file(dir / "out/a.jpg"), "pixels");
    // A single entry means that the move left no helper file beside the result.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

TEST(MoveFile, NeverReplacesAFileThatAppearedAfterTheChoice) {
    TempDir dir;
    write_file(dir / "a.jpg", "mine");
    fs::create_directory(dir / "out");
    std::string chosen = unique_destination_path(dir / "out", dir / "a.jpg").value_or("<none>");
    write_file(chosen, "theirs");  // appears between the choice and the move

    auto moved = move_file(dir / "a.jpg", chosen);
    ASSERT_FALSE(moved);
    // The error keeps the reasons of both attempts, as the copy is tried after the rename fails
    // and must refuse the taken name as well.
    EXPECT_EQ(moved.error(), "Failed to move " + (dir / "a.jpg") + " to " + chosen +
                                 ": rename failed: File exists; copy failed: File exists");
    EXPECT_EQ(read_file(chosen), "theirs");
    EXPECT_EQ(read_file(dir / "a.jpg"), "mine");

    // The same clash is no error here: a.jpg is taken, so the file lands at a-1.jpg.
    auto free = move_file_to_free_name(dir / "a.jpg", dir / "out", dir / "a.jpg");
    ASSERT_TRUE(free) << free.error();
    EXPECT_EQ(*free, dir / "out/a-1.jpg");
    EXPECT_EQ(read_file(*free), "mine");
    EXPECT_EQ(read_file(chosen), "theirs");
}

// A dangling link reads as a free name (its metadata cannot be read) but is an entry all the same:
// it stands for a file created after the check, just before the move or write.
TEST(MoveFile, ClashAtTheLastMomentTakesTheNextName) {
    TempDir dir;
    write_file(dir / "a.jpg", "mine");
    fs::create_directory(dir / "out");
    fs::create_symlink(dir / "nowhere", dir / "out/a.jpg");
    // The check alone calls the name free, so only a move or write that refuses an existing entry
    // can notice the clash.
    ASSERT_EQ(unique_destination_path(dir / "out", "a.jpg").value_or("<none>"), dir / "out/a.jpg");

    auto moved = move_file_to_free_name(dir / "a.jpg", dir / "out", "a.jpg");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, dir / "out/a-1.jpg");
    EXPECT_TRUE(fs::is_symlink(dir / "out/a.jpg"));
    // Opening the target in a way that follows the link would have created this file.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    auto written = create_file_at_free_name(dir / "out", "b.png", "bytes");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "out/b.png");
    fs::create_symlink(dir / "nowhere", dir / "out/c.png");
    written = create_file_at_free_name(dir / "out", "c.png", "bytes");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, dir / "out/c-1.png");
    EXPECT_EQ(read_file(*written), "bytes");
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "the link's target was not created";
    written = create_file_at_free_name(dir / "out", "b.png", "again");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "out/b-1.png");
    EXPECT_EQ(read_file(dir / "out/b.png"), "bytes");
}

TEST(MoveFile, MissingSource) {
    TempDir dir;
    auto moved = move_file(dir / "none.jpg", dir / "b.jpg");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Failed to move " + (dir / "none.jpg") + " to " + (dir / "b.jpg") +
                                 ": rename failed: No such file or directory; copy failed: No such "
                                 "file or directory");
    // A copy that opened its target before finding the source missing would leave an empty file
    // here.
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
}

namespace {

// A folder on another file system than the temporary folder, or nothing.
std::unique_ptr<zelvora::testing::TempDir> other_volume(const TempDir& dir) {
    // Differing device numbers mean that a rename between the two folders cannot work, which
    // forces the copy. On null the calling tests skip themselves.
    struct stat a, b;
    if (::stat(dir.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0) return nullptr;
    if (a.st_dev == b.st_dev) return nullptr;
    auto made = std::make_unique<zelvora::testing::TempDir>("zelvora-storage", "/dev/shm");
    ::chmod(made->path().c_str(), 0777);
    return made;
}

}  // namespace

TEST(MoveFile, CopiesAcrossVolumes) {
    TempDir dir;
    auto volume = other_volume(dir);
    if (!volume) GTEST_SKIP() << "no second file system";
    const std::string other = volume->path();
    write_file(dir / "a.jpg", std::string(300000, 'p'));
    ::chmod((dir / "a.jpg").c_str(), 0640);

    ASSERT_TRUE(move_file(dir / "a.jpg", other + "/a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_EQ(read_file(other + "/a.jpg"), std::string(300000, 'p'));
    // The copy carries over the source's mode 0640 rather than taking the default for new files.
    EXPECT_EQ(fs::status(other + "/a.jpg").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    write_file(dir / "b.jpg", "mine");
    write_file(other + "/b.jpg", "theirs");
    // The refusal to replace holds for the copy too, and the source stays in place for the next
    // move to use.
    EXPECT_FALSE(move_file(dir / "b.jpg", other + "/b.jpg"));
    EXPECT_EQ(read_file(other + "/b.jpg"), "theirs");
    EXPECT_EQ(read_file(dir / "b.jpg"), "mine");
    auto moved = move_file_to_free_name(dir / "b.jpg", other, "b.jpg");
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, other + "/b-1.jpg");
}

TEST(MoveFile, FailedCopyLeavesNoPartialFile) {
    TempDir dir;
    auto volume = other_volume(dir);
    if (!volume) GTEST_SKIP() << "no second file system";
    const std::string other = volume->path();
    write_file(dir / "big.bin", std::string(1 << 20, 'b'));
    std::string source = dir / "big.bin", target = other + "/big.bin";

    std::string result = storage_test::run_in_child(
        [&]() -> std::string {
            // By default this signal ends the process at the size limit. Ignored, it lets the
            // write fail with "File too large", so the clean-up after a failed copy gets to run.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);  // writes beyond 4 KiB fail
            auto moved = move_file(source, target);
            if (moved) return "moved";
            // Only the copy's part of the message is matched, since the reason for the failed
            // rename comes before it.
            if (moved.error().find("copy failed: File too large") == std::string::npos)
                return moved.error();
            return "";
        },
        false);
    EXPECT_EQ(result, "");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(fs::file_size(source), 1u << 20);
}

// A move across volumes killed at any moment leaves the source whole, and in the destination only
// whole copies: never a part of the file under its name, nor a temporary file.
TEST(MoveFile, KilledCopyLeavesNoPartialFile) {
    TempDir dir;
    auto volume = other_volume(dir);
    if (!volume) GTEST_SKIP() << "no second file system";
    const std::string other = volume->path();
    std::string content(24 << 20, '\0');
    // The bytes vary with their position, so blocks that are missing, zero-filled or out of place
    // show up in the comparison at the end. In an all-zero file they could pass unnoticed.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 2654435761u >> 24);
    const std::string source = dir / "b.mp4";

    // Runs one move in a child and kills it after `delay`, unless it is 0; gives the move's time.
    auto move_in_child = [&](std::chrono::microseconds delay) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            auto moved = move_file_to_free_name(source, other, source);
            ::_exit(moved ? 0 : 1);
        }
        // A delay of 0 means no kill, so the time returned is that of a complete move, including
        // the fork and the wait.
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
        }
        // Waiting for the child to end means the folders no longer change while the caller
        // inspects them.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    };

    write_file(source, content);
    const auto whole = move_in_child(std::chrono::microseconds(0));
    ASSERT_EQ(read_file(other + "/b.mp4"), content);
    // Removing the trial copy lets the count of copies start from 0.
    fs::remove(other + "/b.mp4");

    constexpr int kKills = 20;
    size_t copies = 0;
    for (int i = 0; i < kKills; ++i) {
        if (!fs::exists(source)) write_file(source, content);
        // The kills are spread evenly over the measured time: for a move of 40 ms they come after
        // 2, 4 and so on up to 40 ms. The lower bound of 50 microseconds also keeps the delay from
        // being 0, which would mean no kill.
        move_in_child(std::max(std::chrono::microseconds(50), whole * (i + 1) / kKills));
        size_t now = 0;
        for (const auto& entry : fs::directory_iterator(other)) {
            ++now;
            EXPECT_EQ(fs::file_size(entry.path()), content.size()) << "after kill " << i << ": " << entry.path();
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
        // With the source still there, the kill came before its removal, so a whole copy may or
        // may not have appeared. Once the source is gone, exactly one new copy must stand in for
        // it.
        if (fs::exists(source)) {
            EXPECT_EQ(fs::file_size(source), content.size()) << "after kill " << i;
        } else {
            EXPECT_EQ(now, copies + 1) << "after kill " << i << ": the file is gone";
        }
        // Finished copies stay in the folder, so the next round is measured against this count.
        copies = now;
    }
    // Each round compares only sizes, and the contents are read once here. EXPECT_TRUE keeps a
    // mismatch from printing 24 MiB.
    for (const auto& entry : fs::directory_iterator(other))
        EXPECT_TRUE(read_file(entry.path()) == content) << entry.path();
}

TEST(MoveFile, OriginalThatCannotBeRemovedTakesTheCopyBack) {
    TempDir dir;
    // Removing an entry needs write permission on its folder, so the rename out of "locked" fails.
    // The file is readable and "out" is open to everyone, so the copy succeeds and only the
    // removal of the original fails.
    fs::create_directory(dir / "locked");
    fs::create_directory(dir / "out");
    write_file(dir / "locked/a.jpg", "pixels");
    ::chmod((dir / "locked").c_str(), 0555);  // no one but root may remove entries
    ::chmod((dir / "locked/a.jpg").c_str(), 0644);
    ::chmod((dir / "out").c_str(), 0777);
    std::string source = dir / "locked/a.jpg", target = dir / "out/a.jpg";

    // Root would pass the permission checks and the move would simply succeed.
    std::string result = storage_test::run_unprivileged([&]() -> std::string {
        auto moved = move_file(source, target);
        if (moved) return "moved";
        return moved.error();
    });
    EXPECT_EQ(result, "Failed to remove original " + source + " after copying to " + target +
                          ": Permission denied");
    // Taking the copy back means that the failed move leaves the file in one place, not two.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(read_file(source), "pixels");
}

TEST(CreateFile, UnwritableFolder) {
    TempDir dir;
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    std::string folder = dir / "ro";
    std::string result = storage_test::run_unprivileged([&]() -> std::string {
        auto written = create_file_at_free_name(folder, "a.png", "bytes");
        return written ? "written" : written.error();
    });
    // A refusal for lack of permission is reported at once as the bare system reason, unlike a
    // taken name, which leads to the next candidate.
    EXPECT_EQ(result, "Permission denied");
    EXPECT_TRUE(fs::is_empty(folder));
}
