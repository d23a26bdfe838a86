// The library scan against a bare walk of the same tree and against `find -printf '%s %T@'`, the
// cost per file, the listing while a scan runs, the scan's peak memory and the bytes each probe
// reads. Prints its figures.
//
//   bench_library_scan [--files N] [--dir PATH] [--repeat N] [--cold N]
//
// The tree (N small media files, default 100,000, in nested folders, modification times spread
// over eight years) is made once under PATH (default $TMPDIR/zelvora-bench-library) and kept for
// later runs; a tree of another size replaces it. Every figure comes from one run; the cache is
// warm (the tree is walked before anything is timed).
//
// `--cold N` adds a first scan on a cold cache: a second tree of N media files of real sizes (the
// same headers, then data to 32 KB to 256 KB, spread over the logarithm) is made once, and before
// each run of `find` and of the first scan the page cache is dropped (`/proc/sys/vm/drop_caches`,
// which needs root; the bench says so when it cannot). The bytes read from disk are the kernel's
// count for the process (`read_bytes`).

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <tuple>

#include <cmath>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/image_format.h"
#include "library/media_probe.h"
#include "library/media_type.h"
#include "library/media_io.h"
#include "library/scanner.h"
#include "library/listings.h"
#include "library_media.h"
#include "support/fake_app.h"
#include "storage/db.h"
#include "storage/images_table.h"

namespace {

using namespace zelvora;
using namespace zelvora::library;

// Reads every entry's attributes and nothing else: the floor under any scan of the tree. With
// `read_heads`, also reads the first block of every file, so that a first scan finds the files'
// contents in the cache as well.
size_t bare_walk(const std::string& root, bool read_heads = false) {
    size_t files = 0;
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(std::move(path));
            } else {
                ++files;
                if (read_heads) {
                    char head[4096];
                    if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                        (void)!::read(fd, head, sizeof head);
                        ::close(fd);
                    }
                }
            }
        }
        ::closedir(d);
    }
    return files;
}

// `find` reading every entry's size and modification time, its output thrown away.
double find_walk_seconds(const std::string& root) {
    auto start = std::chrono::steady_clock::now();
    const std::string command = "find '" + root + "' -printf '%s %T@\\n' > /dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    return bench::seconds_since(start);
}

template <class F>
double best_of(int repeat, F run) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, bench::seconds_since(start));
    }
    return best;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

void fresh_database(const std::string& app_data) {
    for (auto suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(app_data + "/zelvora.sqlite3" + suffix);
}

// The tree of the cold runs: the small tree's files, each followed by data to a real size.
void make_cold_tree(const std::string& root, size_t files) {
    const std::string marker = root + "/.made-sized-" + std::to_string(files);
    if (std::filesystem::exists(marker)) return;
    bench::make_library_tree(root, files);
    std::vector<char> data(256 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file() || it->path().extension() == ".txt" || it->path().filename().string()[0] == '.')
            continue;
        const double unit = static_cast<double>((n++ * 2654435761u) % 1000) / 1000.0;
        const size_t size = static_cast<size_t>(32768.0 * std::pow(8.0, unit));
        const auto path = it->path().string();
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) >= size) continue;
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(data.data(), static_cast<std::streamsize>(size - static_cast<size_t>(st.st_size)));
        out.close();
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    ::sync();
    bench::write_bytes(marker, {});
}

// `find -printf '%s %T@'` over the tree: its wall time and the bytes it read from disk.
std::pair<double, uint64_t> find_with_reads(const std::string& root) {
    auto run = bench::run_child({"find", root, "-printf", "%s %T@\n"}, "/dev/null");
    return {run.seconds, run.read_bytes};
}

