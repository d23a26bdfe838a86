// Duplicate detection over a library with 10 % duplicates: wall time, files opened and bytes read,
// and the job's throughput against a plain sequential read of the same bytes in the same run.
// Prints its figures.
//
//   bench_dedupe_bench [--dir PATH] [--repeat N]
//
// The tree is made once under PATH (default $TMPDIR/zelvora-bench-dedupe) and kept:
//   - 14,000 files each alone in its size (about 1 to 15 KB): never opened;
//   - 4,000 distinct files in four size classes (4, 16, 64 and 256 KiB), 1,000 per class;
//   - 2,000 copies of class files (500 per class), under a folder that sorts after the originals.
// Every run moves the 2,000 copies out and the bench moves them back before the next one. The
// page cache is warm: one untimed run comes first.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench_options.h"
#include "library/duplicates.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvora;
using bench::seconds_since;

constexpr int kLoneFiles = 14000;
constexpr uint64_t kClassSizes[] = {4096, 16384, 65536, 262144};
constexpr int kPerClass = 1000;
constexpr int kCopiesPerClass = 500;
constexpr int kFilesPerFolder = 500;

void write_bytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string random_bytes(std::mt19937_64& rng, uint64_t size) {
    std::string out(size, '\0');
    for (uint64_t i = 0; i < size; i += 8) {
        uint64_t v = rng();
        std::memcpy(out.data() + i, &v, std::min<uint64_t>(8, size - i));
    }
    return out;
}

std::string folder_for(const std::string& root, const std::string& group, int index) {
    return root + "/" + group + "/d" + std::to_string(index / kFilesPerFolder);
}

struct Copy {
    std::string original_path;  // where the copy lives in the library
    std::string name;
};

struct Tree {
    std::string library;
    std::string destination;
    std::vector<Copy> copies;
    std::vector<std::string> grouped;  // every file that shares its size with another
    std::vector<std::pair<std::string, std::string>> pairs;  // kept file, copy
    uint64_t grouped_bytes = 0;
    uint64_t pair_bytes = 0;
};

Tree make_tree(const std::string& dir) {
    Tree tree;
    tree.library = dir + "/library";
    tree.destination = dir + "/dups";
    fs::create_directories(tree.destination);
    bool exists = fs::exists(dir + "/complete");
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < kLoneFiles; ++i) {
        std::string path = folder_for(tree.library, "lone", i) + "/f" + std::to_string(i) + ".jpg";
        uint64_t size = 1000 + static_cast<uint64_t>(i);
        if (std::find(std::begin(kClassSizes), std::end(kClassSizes), size) != std::end(kClassSizes))
            size = 15000 + static_cast<uint64_t>(i);  // still alone in its size
        if (!exists) write_bytes(path, random_bytes(rng, size));
    }
    int c = 0;
    for (uint64_t size : kClassSizes) {
        for (int i = 0; i < kPerClass; ++i) {
            std::string name = "c" + std::to_string(c) + "-" + std::to_string(i) + ".png";
            std::string path = folder_for(tree.library, "class", c * kPerClass + i) + "/" + name;
            std::string bytes = exists ? std::string() : random_bytes(rng, size);
            if (!exists) write_bytes(path, bytes);
            tree.grouped.push_back(path);
            tree.grouped_bytes += size;
            if (i < kCopiesPerClass) {
                std::string copy_name = "copy-" + name;
                std::string copy = folder_for(tree.library, "z-copies", c * kCopiesPerClass + i) + "/" + copy_name;
                if (!exists) write_bytes(copy, bytes);
                tree.copies.push_back({copy, copy_name});
                tree.grouped.push_back(copy);
                tree.grouped_bytes += size;
                tree.pairs.emplace_back(path, copy);
                tree.pair_bytes += 2 * size;
            }
        }
        ++c;
    }
    if (!exists) write_bytes(dir + "/complete", "");
    return tree;
}

void restore(const Tree& tree) {
    for (const auto& copy : tree.copies) {
        std::string moved = tree.destination + "/" + copy.name;
        if (fs::exists(moved)) fs::rename(moved, copy.original_path);
    }
}

