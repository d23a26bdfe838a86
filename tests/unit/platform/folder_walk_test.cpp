/*
 * Walks a small tree of files, nested folders, a FIFO and a link back to its root, recording each
 * entry seen and counting the reports of unreadable folders. The walk helper answers each entry
 * with enter, next or stop, which lets the tests choose how far the walk goes. The link to the
 * root matters most: a walk that followed it would go round in circles.
 */
#include "platform/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/temp_dir.h"

using namespace zelvora::platform;
namespace fs = std::filesystem;

namespace {

// root: a.txt, pipe (a FIFO), back (a link to root), sub/b.txt, sub/deeper/c.txt
class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "sub/deeper");
        for (auto name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}) std::ofstream(tmp / name) << "x";
        ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
        fs::create_directory_symlink(tmp.path(), tmp / "back");
    }

    // Every entry seen, by its path below the root, with its kind; `enter` decides for folders.
    std::map<std::string, FileKind> walk(bool enter, int stop_after = -1) {
        std::map<std::string, FileKind> seen;
        unreadable = 0;
        walk_folder(
            tmp.path(),
            [&](const WalkEntry& entry) {
                // The entry's folder text ends in a slash. With a root of "/t", the path
                // "/t/sub/b.txt" is cut at 2 + 1 and leaves "sub/b.txt".
                seen[(entry.folder + std::string(entry.name)).substr(tmp.path().size() + 1)] = entry.kind;
                if (stop_after >= 0 && static_cast<int>(seen.size()) == stop_after) return WalkStep::Stop;
                // Enter is answered for files and links too, so it is up to walk_folder to descend
                // into real folders only.
                return enter ? WalkStep::Enter : WalkStep::Next;
            },
            [&] { ++unreadable; });
        return seen;
    }

    zelvora::testing::TempDir tmp{"zelvora-walk"};
    int unreadable = 0;
};

TEST_F(FolderWalkTest, EntersOnlyTheFoldersAskedForAndNeverALink) {
    using K = FileKind;
    EXPECT_EQ(walk(false), (std::map<std::string, K>{
                               {"a.txt", K::Regular}, {"back", K::Link}, {"pipe", K::Other}, {"sub", K::Directory}}));
    EXPECT_EQ(walk(true), (std::map<std::string, K>{{"a.txt", K::Regular},
                                                    {"back", K::Link},
                                                    {"pipe", K::Other},
                                                    {"sub", K::Directory},
                                                    {"sub/b.txt", K::Regular},
                                                    {"sub/deeper", K::Directory},
                                                    {"sub/deeper/c.txt", K::Regular}}));
    EXPECT_EQ(unreadable, 0);
}

TEST_F(FolderWalkTest, StopEndsTheWholeWalk) {
    // Which entry comes first is not fixed, so only the count is checked.
    EXPECT_EQ(walk(true, 1).size(), 1u);
}

TEST_F(FolderWalkTest, MissingRootIsReportedOnce) {
    fs::remove_all(tmp / "sub");
    int calls = 0, unreadable_here = 0;
    // The comma expression counts the call and then yields Next. A root that cannot be opened must
    // reach the second callback alone.
    walk_folder(tmp / "sub", [&](const WalkEntry&) { return ++calls, WalkStep::Next; }, [&] { ++unreadable_here; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(unreadable_here, 1);
}

}  // namespace
