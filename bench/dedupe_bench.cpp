// Duplicate detection on a tree like a real library, beside the peers' figures from the same run:
// `jdupes -r` on the same tree and `cat` of every file that shares its size with another. Checks
// that the job and jdupes find exactly the same sets. Prints its figures.
//
//   bench_dedupe_bench [--dir PATH] [--repeat N] [--files N]
//
// The tree is made once under PATH (default $TMPDIR/zelvora-bench-dedupe) for its number of files
// (default 20,000; `--files 2000` is the short form) and kept:
//   - file sizes from 10 KB to 20 MB, spread evenly over the logarithm (98 % up to 1 MB, 2 % from
//     1 MB to 20 MB), random bytes, in folders of 500;
//   - 10 % exact copies of other files, some files copied twice;
//   - 5 % near-copies: the size of another file, the same bytes but the first or the last one;
//   - 0.5 % hard links to other files.
// Every run moves the copies out and the bench moves them back before the next one. The page
// cache is warm: one untimed run of each comes first.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_options.h"
#include "library/duplicates.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvora;
using bench::seconds_since;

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

ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Tree {
    std::string library;
    std::string destination;
    std::vector<std::string> files;             // every path of the tree
    std::map<std::string, int> family;          // path -> the content it holds
    std::map<std::string, uint64_t> size_of;    // path -> size
    uint64_t bytes = 0;
};

Tree make_tree(const std::string& dir, int count) {
    Tree tree;
    tree.library = dir + "/library";
    tree.destination = dir + "/dups";
    fs::create_directories(tree.destination);
    const bool exists = fs::exists(dir + "/complete");
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int copies = count / 10, near = count / 20, links = count / 200;
    const int originals = count - copies - near - links;
    struct Original {
        std::string path;
        uint64_t size;
    };
    std::vector<Original> made;
    int index = 0;
    auto next_path = [&](const char* kind, const char* ext) {
        const int i = index++;
        return tree.library + "/d" + std::to_string(i / kFilesPerFolder) + "/" + kind + std::to_string(i) + ext;
    };
    auto note = [&](const std::string& path, int family, uint64_t size) {
        tree.files.push_back(path);
        tree.family[path] = family;
        tree.size_of[path] = size;
        tree.bytes += size;
    };
    for (int i = 0; i < originals; ++i) {
        const bool large = unit(rng) < 0.02;
        const double low = large ? std::log(1e6) : std::log(1e4), high = large ? std::log(2e7) : std::log(1e6);
        const uint64_t size = static_cast<uint64_t>(std::exp(low + (high - low) * unit(rng)));
        std::string path = next_path("f", i % 7 == 0 ? ".mp4" : ".jpg");
        std::string bytes = random_bytes(rng, size);
        if (!exists) write_bytes(path, bytes);
        note(path, i, size);
        made.push_back({path, size});
    }
    auto content_of = [&](const Original& o) {
        std::ifstream in(o.path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (int i = 0; i < copies; ++i) {
        const int of = static_cast<int>(rng() % static_cast<uint64_t>(originals));
        std::string path = next_path("copy", ".jpg");
        if (!exists) write_bytes(path, content_of(made[of]));
        note(path, of, made[of].size);
    }
    std::set<int> near_of;  // one near-copy per file at most, so that no two are equal
    for (int i = 0; i < near; ++i) {
        int of = static_cast<int>(rng() % static_cast<uint64_t>(originals));
        while (!near_of.insert(of).second) of = (of + 1) % originals;
        std::string path = next_path("near", ".jpg");
        if (!exists) {
            std::string bytes = content_of(made[of]);
            (i % 2 ? bytes.back() : bytes.front()) ^= 1;
            write_bytes(path, bytes);
        }
        note(path, originals + i, made[of].size);
    }
    for (int i = 0; i < links; ++i) {
        const int of = static_cast<int>(rng() % static_cast<uint64_t>(originals));
        std::string path = next_path("link", ".jpg");
        if (!exists) {
            fs::create_directories(fs::path(path).parent_path());
            fs::create_hard_link(made[of].path, path);
        }
        note(path, of, made[of].size);
    }
    if (!exists) write_bytes(dir + "/complete", "");
    return tree;
}

// Moves every file the job moved back to its place (the names in the tree are unique).
void restore(const Tree& tree) {
    std::map<std::string, std::string> by_name;
    for (const auto& path : tree.files) by_name[fs::path(path).filename().string()] = path;
    for (const auto& entry : fs::directory_iterator(tree.destination)) {
        auto it = by_name.find(entry.path().filename().string());
        if (it != by_name.end()) fs::rename(entry.path(), it->second);
    }
}

// Runs a shell command with its output to `out`; gives the wall time, or a negative number.
double run_command(const std::string& command, const std::string& out) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system((command + " > '" + out + "' 2>/dev/null").c_str());
    double t = seconds_since(start);
    return rc == 0 ? t : -1;
}

using InodeSets = std::set<std::set<ino_t>>;

// The sets jdupes printed, each as the inodes of its files (hard links are one file).
InodeSets read_jdupes_sets(const std::string& listing_path) {
    InodeSets sets;
    std::ifstream in(listing_path);
    std::set<ino_t> set;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            set.insert(inode_of(line));
        } else if (!set.empty()) {
            sets.insert(std::exchange(set, {}));
        }
    }
    if (!set.empty()) sets.insert(set);
    return sets;
}

