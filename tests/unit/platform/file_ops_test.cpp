/*
 * Exercises entry removal, unique folder creation, mode changes and syncing on real entries in a
 * temporary folder. The fixture builds a file, a folder and a link afresh for each test, and
 * removals go through its open folder descriptor. Failures are compared by errno value.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

using namespace zelvora::platform;
namespace fs = std::filesystem;

class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir / "file") << "bytes";
        fs::create_directory(dir / "folder");
        fs::create_symlink(dir / "folder", dir / "link");
        folder = FileDescriptor(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
    }

    zelvora::testing::TempDir tmp_{"zelvora-file-ops"};
    // Initialised from tmp_, so it has to stay declared after it.
    const fs::path dir = tmp_;
    FileDescriptor folder;
};

TEST_F(FileOpsTest, RemovesAnEntryOfTheKindAsked) {
    struct Case {
        const char* name;
        EntryKind kind;
        int error;  // 0: removed
    } cases[] = {
        {"folder", EntryKind::File, EISDIR},
        {"file", EntryKind::Folder, ENOTDIR},
        {"link", EntryKind::File, 0},  // the link goes, not the folder it names
        {"folder", EntryKind::Folder, 0},
        {"file", EntryKind::File, 0},
        {"file", EntryKind::File, ENOENT},
    };
    // The rows share one folder and run in order: the mismatched kinds must fail and leave their
    // entries for later rows, and the last row finds the file already removed.
    for (const auto& c : cases) {
        auto removed = remove_entry_at(folder.get(), c.name, c.kind);
        if (c.error) {
            ASSERT_FALSE(removed) << c.name;
            EXPECT_EQ(removed.error().code, c.error) << c.name;
            EXPECT_EQ(removed.error().message, errno_text(c.error));
        } else {
            EXPECT_TRUE(removed) << c.name << ": " << removed.error().message;
            // symlink_status looks at the name itself, so a link left behind would be noticed even
            // if its target were gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.name))) << c.name;
        }
    }
}

TEST_F(FileOpsTest, MakesAPrivateFolderOfAFreeName) {
    auto first = make_unique_folder((dir / "stage-").string());
    auto second = make_unique_folder((dir / "stage-").string());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The name is the given prefix plus six characters.
    EXPECT_EQ(first->size(), (dir / "stage-").string().size() + 6);
    EXPECT_EQ(fs::status(*first).permissions(), fs::perms::owner_all);
    // Missing parent folders are not created on the way, hence ENOENT.
    auto nowhere = make_unique_folder((dir / "missing" / "stage-").string());
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().code, ENOENT);
}

TEST_F(FileOpsTest, SetsModesAndSyncsAnOpenFile) {
    FileDescriptor file(::open((dir / "file").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_TRUE(set_mode(file.get(), 0640));
    EXPECT_EQ(fs::status(dir / "file").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(sync_file(file.get()));

    for (auto failed : {set_mode(-1, 0600), sync_file(-1)}) {
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, EBADF);
        EXPECT_EQ(failed.error().message, errno_text(EBADF));
    }
}
