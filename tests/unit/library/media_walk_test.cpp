/*
 * Runs collect_media_files on trees built in a temporary folder and checks both of its outputs,
 * the paths listed and the number of entries skipped. An entry left out is counted when it has a
 * media name or stands for a folder; other files are passed over silently.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "library/media_walk.h"
#include "support/child.h"

namespace zelvora::library {
namespace {

using testing::TempDir;
using testing::write_text;

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(MediaWalk, LinksSpecialFilesAndBadNamesAreCounted) {
    TempDir dir;
    std::string root = dir / "lib";
    write_text(root + "/a.jpg", "x");
    write_text(root + "/sub/b.MP4", "x");
    write_text(root + "/sub/deep/c.png", "x");
    write_text(root + "/notes.txt", "x");
    write_text(root + "/\xff.txt", "x");                      // not media: not counted
    write_text(root + "/\xff.jpg", "x");                      // +1
    write_text(root + "/bad\xfe/inside.jpg", "x");            // +1 (folder)
    ASSERT_EQ(::symlink((root + "/a.jpg").c_str(), (root + "/link.jpg").c_str()), 0);   // +1
    ASSERT_EQ(::symlink((root + "/sub").c_str(), (root + "/linkdir").c_str()), 0);      // +1
    // Points back at the root, so a walk that followed links would come round to the same files
    // again.
    ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/loop").c_str()), 0);                // +1
    ASSERT_EQ(::mkfifo((root + "/fifo.mp4").c_str(), 0600), 0);                          // +1
    ASSERT_EQ(::mkfifo((root + "/fifo.txt").c_str(), 0600), 0);                          // not counted

    std::vector<std::string> paths;
    uint64_t skipped = 0;
    collect_media_files(root, paths, skipped);
    EXPECT_EQ(as_set(paths), (std::set<std::string>{root + "/a.jpg", root + "/sub/b.MP4",
                                                    root + "/sub/deep/c.png"}));
    // The set above would hide a file listed twice; the plain count does not.
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(skipped, 6u);

    // A folder that does not exist is one skipped folder.
    paths.clear();
    // Both outputs are cleared so that the second walk is judged alone.
    skipped = 0;
    collect_media_files(dir / "gone", paths, skipped);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(skipped, 1u);
}

TEST(MediaWalk, UnreadableSubFolderIsCountedAndNotEntered) {
    TempDir dir;
    std::string root = dir / "lib";
    write_text(root + "/a.jpg", "x");
    write_text(root + "/locked/b.jpg", "x");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    ::chmod((root + "/a.jpg").c_str(), 0644);
    ::chmod((root + "/locked").c_str(), 0700);

    // Root reads everything; the walk runs in a child that gives up its privileges.
    std::string out = testing::run_in_child(
        [&] {
            // The child has its own copy of memory, so the result travels back as text: the count
            // first, then one path per line.
            std::vector<std::string> paths;
            uint64_t skipped = 0;
            collect_media_files(root, paths, skipped);
            std::string text = std::to_string(skipped);
            for (const auto& p : paths) text += "\n" + p;
            return text;
        },
        true);
    // The locked folder counts once, and the file inside it is neither listed nor counted.
    EXPECT_EQ(out, "1\n" + root + "/a.jpg");
}

}  // namespace
}  // namespace zelvora::library