// The sets the job found: for every content of which it moved a file, the inodes of all files
// of that content; checks that one file of it is left in the library.
InodeSets job_sets(const Tree& tree, const std::map<std::string, ino_t>& inodes, bool& one_left_each) {
    std::map<int, std::set<ino_t>> all, left;
    std::set<int> moved;
    for (const auto& path : tree.files) {
        const int family = tree.family.at(path);
        all[family].insert(inodes.at(path));
        if (fs::exists(path)) {
            left[family].insert(inodes.at(path));
        } else {
            moved.insert(family);
        }
    }
    InodeSets sets;
    one_left_each = true;
    for (int family : moved) {
        sets.insert(all[family]);
        if (left[family].size() != 1) one_left_each = false;
    }
    return sets;
}

// Reads the files whole, 65,536 bytes at a time, on one thread, and does nothing with the bytes.
uint64_t plain_read(const std::vector<std::string>& files) {
    auto buffer = std::make_unique<char[]>(65536);
    uint64_t total = 0;
    for (const auto& path : files) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (ssize_t got; (got = ::read(fd, buffer.get(), 65536)) > 0;) total += static_cast<uint64_t>(got);
        ::close(fd);
    }
    return total;
}

double peak_rss_mib() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [dir_base, repeat] = bench::read_options(argc, argv, "zelvora-bench-dedupe");
    int count = 20000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--files") == 0) count = std::max(200, std::atoi(argv[i + 1]));
    const std::string dir = dir_base + "/" + std::to_string(count);
    auto made = std::chrono::steady_clock::now();
    Tree tree = make_tree(dir, count);
    restore(tree);
    std::map<std::string, ino_t> inodes;
    for (const auto& path : tree.files) inodes[path] = inode_of(path);
    std::map<uint64_t, int> per_size;
    for (const auto& [path, size] : tree.size_of) ++per_size[size];
    std::vector<std::string> same_size;
    for (const auto& [path, size] : tree.size_of)
        if (per_size[size] > 1) same_size.push_back(path);
    std::printf("tree: %s (%zu files, %.2f GB, %zu of them share their size; ready in %.1f s)\n",
                tree.library.c_str(), tree.files.size(), static_cast<double>(tree.bytes) / 1e9, same_size.size(),
                seconds_since(made));

    const std::string db_path = dir + "/bench.sqlite3";
    auto open = [&] { return storage::open_database_at(db_path); };
    const std::string listing = dir + "/jdupes.txt";
    const std::string jdupes = "jdupes -r -q '" + tree.library + "'";
    const std::string cat_list = dir + "/same-size.txt";
    {
        std::ofstream list(cat_list);
        for (const auto& path : same_size) list << path << '\0';
    }
    const std::string cat_command = "xargs -0 cat < '" + cat_list + "'";
    const bool have_jdupes = std::system("command -v jdupes > /dev/null") == 0;

    // Warm-up: every reader once.
    (void)library::detect_duplicates({tree.library}, tree.destination, open);
    restore(tree);
    if (have_jdupes) (void)run_command(jdupes, listing);
    (void)run_command(cat_command, "/dev/null");

    double best_job = 1e300, best_jdupes = 1e300, best_cat = 1e300, best_read = 1e300;
    long job_peak_kib = 0, before_job_kib = 0;
    DedupeSummary summary;
    library::DedupeIo io;
    InodeSets ours, theirs;
    bool one_left_each = false;
    for (int r = 0; r < repeat; ++r) {
        if (have_jdupes) {
            double t = run_command(jdupes, listing);
            if (t >= 0) best_jdupes = std::min(best_jdupes, t);
        }
        double t = run_command(cat_command, "/dev/null");
        if (t >= 0) best_cat = std::min(best_cat, t);
        auto read_start = std::chrono::steady_clock::now();
        (void)plain_read(same_size);
        best_read = std::min(best_read, seconds_since(read_start));

        library::DedupeIo run_io;
        before_job_kib = bench::current_rss_kib();
        bench::reset_peak_rss();
        auto start = std::chrono::steady_clock::now();
        auto result = library::detect_duplicates({tree.library}, tree.destination, open, &run_io);
        const double job = seconds_since(start);
        job_peak_kib = std::max(job_peak_kib, bench::peak_rss_kib() - before_job_kib);
        if (!result) {
            std::fprintf(stderr, "duplicate detection failed: %s\n", result.error().c_str());
            return 1;
        }
        best_job = std::min(best_job, job);
        summary = *result;
        io = run_io;
        ours = job_sets(tree, inodes, one_left_each);
        restore(tree);
    }
    if (have_jdupes) theirs = read_jdupes_sets(listing);

    const double gib = 1024.0 * 1024.0 * 1024.0;
    std::printf("summary: checked %llu, duplicates %llu, moved %llu, skipped %llu\n",
                static_cast<unsigned long long>(summary.checked),
                static_cast<unsigned long long>(summary.duplicates),
                static_cast<unsigned long long>(summary.moved), static_cast<unsigned long long>(summary.skipped));
    std::printf("job read %.2f GiB from %llu opened files\n", static_cast<double>(io.bytes_read) / gib,
                static_cast<unsigned long long>(io.files_opened));
    std::printf("best of %d runs, warm cache:\n", repeat);
    std::printf("  duplicate detection:                      %8.3f s\n", best_job);
    if (have_jdupes) {
        std::printf("  jdupes -r:                                %8.3f s\n", best_jdupes);
    } else {
        std::printf("  jdupes -r:                                not installed\n");
    }
    std::printf("  cat of the files that share their size:   %8.3f s\n", best_cat);
    std::printf("  the same files read in 64 KiB reads:      %8.3f s\n", best_read);
    if (have_jdupes) std::printf("  ratio job / jdupes: %.2f (goal: at most 1.2)\n", best_job / best_jdupes);
    std::printf("  ratio job / cat: %.2f\n", best_job / best_cat);
    if (have_jdupes) {
        std::printf("sets: job %zu, jdupes %zu, %s\n", ours.size(), theirs.size(),
                    ours == theirs ? "the same" : "DIFFERENT");
    }
    if (have_jdupes && ours != theirs) {
        for (const auto& set : ours)
            if (!theirs.contains(set)) {
                std::printf("  only the job's: %zu files:", set.size());
                for (const auto& [path, inode] : inodes)
                    if (set.contains(inode)) std::printf(" %s", path.c_str());
                std::printf("\n");
            }
        for (const auto& set : theirs)
            if (!ours.contains(set)) std::printf("  only jdupes's: %zu files\n", set.size());
    }
    std::printf("one file of each set left in the library: %s\n", one_left_each ? "yes" : "NO");
    std::printf("peak memory of the job: %.1f MiB above the %.1f MiB before it (goal: under 64)\n",
                static_cast<double>(job_peak_kib) / 1024.0, static_cast<double>(before_job_kib) / 1024.0);
    std::printf("peak memory of the process: %.1f MiB\n", peak_rss_mib());
    return (have_jdupes && ours != theirs) || !one_left_each ? 1 : 0;
}
