// Duplicate detection on trees like real libraries, beside the peers in the same run: `jdupes -r`,
// `rdfind` and `fdupes -r` on the same tree, with a warm page cache and with the cache dropped
// before each run, and the bytes each read from disk. Checks that the job and jdupes find exactly
// the same sets. Prints its figures.
//
//   bench_dedupe_bench [--dir PATH] [--repeat N] [--files N] [--trees own,photos,few]
//                      [--threads N] [--cold-repeat N]
//
// The trees are made once under PATH (default $TMPDIR/zelvora-bench-dedupe) for the number of
// files (default 20,000; `--files 2000` and less is the short form, with no cold runs) and kept:
//   own:    file sizes from 10 KB to 20 MB, spread evenly over the logarithm (98 % up to 1 MB, 2 %
//           from 1 MB to 20 MB), random bytes, in folders of 500; 10 % exact copies of other files,
//           some files copied twice; 5 % near-copies (the same bytes but the first or the last
//           one); 0.5 % hard links.
//   photos: made from the real photographs installed under /usr/share/backgrounds (re-encoded as
//           JPEG and PNG variants with ImageMagick when it is there, except in the short form),
//           one tenth of the count: each
//           photo a variant with its own comment in its header, as cameras and editors write one;
//           10 % copies, 5 % near-copies differing in the last byte, 0.5 % hard links. Not made when
//           no photographs are installed.
//   few:    files in 12 distinct sizes from 10 KB to 1 MB (2,400 at the full count), one twelfth of
//           them copies and one twelfth same-size files differing from another in one byte.
// Every run moves the copies out and the bench moves them back before the next one. Warm: one
// untimed run of each reader comes first, the best of the repeats counts. Cold: the page cache is
// dropped (`/proc/sys/vm/drop_caches`, which needs root) before each run; the bytes read from
// disk are the kernel's count for the process (`read_bytes`).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "bench_options.h"
#include "dedupe_trees.h"
#include "library/duplicates.h"
#include "platform/file.h"
#include "platform/system.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvora;
using bench::inode_of;
using bench::make_few_sizes_tree;
using bench::make_own_tree;
using bench::make_photo_tree;
using bench::restore;
using bench::seconds_since;
using bench::Tree;

using Run = bench::ChildRun;
using bench::drop_caches;
using bench::self_read_bytes;

// The job with a given number of hashing threads, where the job takes that number.
template <class Io>
Result<DedupeSummary> detect(const Tree& tree, const library::DatabaseOpener& open, Io* io, size_t threads) {
    if constexpr (requires { library::detect_duplicates({tree.library}, tree.destination, open, io, threads); }) {
        return library::detect_duplicates({tree.library}, tree.destination, open, io, threads);
    } else {
        return library::detect_duplicates({tree.library}, tree.destination, open, io);
    }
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
        platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        for (;;) {
            auto got = platform::read_fully(fd.get(), buffer.get(), 65536);
            if (!got || *got == 0) break;
            total += *got;
        }
    }
    return total;
}

struct Settings {
    int repeat = 3;
    int cold_repeat = 1;
    bool cold = true;
    size_t threads = 0;
};

struct Peer {
    std::string name;
    std::vector<std::string> argv;
    std::string listing;
    Run warm, cold;
};

