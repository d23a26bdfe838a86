/*
 * Checks that a lookup by name inside an open folder describes the entry itself, so a link is
 * reported as a link, and that a failed lookup carries the errno value and its text.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

using namespace zelvora::platform;
namespace fs = std::filesystem;

TEST(FileInfoAt, GivesTheEntryItselfAndTheSystemsError) {
    zelvora::testing::TempDir tmp("zelvora-file-info");
    const fs::path dir = tmp;
    std::ofstream(dir / "file") << "bytes";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    struct Case {
        const char* name;
        FileKind kind;
    } cases[] = {{"file", FileKind::Regular}, {"folder", FileKind::Directory}, {"link", FileKind::Link}};
    for (const auto& c : cases) {
        auto info = file_info_at(folder.get(), c.name);
        ASSERT_TRUE(info) << c.name << ": " << info.error().message;
        EXPECT_EQ(info->kind, c.kind) << c.name << ": a link is not followed";
    }
    auto file = file_info_at(folder.get(), "file");
    EXPECT_EQ(file->size, 5);
    // One file reached through the folder descriptor and through its full path must compare equal,
    // while the link to it is an entry of its own.
    EXPECT_TRUE(same_file(*file, *file_info(dir.string() + "/file")));
    EXPECT_FALSE(same_file(*file, *file_info_at(folder.get(), "link")));

    auto missing = file_info_at(folder.get(), "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().message, errno_text(ENOENT));
    // A relative name needs an open folder, so -1 gives EBADF although the file exists.
    EXPECT_EQ(file_info_at(-1, "file").error().code, EBADF);
}
