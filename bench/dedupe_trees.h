// The trees the duplicate-detection benchmark runs on (dedupe_bench.cpp describes them): random
// files of sizes spread over the logarithm, files in a few sizes, and variants of the installed
// photographs, each with copies, near-copies and hard links of its files. A tree is made once
// under its folder and kept; what each file holds is noted, so that the sets found can be checked.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

inline constexpr int kFilesPerFolder = 500;

inline void write_bytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string random_bytes(std::mt19937_64& rng, uint64_t size) {
    std::string out(size, '\0');
    for (uint64_t i = 0; i < size; i += 8) {
        uint64_t v = rng();
        std::memcpy(out.data() + i, &v, std::min<uint64_t>(8, size - i));
    }
    return out;
}

inline ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Tree {
    std::string name;
    std::string library;
    std::string destination;
    std::vector<std::string> files;             // every path of the tree
    std::map<std::string, int> family;          // path -> the content it holds
    std::map<std::string, uint64_t> size_of;    // path -> size
    uint64_t bytes = 0;
    std::string made_of;                        // what the files are

    void note(const std::string& path, int content, uint64_t size) {
        files.push_back(path);
        family[path] = content;
        size_of[path] = size;
        bytes += size;
    }
};

// Names the files of a tree in folders of kFilesPerFolder.
struct Namer {
    std::string library;
    int index = 0;
    std::string operator()(const std::string& kind, const std::string& ext) {
        const int i = index++;
        return library + "/d" + std::to_string(i / kFilesPerFolder) + "/" + kind + std::to_string(i) + ext;
    }
};

// Adds copies (some files copied twice), near-copies (one byte changed by `change`) and hard
// links of the tree's first `originals` files.
inline void add_relatives(Tree& tree, Namer& next_path, std::mt19937_64& rng, bool exists, int originals, int copies,
                   int near, int links, const std::function<void(std::string&, int)>& change) {
    const std::vector<std::string> made(tree.files.begin(), tree.files.begin() + originals);
    auto ext_of = [](const std::string& path) { return fs::path(path).extension().string(); };
    for (int i = 0; i < copies; ++i) {
        const int of = static_cast<int>(rng() % static_cast<uint64_t>(originals));
        std::string path = next_path("copy", ext_of(made[of]));
        if (!exists) write_bytes(path, read_all(made[of]));
        tree.note(path, tree.family[made[of]], tree.size_of[made[of]]);
    }
    std::set<int> near_of;  // one near-copy per file at most, so that no two are equal
    int family = 1 << 24;
    for (int i = 0; i < near; ++i) {
        int of = static_cast<int>(rng() % static_cast<uint64_t>(originals));
        while (!near_of.insert(of).second) of = (of + 1) % originals;
        std::string path = next_path("near", ext_of(made[of]));
        if (!exists) {
            std::string bytes = read_all(made[of]);
            change(bytes, i);
            write_bytes(path, bytes);
        }
        tree.note(path, family++, tree.size_of[made[of]]);
    }
    for (int i = 0; i < links; ++i) {
        const int of = static_cast<int>(rng() % static_cast<uint64_t>(originals));
        std::string path = next_path("link", ext_of(made[of]));
        if (!exists) {
            fs::create_directories(fs::path(path).parent_path());
            fs::create_hard_link(made[of], path);
        }
        tree.note(path, tree.family[made[of]], tree.size_of[made[of]]);
    }
}

inline Tree start_tree(const std::string& dir, const std::string& name) {
    Tree tree;
    tree.name = name;
    tree.library = dir + "/library";
    tree.destination = dir + "/dups";
    fs::create_directories(tree.destination);
    return tree;
}

// Random files of sizes spread over the logarithm, with their relatives.
inline Tree make_own_tree(const std::string& dir, int count) {
    Tree tree = start_tree(dir, "own");
    const bool exists = fs::exists(dir + "/complete");
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int copies = count / 10, near = count / 20, links = count / 200;
    const int originals = count - copies - near - links;
    Namer next_path{tree.library};
    for (int i = 0; i < originals; ++i) {
        const bool large = unit(rng) < 0.02;
        const double low = large ? std::log(1e6) : std::log(1e4), high = large ? std::log(2e7) : std::log(1e6);
        const uint64_t size = static_cast<uint64_t>(std::exp(low + (high - low) * unit(rng)));
        std::string path = next_path("f", i % 7 == 0 ? ".mp4" : ".jpg");
        std::string bytes = random_bytes(rng, size);
        if (!exists) write_bytes(path, bytes);
        tree.note(path, i, size);
    }
    add_relatives(tree, next_path, rng, exists, originals, copies, near, links,
                  [](std::string& bytes, int i) { (i % 2 ? bytes.back() : bytes.front()) ^= 1; });
    if (!exists) write_bytes(dir + "/complete", "");
    tree.made_of = "random bytes, 10 KB to 20 MB";
    return tree;
}

