// Trees of small media files for the library benchmarks, made from the bytes of tests/support.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_options.h"
#include "support/media_bytes.h"

namespace bench {

namespace fs = std::filesystem;

using zelvora::testing::box;
using zelvora::testing::Bytes;
using zelvora::testing::put;
using zelvora::testing::put_be32;
inline constexpr auto& jpeg = zelvora::testing::jpeg_bytes;
inline constexpr auto& mp4 = zelvora::testing::mp4_bytes;
inline constexpr auto& png = zelvora::testing::png_bytes;

struct Template {
    const char* extension;
    Bytes bytes;
};

// The image kinds in turn, and a video every `video_every` files.
inline std::vector<Template> image_templates() {
    using namespace zelvora::testing;
    return {{"png", png_bytes(640, 480)},   {"jpg", jpeg_bytes(1024, 768)},   {"gif", gif_bytes(320, 200)},
            {"bmp", bmp_bytes(800, 600)},   {"webp", webp_bytes(300, 200)},   {"tif", tiff_bytes(1200, 900)},
            {"jpeg", jpeg_bytes(333, 222)}, {"JPG", jpeg_bytes(4000, 3000)}};
}
inline std::vector<Template> video_templates() {
    using namespace zelvora::testing;
    return {{"mp4", mp4_bytes(1920, 1080)}, {"mkv", mkv_bytes(160, 120)}, {"avi", avi_bytes(640, 360)}};
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A tree of `files` media files in three levels of folders, 100 files a folder, one video in
// every 300 files, and one text file per folder. Made once: a marker records the count.
inline void make_library_tree(const std::string& root, size_t files) {
    std::string marker = root + "/.made-spread-" + std::to_string(files);
    if (fs::exists(marker)) return;
    fs::remove_all(root);
    auto images = image_templates();
    auto videos = video_templates();
    size_t made = 0;
    for (size_t a = 0; made < files; ++a) {
        for (size_t b = 0; b < 10 && made < files; ++b) {
            for (size_t c = 0; c < 10 && made < files; ++c) {
                std::string dir = root + "/set" + std::to_string(a) + "/part" + std::to_string(b) + "/day" +
                                  std::to_string(c);
                fs::create_directories(dir);
                write_bytes(dir + "/notes.txt", {'n'});
                for (size_t f = 0; f < 100 && made < files; ++f, ++made) {
                    const Template& t = made % 300 == 150 ? videos[(made / 300) % videos.size()]
                                                          : images[made % images.size()];
                    const std::string path = dir + "/f" + std::to_string(made) + "." + t.extension;
                    write_bytes(path, t.bytes);
                    // Modification times spread over eight years in no order, as in a real
                    // library: the scan inserts into the listing's sort index out of order.
                    const struct timespec times[2] = {
                        {0, UTIME_OMIT},
                        {static_cast<time_t>(1500000000 + (made * 2654435761u) % (8ull * 365 * 86400)), 0}};
                    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
                }
            }
        }
    }
    write_bytes(marker, {});
}

}  // namespace bench
