// What a path names.
#include "platform/path_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace zelvora::test {
namespace {

// The answer looks through links: "link" counts as a file because photo.jpg is one, while a
// folder, a FIFO, a dangling link and a missing name all give false.
TEST(PathKind, OnlyARegularFileAfterItsLinksIsAFile) {
    ::zelvora::testing::TempDir tmp{"path-kind"};
    const std::filesystem::path dir = tmp;
    std::ofstream(dir / "photo.jpg") << "x";
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "photo.jpg", dir / "link");
    // The target is never created, so the link itself exists but leads nowhere, which must read
    // the same as a missing file.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool file;
    };
    const Case cases[] = {{"photo.jpg", true}, {"link", true},      {"folder", false},
                          {"dangling", false}, {"fifo", false},     {"missing", false}};
    for (const auto& c : cases) EXPECT_EQ(platform::is_regular_file((dir / c.name).string()), c.file) << c.name;
}

}  // namespace
}  // namespace zelvora::test