// Files in 12 sizes from 10 KB to 1 MB: most of them unique, a twelfth copies and a twelfth
// same-size files that differ from another in one byte, anywhere in the file.
inline Tree make_few_sizes_tree(const std::string& dir, int count) {
    Tree tree = start_tree(dir, "few");
    const bool exists = fs::exists(dir + "/complete");
    std::mt19937_64 rng(20251217);
    uint64_t sizes[12];
    for (int k = 0; k < 12; ++k) sizes[k] = static_cast<uint64_t>(1e4 * std::pow(100.0, k / 11.0));
    const int copies = count / 12, near = count / 12;
    const int originals = count - copies - near;
    Namer next_path{tree.library};
    for (int i = 0; i < originals; ++i) {
        const uint64_t size = sizes[i % 12];
        std::string path = next_path("f", i % 9 == 0 ? ".png" : ".jpg");
        std::string bytes = random_bytes(rng, size);
        if (!exists) write_bytes(path, bytes);
        tree.note(path, i, size);
    }
    add_relatives(tree, next_path, rng, exists, originals, copies, near, 0, [&](std::string& bytes, int i) {
        bytes[static_cast<size_t>((static_cast<uint64_t>(i) * 2654435761u) % bytes.size())] ^= 1;
    });
    if (!exists) write_bytes(dir + "/complete", "");
    tree.made_of = "random bytes in 12 sizes, 10 KB to 1 MB";
    return tree;
}

inline uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void put_be32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
}

// The photograph with a comment of its own in its header: a JPEG COM segment after the start of
// image, a PNG tEXt chunk after IHDR, else the comment after the last byte.
inline std::string with_comment(const std::string& photo, const std::string& comment) {
    if (photo.size() > 4 && static_cast<unsigned char>(photo[0]) == 0xFF && static_cast<unsigned char>(photo[1]) == 0xD8) {
        std::string segment = "\xFF\xFE";
        segment += static_cast<char>((comment.size() + 2) >> 8);
        segment += static_cast<char>((comment.size() + 2) & 0xFF);
        return photo.substr(0, 2) + segment + comment + photo.substr(2);
    }
    if (photo.size() > 33 && photo.compare(1, 3, "PNG") == 0) {
        std::string data = "tEXt";
        data += "Comment";
        data += '\0';
        data += comment;
        std::string chunk;
        put_be32(chunk, static_cast<uint32_t>(data.size() - 4));
        chunk += data;
        put_be32(chunk, crc32(data));
        return photo.substr(0, 33) + chunk + photo.substr(33);
    }
    return photo + comment;
}

// The installed photographs, as JPEG and PNG variants when ImageMagick can make them (made once,
// four at a time), else as they are.
inline std::vector<std::string> photo_variants(const std::string& dir, bool make_variants) {
    std::vector<std::string> originals;
    for (const char* root : {"/usr/share/backgrounds", "/usr/share/wallpapers"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (it->is_regular_file() && it->file_size() > 100000 &&
                (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp"))
                originals.push_back(it->path().string());
        }
    }
    std::sort(originals.begin(), originals.end());
    if (originals.empty() || !make_variants || std::system("command -v convert > /dev/null") != 0) return originals;
    const std::string variants = dir + "/variants";
    fs::create_directories(variants);
    std::vector<std::pair<std::string, std::string>> jobs;  // command, output
    for (const auto& original : originals) {
        const std::string stem = variants + "/" + fs::path(original).stem().string();
        for (auto [suffix, options] : {std::pair<const char*, const char*>{"-q92.jpg", "-quality 92"},
                                       {"-s60.jpg", "-resize 60% -quality 85"},
                                       {"-s35.jpg", "-resize 35% -quality 90"},
                                       {"-s40.png", "-resize 40%"}}) {
            const std::string out = stem + suffix;
            if (!fs::exists(out))
                jobs.push_back({"convert '" + original + "' " + options + " '" + out + ".part' 2>/dev/null && mv '" +
                                    out + ".part' '" + out + "'",
                                out});
        }
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (size_t j; (j = next++) < jobs.size();) (void)std::system(jobs[j].first.c_str());
        });
    for (auto& t : threads) t.join();
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(variants))
        if (entry.path().extension() != ".part") made.push_back(entry.path().string());
    std::sort(made.begin(), made.end());
    return made.empty() ? originals : made;
}

inline std::optional<Tree> make_photo_tree(const std::string& dir, int count, bool make_variants) {
    const std::vector<std::string> variants = photo_variants(dir, make_variants);
    if (variants.empty()) return std::nullopt;
    Tree tree = start_tree(dir, "photos");
    const bool exists = fs::exists(dir + "/complete");
    std::mt19937_64 rng(20251218);
    const int copies = count / 10, near = count / 20, links = std::max(1, count / 200);
    const int originals = count - copies - near - links;
    Namer next_path{tree.library};
    std::vector<std::string> bytes_of;
    for (const auto& v : variants) bytes_of.push_back(read_all(v));
    for (int i = 0; i < originals; ++i) {
        const size_t v = static_cast<size_t>(i) % variants.size();
        std::string comment = "photo " + std::to_string(i) + " taken " + std::to_string(1300000000 + i * 7919);
        comment.resize(comment.size() + static_cast<size_t>(i * 37 % 4096), ' ');
        std::string path = next_path("IMG_", fs::path(variants[v]).extension().string());
        std::string bytes = with_comment(bytes_of[v], comment);
        if (!exists) write_bytes(path, bytes);
        tree.note(path, i, bytes.size());
    }
    add_relatives(tree, next_path, rng, exists, originals, copies, near, links,
                  [](std::string& bytes, int) { bytes.back() ^= 1; });
    if (!exists) write_bytes(dir + "/complete", "");
    tree.made_of = std::to_string(variants.size()) + " variants of the installed photographs";
    return tree;
}

// Moves every file the job moved back to its place (the names in the tree are unique).
inline void restore(const Tree& tree) {
    std::map<std::string, std::string> by_name;
    for (const auto& path : tree.files) by_name[fs::path(path).filename().string()] = path;
    for (const auto& entry : fs::directory_iterator(tree.destination)) {
        auto it = by_name.find(entry.path().filename().string());
        if (it != by_name.end()) fs::rename(entry.path(), it->second);
    }
}

}  // namespace bench