// Reads the files whole, 65,536 bytes at a time, and does nothing with the bytes.
uint64_t plain_read(const std::vector<std::string>& files) {
    auto buffer = std::make_unique<char[]>(65536);
    uint64_t total = 0;
    for (const auto& path : files) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (;;) {
            ssize_t got = ::read(fd, buffer.get(), 65536);
            if (got <= 0) break;
            total += static_cast<uint64_t>(got);
        }
        ::close(fd);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [dir, repeat] = bench::read_options(argc, argv, "zelvora-bench-dedupe");
    auto made = std::chrono::steady_clock::now();
    Tree tree = make_tree(dir);
    restore(tree);
    std::printf("tree: %s (%d files, %zu duplicates; ready in %.1f s)\n", tree.library.c_str(),
                kLoneFiles + static_cast<int>(std::size(kClassSizes)) * (kPerClass + kCopiesPerClass),
                tree.copies.size(), seconds_since(made));

    std::string db_path = dir + "/bench.sqlite3";
    auto open = [&] { return storage::open_database_at(db_path); };

    // The bytes the job has to read: every grouped file hashed once, and each kept file and its
    // copy read again for the byte comparison.
    std::vector<std::string> same_bytes = tree.grouped;
    for (const auto& [kept, copy] : tree.pairs) {
        same_bytes.push_back(kept);
        same_bytes.push_back(copy);
    }

    (void)library::detect_duplicates({tree.library}, tree.destination, open);  // warm-up
    restore(tree);

    double best_job = 1e300, best_read = 1e300, best_hash = 1e300;
    library::DedupeIo io;
    DedupeSummary summary;
    uint64_t read_bytes = 0;
    for (int r = 0; r < repeat; ++r) {
        library::DedupeIo run_io;
        auto start = std::chrono::steady_clock::now();
        auto result = library::detect_duplicates({tree.library}, tree.destination, open, &run_io);
        double job = seconds_since(start);
        if (!result) {
            std::fprintf(stderr, "duplicate detection failed: %s\n", result.error().c_str());
            return 1;
        }
        summary = *result;
        io = run_io;
        best_job = std::min(best_job, job);
        restore(tree);

        start = std::chrono::steady_clock::now();
        read_bytes = plain_read(same_bytes);
        best_read = std::min(best_read, seconds_since(start));

        start = std::chrono::steady_clock::now();
        for (const auto& path : tree.grouped) (void)library::hash_file(path);
        best_hash = std::min(best_hash, seconds_since(start));
    }

    const double mib = 1024.0 * 1024.0;
    std::printf("summary: checked %llu, duplicates %llu, moved %llu, skipped %llu\n",
                static_cast<unsigned long long>(summary.checked),
                static_cast<unsigned long long>(summary.duplicates),
                static_cast<unsigned long long>(summary.moved), static_cast<unsigned long long>(summary.skipped));
    std::printf("files opened: %llu (grouped files %zu + 2 x %zu pairs = %zu; %d lone files never opened)\n",
                static_cast<unsigned long long>(io.files_opened), tree.grouped.size(), tree.pairs.size(),
                tree.grouped.size() + 2 * tree.pairs.size(), kLoneFiles);
    std::printf("bytes read: %.1f MiB (grouped sizes %.1f MiB + comparison re-reads %.1f MiB = %.1f MiB)\n",
                static_cast<double>(io.bytes_read) / mib, static_cast<double>(tree.grouped_bytes) / mib,
                static_cast<double>(tree.pair_bytes) / mib,
                static_cast<double>(tree.grouped_bytes + tree.pair_bytes) / mib);
    std::printf("best of %d runs, warm cache:\n", repeat);
    std::printf("  duplicate detection: %8.3f s  %8.1f MiB/s\n", best_job,
                static_cast<double>(io.bytes_read) / mib / best_job);
    std::printf("  plain read (same bytes, 64 KiB reads): %8.3f s  %8.1f MiB/s\n", best_read,
                static_cast<double>(read_bytes) / mib / best_read);
    std::printf("  of which hashing alone (hash_file over the grouped files, %.1f MiB): %8.3f s  %8.1f MiB/s\n",
                static_cast<double>(tree.grouped_bytes) / mib, best_hash,
                static_cast<double>(tree.grouped_bytes) / mib / best_hash);
    std::printf("  throughput ratio job / plain read: %.2f\n",
                (static_cast<double>(io.bytes_read) / best_job) / (static_cast<double>(read_bytes) / best_read));
    return 0;
}
