// The first scan of a library indexed before sizes were taken as shown: the rows of turned photos
// and clips are probed again once, in place, and later scans only touch them.

#include <filesystem>

#include "library/media_probe.h"
#include "library/scanner.h"
#include "library_env.h"

namespace zelvora::library {
namespace {

using testing::ImageRow;
using testing::LibraryEnv;
namespace fs = std::filesystem;

struct Fixture {
    std::string name;
    int width, height;  // as stored in the file
    int orientation;    // EXIF orientation, or 0 for none; for a video, the turn in degrees
    int shown_width, shown_height;
};

bool make(const std::string& path, const Fixture& f) {
    if (f.name.ends_with(".mp4") || f.name.ends_with(".mov")) {
        std::string coded = path + ".coded.mp4";
        bool made = testing::make_video(coded, f.width, f.height, "-c:v libx264 -preset ultrafast") &&
                    testing::ffmpeg("-i '" + coded + "' -c copy -metadata:s:v:0 rotate=" +
                                    std::to_string(f.orientation) + " '" + path + "'");
        fs::remove(coded);
        return made;
    }
    if (!testing::make_image(path, f.width, f.height)) return false;
    return f.orientation == 0 ||
           testing::run("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(f.orientation) +
                        " '" + path + "'");
}

TEST(LibraryUpgrade, FirstScanProbesTurnedFilesOnceAndKeepsEveryRow) {
    ZELVORA_REQUIRE_TOOLS("ffmpeg", "convert", "exiftool");
    const Fixture fixtures[] = {
        {"phone.jpg", 64, 48, 6, 48, 64},    {"left.JPEG", 64, 48, 8, 48, 64}, {"upside.jpg", 64, 48, 3, 64, 48},
        {"plain.jpg", 64, 48, 0, 64, 48},    {"shot.png", 60, 40, 6, 40, 60},  {"photo.webp", 50, 30, 6, 30, 50},
        {"scan.tif", 44, 22, 5, 22, 44},     {"flat.gif", 30, 20, 0, 30, 20},  {"clip.mp4", 64, 36, 90, 36, 64},
        {"clip.mov", 64, 36, 270, 36, 64},
    };
    LibraryEnv env;
    const std::string lib = env.dir / "lib";
    fs::create_directories(lib);
    // The index as the program wrote it before: the stored sizes, the files' stamps.
    for (const auto& f : fixtures) {
        const std::string path = lib + "/" + f.name;
        ASSERT_TRUE(make(path, f)) << f.name;
        auto stamp = read_file_stamp(path);
        ASSERT_TRUE(stamp) << stamp.error();
        env.insert({path, f.name.ends_with(".mp4") || f.name.ends_with(".mov") ? "video" : "image", f.width,
                    f.height, stamp->modified, stamp->size, 7});
    }
    env.exec("PRAGMA user_version = 0");
    const auto ids = env.column("SELECT id || ' ' || path FROM images ORDER BY id");

    auto first = run_library_scan(env.app, {lib});
    ASSERT_TRUE(first) << first.error();
    const uint64_t n = std::size(fixtures);
    EXPECT_EQ(*first, (ScanSummary{n, 0, 0, static_cast<int64_t>(n)}));
    EXPECT_EQ(env.column("SELECT id || ' ' || path FROM images ORDER BY id"), ids) << "rows kept in place";
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), n);
    for (const auto& f : fixtures) {
        const std::string path = lib + "/" + f.name;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const ImageRow& r) { return r.path == path; });
        ASSERT_NE(row, rows.end()) << f.name;
        auto stamp = read_file_stamp(path);
        EXPECT_EQ(std::tie(row->width, row->height, row->modified, row->size),
                  std::tuple(f.shown_width, f.shown_height, stamp->modified, stamp->size))
            << f.name;
    }

    // Later scans touch the rows without probing: garbage of the same size and time would fail a
    // probe, and the rows keep their sizes.
    for (const auto& f : fixtures) {
        const std::string path = lib + "/" + f.name;
        auto time = fs::last_write_time(path);
        testing::write_file(path, std::vector<uint8_t>(fs::file_size(path), 0));
        fs::last_write_time(path, time);
    }
    auto second = run_library_scan(env.app, {lib});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, (ScanSummary{n, 0, 0, static_cast<int64_t>(n)}));
    auto touched = env.rows();
    ASSERT_EQ(touched.size(), n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(std::tie(touched[i].path, touched[i].width, touched[i].height),
                  std::tie(rows[i].path, rows[i].width, rows[i].height));
        EXPECT_GT(touched[i].updated_at, rows[i].updated_at);
    }
}

}  // namespace
}  // namespace zelvora::library