// First scans and `find` with the page cache dropped before each run.
void report_cold_scan(shell::FakeApp& app, const std::string& root, const std::string& app_data, size_t files,
                      int repeat) {
    const std::string tree = root + "/tree-sized";
    auto made_start = std::chrono::steady_clock::now();
    make_cold_tree(tree, files);
    uint64_t bytes = 0;
    size_t images = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file()) continue;
        bytes += entry.file_size();
        images += media_type_for_path(entry.path().string()) == MediaType::Image;
    }
    std::printf("\nCold cache: %zu media files (%zu images) of real sizes, %.2f GB, under %s (ready in %.1f s)\n", files,
                images, static_cast<double>(bytes) / 1e9, tree.c_str(), bench::seconds_since(made_start));
    if (!bench::drop_caches()) {
        std::printf("  the page cache cannot be dropped here (needs root): no cold figures\n");
        return;
    }
    double best_find = 1e300, best_scan = 1e300;
    uint64_t find_bytes = 0, scan_bytes = 0;
    ScanSummary summary;
    for (int i = 0; i < repeat; ++i) {
        bench::drop_caches();
        auto [found, found_bytes] = find_with_reads(tree);
        if (found >= 0 && found < best_find) {
            best_find = found;
            find_bytes = found_bytes;
        }
        fresh_database(app_data);
        bench::drop_caches();
        const uint64_t before = bench::self_read_bytes();
        auto start = std::chrono::steady_clock::now();
        auto scanned = library::run_library_scan(app, {tree});
        const double took = bench::seconds_since(start);
        const uint64_t read = bench::self_read_bytes() - before;
        if (!scanned) {
            std::printf("  scan failed: %s\n", scanned.error().c_str());
            return;
        }
        summary = *scanned;
        std::printf("  run %d: find %.3f s, %.1f MB read; first scan %.3f s, %.1f MB read\n", i + 1, found,
                    found_bytes / 1e6, took, read / 1e6);
        if (took < best_scan) {
            best_scan = took;
            scan_bytes = read;
        }
    }
    app.run_pending();
    const double per_file_kib = static_cast<double>(scan_bytes) / 1024.0 / static_cast<double>(files);
    std::printf("  best of %d: find -printf '%%s %%T@' %.3f s, %.1f MB read from disk\n", repeat, best_find,
                find_bytes / 1e6);
    std::printf("  best of %d: first scan %.3f s, %.1f MB read from disk, %.1f KiB a file (indexed %llu, skipped %llu)\n",
                repeat, best_scan, scan_bytes / 1e6, per_file_kib, static_cast<unsigned long long>(summary.indexed),
                static_cast<unsigned long long>(summary.skipped));
    std::printf("  first scan / find: %.2f x (goal: at most 3); bytes above find's a file: %.1f KiB\n",
                best_scan / best_find,
                (static_cast<double>(scan_bytes) - static_cast<double>(find_bytes)) / 1024.0 / static_cast<double>(files));
}

