// Small media files and trees of them for the library benchmarks, made from bytes (no tools).
//
// Each file is a valid header of its format followed by a little padding: enough for the probes,
// which read headers only.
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

namespace bench {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_le32(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_le16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put(Bytes& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }
inline void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes box(std::string_view type, const Bytes& payload) {
    Bytes b;
    put_be32(b, static_cast<uint32_t>(8 + payload.size()));
    put(b, type);
    put(b, payload);
    return b;
}

inline Bytes png(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_be32(b, 13);
    put(b, "IHDR");
    put_be32(b, w);
    put_be32(b, h);
    put(b, Bytes{8, 6, 0, 0, 0, 0, 0, 0, 0});
    put_be32(b, 0);
    put(b, "IEND");
    put_be32(b, 0);
    return b;
}

inline Bytes jpeg(uint16_t w, uint16_t h) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    put(b, Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    Bytes app1 = {0xFF, 0xE1, 0x01, 0x02};  // an EXIF-sized segment to step over
    app1.resize(4 + 0x100, 0);
    put(b, app1);
    put(b, Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                 static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    put(b, Bytes{0xFF, 0xD9});
    return b;
}

inline Bytes gif(uint16_t w, uint16_t h) {
    Bytes b;
    put(b, "GIF89a");
    put_le16(b, w);
    put_le16(b, h);
    put(b, Bytes{0, 0, 0, 0x3B});
    return b;
}

inline Bytes bmp(int32_t w, int32_t h) {
    Bytes b = {'B', 'M'};
    put_le32(b, 58);
    put_le32(b, 0);
    put_le32(b, 54);
    put_le32(b, 40);
    put_le32(b, static_cast<uint32_t>(w));
    put_le32(b, static_cast<uint32_t>(h));
    put_le16(b, 1);
    put_le16(b, 24);
    b.resize(58, 0);
    return b;
}

inline Bytes webp_lossless(uint32_t w, uint32_t h) {
    Bytes b;
    put(b, "RIFF");
    put_le32(b, 4 + 8 + 5);
    put(b, "WEBP");
    put(b, "VP8L");
    put_le32(b, 5);
    b.push_back(0x2F);
    put_le32(b, (w - 1) | ((h - 1) << 14));
    b.push_back(0);
    return b;
}

inline Bytes tiff(uint16_t w, uint16_t h) {
    Bytes b = {'I', 'I', 42, 0};
    put_le32(b, 8);
    put_le16(b, 2);
    for (auto [tag, v] : {std::pair<uint16_t, uint16_t>{256, w}, {257, h}}) {
        put_le16(b, tag);
        put_le16(b, 3);
        put_le32(b, 1);
        put_le16(b, v);
        put_le16(b, 0);
    }
    put_le32(b, 0);
    return b;
}

// An MP4 whose movie box follows its (tiny) media data, as ffmpeg writes them by default.
inline Bytes mp4(uint32_t w, uint32_t h) {
    Bytes ftyp;
    put(ftyp, "isom");
    put_be32(ftyp, 0x200);
    put(ftyp, "isomiso2avc1mp41");
    Bytes tkhd(76, 0);
    put_be32(tkhd, w << 16);
    put_be32(tkhd, h << 16);
    Bytes hdlr(8, 0);
    put(hdlr, "vide");
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes trak = box("trak", [&] {
        Bytes t = box("tkhd", tkhd);
        put(t, box("mdia", box("hdlr", hdlr)));
        return t;
    }());
    Bytes b = box("ftyp", ftyp);
    put(b, box("free", {}));
    put(b, box("mdat", Bytes(512, 0)));
    put(b, box("moov", trak));
    return b;
}

inline Bytes mkv(uint8_t w, uint8_t h) {
    Bytes video = {0xE0, 0x86, 0xB0, 0x81, w, 0xBA, 0x81, h};
    Bytes entry = {0xAE, static_cast<uint8_t>(0x80 | video.size())};
    put(entry, video);
    Bytes tracks = {0x16, 0x54, 0xAE, 0x6B, static_cast<uint8_t>(0x80 | entry.size())};
    put(tracks, entry);
    Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 0x01};
    put(b, Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    put(b, tracks);
    b.resize(b.size() + 256, 0);
    return b;
}

inline Bytes avi(uint32_t w, uint32_t h) {
    Bytes avih(32, 0);
    put_le32(avih, w);
    put_le32(avih, h);
    avih.resize(56, 0);
    Bytes hdrl;
    put(hdrl, "hdrl");
    put(hdrl, "avih");
    put_le32(hdrl, static_cast<uint32_t>(avih.size()));
    put(hdrl, avih);
    Bytes b;
    put(b, "RIFF");
    put_le32(b, static_cast<uint32_t>(4 + 8 + hdrl.size()));
    put(b, "AVI ");
    put(b, "LIST");
    put_le32(b, static_cast<uint32_t>(hdrl.size()));
    put(b, hdrl);
    return b;
}

struct Template {
    const char* extension;
    Bytes bytes;
};

// The image kinds in turn, and a video every `video_every` files.
inline std::vector<Template> image_templates() {
    return {{"png", png(640, 480)},   {"jpg", jpeg(1024, 768)},        {"gif", gif(320, 200)},
            {"bmp", bmp(800, 600)},   {"webp", webp_lossless(300, 200)}, {"tif", tiff(1200, 900)},
            {"jpeg", jpeg(333, 222)}, {"JPG", jpeg(4000, 3000)}};
}
inline std::vector<Template> video_templates() {
    return {{"mp4", mp4(1920, 1080)}, {"mkv", mkv(160, 120)}, {"avi", avi(640, 360)}};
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