std::string mb(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

// Times the job and the peers on one tree, warm and cold; false when the job's sets differ from
// jdupes's or a set was not left with one file.
bool measure(const Tree& tree, const std::string& dir, const Settings& settings) {
    restore(tree);
    std::map<std::string, ino_t> inodes;
    for (const auto& path : tree.files) inodes[path] = inode_of(path);
    std::map<uint64_t, int> per_size;
    for (const auto& [path, size] : tree.size_of) ++per_size[size];
    std::vector<std::string> same_size;
    uint64_t same_size_bytes = 0;
    for (const auto& [path, size] : tree.size_of)
        if (per_size[size] > 1) {
            same_size.push_back(path);
            same_size_bytes += size;
        }
    std::printf("\n== tree %s: %s (%zu files, %.2f GB, %zu of them share their size, %.2f GB)\n", tree.name.c_str(),
                tree.library.c_str(), tree.files.size(), static_cast<double>(tree.bytes) / 1e9, same_size.size(),
                static_cast<double>(same_size_bytes) / 1e9);
    std::printf("   made of %s\n", tree.made_of.c_str());

    const std::string db_path = dir + "/bench.sqlite3";
    auto open = [&] { return storage::open_database_at(db_path); };
    ::malloc_trim(0);  // what making the tree took, given back before the job's memory is measured
    std::vector<Peer> peers;
    auto have = [](const char* tool) { return std::system(("command -v " + std::string(tool) + " > /dev/null").c_str()) == 0; };
    if (have("jdupes")) peers.push_back({"jdupes -r", {"jdupes", "-r", "-q", tree.library}, dir + "/jdupes.txt", {}, {}});
    if (have("rdfind"))
        peers.push_back({"rdfind", {"rdfind", "-outputname", dir + "/rdfind-results.txt", tree.library}, dir + "/rdfind.txt", {}, {}});
    if (have("fdupes")) peers.push_back({"fdupes -r", {"fdupes", "-r", "-q", tree.library}, dir + "/fdupes.txt", {}, {}});

    Run job_warm, job_cold;
    long job_peak_kib = 0, before_job_kib = 0;
    DedupeSummary summary;
    library::DedupeReadCounts io;
    InodeSets ours;
    bool one_left_each = false;
    auto run_job = [&](bool keep_sets) {
        library::DedupeReadCounts run_io;
        before_job_kib = bench::current_rss_kib();
        bench::reset_peak_rss();
        const uint64_t read_before = self_read_bytes();
        auto start = std::chrono::steady_clock::now();
        auto result = detect(tree, open, &run_io, settings.threads);
        Run run;
        run.seconds = seconds_since(start);
        run.read_bytes = self_read_bytes() - read_before;
        job_peak_kib = std::max(job_peak_kib, bench::peak_rss_kib() - before_job_kib);
        if (!result) {
            std::fprintf(stderr, "duplicate detection failed: %s\n", result.error().c_str());
            std::exit(1);
        }
        summary = *result;
        io = run_io;
        if (keep_sets) ours = job_sets(tree, inodes, one_left_each);
        restore(tree);
        return run;
    };
    auto best = [](Run& kept, const Run& run) {
        if (run.seconds >= 0 && (kept.seconds < 0 || run.seconds < kept.seconds)) kept = run;
    };

    // Warm: every reader once untimed, then the best of the repeats.
    (void)run_job(false);
    for (auto& peer : peers) (void)bench::run_child(peer.argv, peer.listing);
    double best_read = 1e300;
    for (int r = 0; r < settings.repeat; ++r) {
        for (auto& peer : peers) best(peer.warm, bench::run_child(peer.argv, peer.listing));
        auto read_start = std::chrono::steady_clock::now();
        (void)plain_read(same_size);
        best_read = std::min(best_read, seconds_since(read_start));
        best(job_warm, run_job(true));
    }
    InodeSets theirs;
    const bool have_jdupes = !peers.empty() && peers.front().name == "jdupes -r";
    if (have_jdupes) theirs = read_jdupes_sets(peers.front().listing);

    // Cold: the cache dropped before each run of each reader.
    bool cold = settings.cold && drop_caches();
    for (int r = 0; cold && r < settings.cold_repeat; ++r) {
        for (auto& peer : peers) {
            drop_caches();
            best(peer.cold, bench::run_child(peer.argv, peer.listing));
        }
        drop_caches();
        best(job_cold, run_job(false));
    }

    std::printf("summary: checked %llu, duplicates %llu, moved %llu, skipped %llu\n",
                static_cast<unsigned long long>(summary.checked),
                static_cast<unsigned long long>(summary.duplicates),
                static_cast<unsigned long long>(summary.moved), static_cast<unsigned long long>(summary.skipped));
    std::printf("job read %.1f MB through its reads from %llu opened files\n", static_cast<double>(io.bytes_read) / 1e6,
                static_cast<unsigned long long>(io.files_opened));
    std::printf("%-22s %9s %9s %14s   (warm: best of %d; cold: best of %d%s)\n", "", "warm s", "cold s",
                "cold MB read", settings.repeat, settings.cold_repeat,
                cold ? "" : settings.cold ? ", NOT RUN: the page cache cannot be dropped" : ", not run");
    auto row = [&](const std::string& name, const Run& warm, const Run& cold_run) {
        std::printf("  %-20s %9.3f %9s %14s\n", name.c_str(), warm.seconds,
                    cold ? (std::to_string(cold_run.seconds).substr(0, 7)).c_str() : "-",
                    cold ? mb(cold_run.read_bytes).c_str() : "-");
    };
    row("duplicate detection", job_warm, job_cold);
    for (const auto& peer : peers) row(peer.name, peer.warm, peer.cold);
    std::printf("  %-20s %9.3f\n", "64 KiB reads of all", best_read);
    for (const auto& peer : peers) {
        std::printf("  ratio job / %-9s warm %.2f", peer.name.c_str(), job_warm.seconds / peer.warm.seconds);
        if (cold) {
            std::printf(", cold %.2f, bytes read %.2f", job_cold.seconds / peer.cold.seconds,
                        peer.cold.read_bytes ? static_cast<double>(job_cold.read_bytes) / static_cast<double>(peer.cold.read_bytes) : 0.0);
        }
        if (peer.name == "jdupes -r") std::printf("   (goals: warm <= 0.8, cold <= 0.9, bytes <= 1)");
        std::printf("\n");
    }
    if (have_jdupes) {
        std::printf("sets: job %zu, jdupes %zu, %s\n", ours.size(), theirs.size(), ours == theirs ? "the same" : "DIFFERENT");
        if (ours != theirs) {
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
    } else {
        std::printf("sets: jdupes not installed, not compared\n");
    }
    std::printf("one file of each set left in the library: %s\n", one_left_each ? "yes" : "NO");
    std::printf("peak memory of the job: %.1f MiB above the %.1f MiB before it (goal: under 64)", job_peak_kib / 1024.0,
                before_job_kib / 1024.0);
    for (const auto& peer : peers) std::printf("; %s %.1f MiB", peer.name.c_str(), peer.warm.peak_kib / 1024.0);
    std::printf("\n");
    return (!have_jdupes || ours == theirs) && one_left_each;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [dir_base, repeat] = bench::read_options(argc, argv, "zelvora-bench-dedupe");
    int count = 20000;
    Settings settings;
    settings.repeat = repeat;
    std::string trees = "own,photos,few";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) count = std::max(200, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--trees") == 0) trees = argv[i + 1];
        if (std::strcmp(argv[i], "--threads") == 0) settings.threads = static_cast<size_t>(std::max(0, std::atoi(argv[i + 1])));
        if (std::strcmp(argv[i], "--cold-repeat") == 0) settings.cold_repeat = std::max(0, std::atoi(argv[i + 1]));
    }
    // The short form stays quick: no cold runs.
    if (count <= 2000 || settings.cold_repeat == 0) settings.cold = false;
    settings.cold_repeat = std::max(1, settings.cold_repeat);
    auto wanted = [&](const std::string& name) { return ("," + trees + ",").find("," + name + ",") != std::string::npos; };

    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures as they come, also into a file
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    bool same = true;
    if (wanted("own")) {
        const std::string dir = dir_base + "/" + std::to_string(count);
        auto made = std::chrono::steady_clock::now();
        Tree tree = make_own_tree(dir, count);
        std::printf("own tree ready in %.1f s\n", seconds_since(made));
        same = measure(tree, dir, settings) && same;
    }
    if (wanted("photos")) {
        const std::string dir = dir_base + "/photos-" + std::to_string(std::max(100, count / 10));
        auto made = std::chrono::steady_clock::now();
        // The short form takes the photographs as they are installed: re-encoding them takes long.
        auto tree = make_photo_tree(dir, std::max(100, count / 10), count > 2000);
        if (tree) {
            std::printf("photo tree ready in %.1f s\n", seconds_since(made));
            same = measure(*tree, dir, settings) && same;
        } else {
            std::printf("\n== tree photos: no photographs installed under /usr/share/backgrounds, not made\n");
        }
    }
    if (wanted("few")) {
        const int few = std::clamp(count * 12 / 100, 120, 2400);
        const std::string dir = dir_base + "/few-" + std::to_string(few);
        auto made = std::chrono::steady_clock::now();
        Tree tree = make_few_sizes_tree(dir, few);
        std::printf("few-sizes tree ready in %.1f s\n", seconds_since(made));
        same = measure(tree, dir, settings) && same;
    }
    if (::getloadavg(load, 3) == 3) std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("peak memory of the process: %.1f MiB\n", [] {
        struct rusage usage;
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    }());
    return same ? 0 : 1;
}