void report_probe_bytes(const std::string& dir) {
    std::printf("\nBytes read per probe (through the file reader)\n");
    std::printf("  %-6s %-5s %10s %10s %6s   %s\n", "kind", "ext", "file size", "bytes read", "reads", "limit");
    auto probe = [&](const bench::Template& t, MediaType kind) {
        std::string path = dir + "/probe." + t.extension;
        bench::write_bytes(path, t.bytes);
        probe_read_stats() = {};
        auto dims = read_media_dimensions(path, kind);
        auto stats = probe_read_stats();
        const char* limit = kind == MediaType::Image ? "header only" : "4 MiB head + box headers + moov";
        std::printf("  %-6s %-5s %10zu %10llu %6llu   %s%s\n", kind == MediaType::Image ? "image" : "video",
                    t.extension, t.bytes.size(), static_cast<unsigned long long>(stats.bytes),
                    static_cast<unsigned long long>(stats.reads), limit, dims ? "" : "  (probe failed)");
    };
    for (const auto& t : bench::image_templates()) probe(t, MediaType::Image);
    {
        // A camera-sized JPEG: a 60 KB EXIF segment before the frame header, 4 MiB in all.
        bench::Bytes big = {0xFF, 0xD8, 0xFF, 0xE1, 0xEA, 0x60};
        big.resize(big.size() + 0xEA60 - 2, 0);
        bench::Bytes rest = bench::jpeg(6000, 4000);
        big.insert(big.end(), rest.begin() + 2, rest.end());
        big.resize(4u << 20, 0);
        probe({"jpg", big}, MediaType::Image);
        bench::Bytes png = bench::png(6000, 4000);
        png.resize(4u << 20, 0);
        probe({"png", png}, MediaType::Image);
    }
    for (const auto& t : bench::video_templates()) probe(t, MediaType::Video);

    // Format detection reads the signature only.
    std::string path = dir + "/detect.png";
    bench::write_bytes(path, bench::png(10, 10));
    probe_read_stats() = {};
    (void)detect_image_format(path);
    std::printf("  detect_image_format: %llu bytes in %llu read(s) (limit 16)\n",
                static_cast<unsigned long long>(probe_read_stats().bytes),
                static_cast<unsigned long long>(probe_read_stats().reads));

    // A large video whose movie box follows 1 GiB of media data (sparse).
    std::string big = dir + "/large.mp4";
    {
        bench::Bytes head = bench::box("ftyp", bench::Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0});
        bench::Bytes mdat_header;
        bench::put_be32(mdat_header, 1);
        bench::put(mdat_header, "mdat");
        bench::put_be32(mdat_header, 0);
        bench::put_be32(mdat_header, (1u << 30) + 16);
        bench::put(head, mdat_header);
        bench::write_bytes(big, head);
        bench::Bytes movie = bench::mp4(1280, 720);
        auto moov = std::search(movie.begin(), movie.end(), std::begin("moov"), std::end("moov") - 1) - 4;
        std::ofstream out(big, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(head.size()) + (1ll << 30));
        out.write(reinterpret_cast<const char*>(&*moov), std::distance(moov, movie.end()));
    }
    probe_read_stats() = {};
    auto dims = read_video_dimensions(big);
    std::printf("  sparse 1 GiB mp4, moov at the end: %llu bytes in %llu reads%s\n",
                static_cast<unsigned long long>(probe_read_stats().bytes),
                static_cast<unsigned long long>(probe_read_stats().reads), dims ? "" : " (probe failed)");
    std::filesystem::remove(big);
}

}  // namespace

