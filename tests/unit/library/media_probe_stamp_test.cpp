/*
 * Checks a media file's stamp: whole seconds of modification time paired with the byte size, with
 * times before the epoch held at zero and a missing file reported as an error.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "library/media_probe.h"

namespace zelvora::library {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(MediaStamp, SecondsFromTheEpochAndSize) {
    TempDir dir;
    std::string path = dir / "a.jpg";
    write_text(path, "12345");
    // times[0] is the access time and times[1] the modification time; the 750 ms must be cut off,
    // not rounded up.
    struct timespec times[2] = {{1700000000, 750000000}, {1700000000, 750000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(read_file_stamp(path), (FileStamp{1700000000, 5}));

    struct timespec before[2] = {{-5, 0}, {-5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), before, 0), 0);
    EXPECT_EQ(read_file_stamp(path)->modified, 0);

    auto missing = read_file_stamp(dir / "gone.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Failed to read metadata for " + (dir / "gone.jpg") + ": No such file or directory");
}

}  // namespace
}  // namespace zelvora::library