int main(int argc, char** argv) {
    size_t files = 100000;
    int repeat = 3;
    size_t cold_files = 0;
    std::string root = (std::filesystem::temp_directory_path() / "zelvora-bench-library").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--files") files = std::stoul(argv[i + 1]);
        if (flag == "--dir") root = argv[i + 1];
        if (flag == "--repeat") repeat = std::stoi(argv[i + 1]);
        if (flag == "--cold") cold_files = std::stoul(argv[i + 1]);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures as they come, also into a file
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::string tree = root + "/tree";
    std::string app_data = root + "/appdata";
    std::filesystem::create_directories(app_data);

    auto made_start = std::chrono::steady_clock::now();
    bench::make_library_tree(tree, files);
    std::printf("Library tree: %zu media files under %s (ready in %.1f s)\n", files, tree.c_str(),
                bench::seconds_since(made_start));

    shell::FakeApp app;
    app.set_app_data_dir(app_data);

    size_t entries = bare_walk(tree, true);  // warms the cache
    double bare = best_of(repeat, [&] { bare_walk(tree); });
    double found = 1e300;
    for (int i = 0; i < repeat && found >= 0; ++i) found = std::min(found, find_walk_seconds(tree));
    auto per_file_us = [&](double seconds) { return seconds / static_cast<double>(files) * 1e6; };
    std::printf("\nBare walk (readdir + lstat of every entry, %zu entries): %.3f s, %.2f us a file\n", entries, bare,
                per_file_us(bare));
    if (found >= 0) {
        std::printf("find -printf '%%s %%T@' (walk + stat): %.3f s, %.2f us a file\n", found, per_file_us(found));
    } else {
        std::printf("find -printf '%%s %%T@' (walk + stat): failed\n");
        found = bare;
    }

    // First scans: a new database each time.
    std::vector<double> firsts;
    long peak_kib = 0, base_kib = 0;
    ScanSummary summary;
    for (int i = 0; i < repeat; ++i) {
        fresh_database(app_data);
        base_kib = bench::current_rss_kib();
        bench::reset_peak_rss();
        auto start = std::chrono::steady_clock::now();
        auto scanned = library::run_library_scan(app, {tree});
        firsts.push_back(bench::seconds_since(start));
        peak_kib = std::max(peak_kib, bench::peak_rss_kib() - base_kib);
        if (!scanned) {
            std::fprintf(stderr, "scan failed: %s\n", scanned.error().c_str());
            return 1;
        }
        summary = *scanned;
    }
    double first = *std::min_element(firsts.begin(), firsts.end());
    std::printf("First scan: %.3f s, %.0f files/s, %.2f us a file, %.2f x find, %.2f x the bare walk (indexed %llu, "
                "skipped %llu, total %lld)\n",
                first, static_cast<double>(summary.indexed) / first, per_file_us(first), first / found, first / bare,
                static_cast<unsigned long long>(summary.indexed), static_cast<unsigned long long>(summary.skipped),
                static_cast<long long>(summary.total));
    std::printf("Peak memory of a first scan: %.1f MiB above the %.1f MiB before it\n", peak_kib / 1024.0,
                base_kib / 1024.0);

    double rescan = best_of(repeat, [&] { (void)library::run_library_scan(app, {tree}); });
    std::printf("Rescan of the unchanged tree: %.3f s, %.0f files/s, %.2f us a file, %.2f x find, %.2f x the bare "
                "walk\n",
                rescan, static_cast<double>(summary.indexed) / rescan, per_file_us(rescan), rescan / found,
                rescan / bare);

    // The database's share: the same records written, then stamped, in one transaction each, on a
    // connection set up as the scan's, committed and checkpointed as the scan does, with no file
    // system at all. The records go many to a statement as the scan sends them: into the table
    // with all its indexes, and as a first scan writes them, with the listing's sort index made
    // again after the rows.
    {
        struct Row {
            std::string path, type;
            int64_t width, height, modified, size;
        };
        std::vector<Row> rows;
        {
            auto db = storage::open_database(app);
            auto st = db->prepare("SELECT path, media_type, width, height, modified, size FROM images ORDER BY id");
            while (st && st->step().value_or(false))
                rows.push_back({st->column_text(0), st->column_text(1), st->column_int64(2), st->column_int64(3),
                                st->column_int64(4), st->column_int64(5)});
        }
        int64_t stamp = 0;
        // Runs `statements` in one transaction on a connection set up as the scan's.
        auto in_transaction = [&](auto statements) {
            auto db = storage::open_database(app);
            (void)db->execute("PRAGMA cache_size = -" + std::to_string(library::kScanCacheKiB));
            (void)db->execute("PRAGMA temp_store = MEMORY");
            (void)db->execute("BEGIN DEFERRED");
            statements(*db, ++stamp);
            (void)db->execute("COMMIT");
            (void)db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        };
        auto write_batched = [&](storage::Database& db, int64_t at) {
            const size_t per = library::kScanRecordsPerStatement;
            storage::ImageWriter writer(db, per);
            auto view = [](const Row& r) {
                return storage::MediaRecordView{r.path,         r.type,       uint32_t(r.width),
                                                uint32_t(r.height), r.modified, r.size};
            };
            std::vector<storage::MediaRecordView> batch;
            size_t i = 0;
            for (; i + per <= rows.size(); i += per) {
                batch.clear();
                for (size_t k = 0; k < per; ++k) batch.push_back(view(rows[i + k]));
                (void)writer.upsert_many(batch, at);
            }
            for (; i < rows.size(); ++i) (void)writer.upsert(view(rows[i]), at);
        };
        // As a first scan writes: the sort index dropped, made again after the rows.
        auto write_deferred = [&](storage::Database& db, int64_t at) {
            (void)db.execute("DROP INDEX images_sort_idx");
            (void)db.execute("PRAGMA temp_store = FILE");
            write_batched(db, at);
            (void)library::make_sort_index_again(db);
        };
        auto stamp_each_by_path = [&](storage::Database& db, int64_t at) {
            auto touch = db.prepare("UPDATE images SET updated_at = ?1 WHERE path = ?2");
            for (const auto& r : rows) {
                (void)touch->bind(1, at);
                (void)touch->bind(2, r.path);
                (void)touch->run();
                (void)touch->reset();
            }
        };
        auto stamp_batched_by_id = [&](storage::Database& db, int64_t at) {
            const size_t per = library::kScanStampsPerStatement;
            std::string sql = "UPDATE images SET updated_at = ?1 WHERE id IN (?2";
            for (size_t k = 1; k < per; ++k) sql += ", ?" + std::to_string(k + 2);
            auto touch = db.prepare(sql + ")");
            auto one = db.prepare("UPDATE images SET updated_at = ?1 WHERE id = ?2");
            // The rows were written in order, so their ids are 1 to n.
            size_t i = 0;
            for (; i + per <= rows.size(); i += per) {
                (void)touch->bind(1, at);
                for (size_t k = 0; k < per; ++k) (void)touch->bind(static_cast<int>(k + 2), int64_t(i + k + 1));
                (void)touch->run();
                (void)touch->reset();
            }
            for (; i < rows.size(); ++i) {
                (void)one->bind(1, at);
                (void)one->bind(2, int64_t(i + 1));
                (void)one->run();
                (void)one->reset();
            }
        };
        double written_indexed = best_of(repeat, [&] {
            fresh_database(app_data);
            in_transaction(write_batched);
        });
        double written = best_of(repeat, [&] {
            fresh_database(app_data);
            in_transaction(write_deferred);
        });
        double stamped_each = best_of(repeat, [&] { in_transaction(stamp_each_by_path); });
        double stamped = best_of(repeat, [&] { in_transaction(stamp_batched_by_id); });
        std::printf("\nDatabase alone, the same %zu records in one transaction, no file system:\n", rows.size());
        std::printf("  written %zu files a statement, the sort index made after them as a first scan does: %.3f s; "
                    "into every index: %.3f s\n",
                    library::kScanRecordsPerStatement, written, written_indexed);
        std::printf("    the first scan's writes are %.2f x find; the first scan is %.2f x them\n", written / found,
                    first / written);
        std::printf("  stamped by path, a statement per file: %.3f s; by id, %zu a statement, as the scan: %.3f s\n",
                    stamped_each, library::kScanStampsPerStatement, stamped);
        std::printf("    the batched stamps are %.2f x find; the rescan is %.2f x them\n", stamped / found,
                    rescan / stamped);
    }

    // The grid's first page, asked again and again while a first scan runs on another thread.
    fresh_database(app_data);
    (void)library::list_images(app, std::nullopt, 50);  // the database exists before the scan
    std::atomic<bool> done{false};
    Result<ScanSummary> during = fail("not run");
    std::thread scanner([&] {
        during = library::run_library_scan(app, {tree});
        done = true;
    });
    std::vector<double> latencies;
    std::vector<std::pair<double, double>> slow;  // (seconds into the scan, ms)
    size_t failures = 0;
    std::string first_failure;
    auto scan_start = std::chrono::steady_clock::now();
    while (!done) {
        auto start = std::chrono::steady_clock::now();
        auto page = library::list_images(app, std::nullopt, 50);
        latencies.push_back(bench::seconds_since(start) * 1000);
        if (latencies.back() > 50) slow.push_back({bench::seconds_since(scan_start), latencies.back()});
        if (!page) {
            if (failures++ == 0) first_failure = page.error();
        }
    }
    scanner.join();
    app.run_pending();
    std::printf("\nlist_images (50, first page) during a first scan: %zu answers, %zu failed%s%s\n",
                latencies.size(), failures, failures ? ": " : "", first_failure.c_str());
    std::printf("  latency ms: median %.2f, p99 %.2f, max %.2f (goal: each under 50)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("  answers over 50 ms: %zu", slow.size());
    for (size_t i = 0; i < slow.size() && i < 8; ++i) std::printf("%s%.0f ms at %.2f s", i ? ", " : " (", slow[i].second, slow[i].first);
    std::printf("%sthe scan took %.2f s)\n", slow.empty() ? " (" : "; ", bench::seconds_since(scan_start));
    if (!during) std::printf("  the scan failed: %s\n", during.error().c_str());

    report_probe_bytes(root);
    if (cold_files > 0) report_cold_scan(app, root, app_data, cold_files, repeat);
    if (::getloadavg(load, 3) == 3) std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
