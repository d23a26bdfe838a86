// Extension repair over 100,000 image files of which 1 % have the wrong extension: wall time
// against the floor of walking the tree and recognising every file's format, and the database
// work counted in statements run and rows changed, which only the mismatched files may cause.
// Prints its figures.
//
//   bench_repair_bench [--dir PATH] [--repeat N]
//
// The tree (folders of 1,000 files; PNG and JPEG headers under matching names, and 1,000 PNGs
// named .jpg) is made once under PATH (default $TMPDIR/zelvora-bench-repair) and kept. Every file
// has a row in the database, which is copied afresh before each run; the renamed files get their
// old names back after it. The page cache is warm: the tree is walked before anything is timed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_options.h"
#include "library/media.h"
#include "library/repair.h"
#include "storage/db.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvora;
using namespace zelvora::library;
using bench::seconds_since;

constexpr int kFiles = 100000;
constexpr int kMismatchEvery = 100;  // 1 %
constexpr int kFilesPerFolder = 1000;

std::string png(uint32_t w, uint32_t h) {
    std::string b = "\x89PNG\r\n\x1a\n";
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(v >> s));
    };
    be32(13);
    b += "IHDR";
    be32(w);
    be32(h);
    b += std::string("\x08\x06\0\0\0", 5);
    return b;
}

std::string jpeg(uint16_t w, uint16_t h) {
    std::string b("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    b += std::string("\xFF\xC0\x00\x11\x08", 5);
    b.push_back(static_cast<char>(h >> 8));
    b.push_back(static_cast<char>(h));
    b.push_back(static_cast<char>(w >> 8));
    b.push_back(static_cast<char>(w));
    b += std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
    return b;
}

struct Tree {
    std::string library;
    std::vector<std::string> files;
    std::vector<std::string> mismatched;  // PNGs named .jpg
};

Tree make_tree(const std::string& dir) {
    Tree tree;
    tree.library = dir + "/library";
    bool exists = fs::exists(dir + "/complete");
    const std::string png_bytes = png(64, 48), jpeg_bytes = jpeg(64, 48);
    for (int i = 0; i < kFiles; ++i) {
        std::string folder = tree.library + "/d" + std::to_string(i / kFilesPerFolder);
        bool mismatch = i % kMismatchEvery == 0;
        bool as_png = i % 2 == 1;
        std::string path = folder + (mismatch ? "/m" : "/f") + std::to_string(i) + (as_png ? ".png" : ".jpg");
        if (!exists) {
            fs::create_directories(folder);
            const std::string& bytes = mismatch || as_png ? png_bytes : jpeg_bytes;
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        tree.files.push_back(path);
        if (mismatch) tree.mismatched.push_back(path);
    }
    if (!exists) std::ofstream(dir + "/complete");
    return tree;
}

// The mismatched files under their old names again.
void restore(const Tree& tree) {
    for (const auto& path : tree.mismatched) {
        std::string renamed = path.substr(0, path.size() - 3) + "png";
        if (fs::exists(renamed)) fs::rename(renamed, path);
    }
}

// A database with one row per file, copied before every run.
bool make_template(const std::string& path, const Tree& tree) {
    for (auto suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix);
    auto db = storage::open_database_at(path);
    if (!db) return false;
    (void)db->execute("BEGIN");
    auto insert = db->prepare(kUpsertMediaRecordSql);
    if (!insert) return false;
    for (const auto& file : tree.files) {
        if (!upsert_media_record(*insert, file, "image", 64, 48, 1000, 33, 1)) return false;
    }
    return static_cast<bool>(db->execute("COMMIT"));
}

struct DbWork {
    std::map<std::string, uint64_t> statements;  // by the first word of the statement
    uint64_t statement_count = 0;
    uint64_t rows_changed = 0;
};

int on_statement(unsigned, void* context, void* stmt, void*) {
    auto* work = static_cast<DbWork*>(context);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    std::string text = sql ? sql : "";
    std::string first = text.substr(0, text.find_first_of(" \n"));
    if (text.starts_with("DELETE FROM image_thumbnails")) first = "DELETE (thumbnails)";
    else if (text.starts_with("DELETE FROM images")) first = "DELETE (images)";
    ++work->statements[first];
    ++work->statement_count;
    return 0;
}

void on_row(void* context, int, const char*, const char*, sqlite3_int64) {
    ++static_cast<DbWork*>(context)->rows_changed;
}

// Opens the copied database and counts what the job runs on it from then on.
// `no_sync` turns the commit's flush off, to show what the per-statement commits cost.
library::DatabaseOpener counting_opener(const std::string& path, DbWork& work, bool no_sync = false) {
    return [&path, &work, no_sync]() -> Result<storage::Database> {
        auto db = storage::open_database_at(path);
        if (!db) return db;
        if (no_sync) (void)db->execute("PRAGMA synchronous=OFF");
        sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, on_statement, &work);
        sqlite3_update_hook(db->handle(), on_row, &work);
        return db;
    };
}

// What any repair must do at least: walk the tree and recognise every file's format.
size_t walk_and_detect(const std::string& root) {
    std::vector<std::string> files;
    uint64_t skipped = 0;
    collect_media_files(root, files, skipped);
    size_t recognised = 0;
    for (const auto& file : files) recognised += detect_image_format(file).has_value();
    return recognised;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [dir, repeat] = bench::read_options(argc, argv, "zelvora-bench-repair");
    auto made = std::chrono::steady_clock::now();
    Tree tree = make_tree(dir);
    restore(tree);
    const std::string template_db = dir + "/template.sqlite3";
    const std::string db_path = dir + "/run.sqlite3";
    if (!make_template(template_db, tree)) {
        std::fprintf(stderr, "could not make the database\n");
        return 1;
    }
    std::printf("tree: %s (%d files, %zu with the wrong extension; ready in %.1f s)\n", tree.library.c_str(),
                kFiles, tree.mismatched.size(), seconds_since(made));

    (void)walk_and_detect(tree.library);  // warm the cache

    double best_job = 1e300, best_floor = 1e300, best_clean = 1e300, best_unsynced = 1e300;
    RepairSummary summary, clean_summary;
    DbWork work, clean_work;
    for (int r = 0; r < repeat; ++r) {
        // With the mismatched files.
        fs::copy_file(template_db, db_path, fs::copy_options::overwrite_existing);
        DbWork run_work;
        auto start = std::chrono::steady_clock::now();
        auto result = library::repair_extensions({tree.library}, counting_opener(db_path, run_work));
        double job = seconds_since(start);
        if (!result) {
            std::fprintf(stderr, "extension repair failed: %s\n", result.error().c_str());
            return 1;
        }
        summary = *result;
        work = run_work;
        best_job = std::min(best_job, job);

        // The same again on a connection that does not flush its commits.
        restore(tree);
        fs::copy_file(template_db, db_path, fs::copy_options::overwrite_existing);
        DbWork unsynced_work;
        start = std::chrono::steady_clock::now();
        (void)library::repair_extensions({tree.library}, counting_opener(db_path, unsynced_work, true));
        best_unsynced = std::min(best_unsynced, seconds_since(start));

        // The same tree once every name matches: no file needs database work.
        fs::copy_file(template_db, db_path, fs::copy_options::overwrite_existing);
        DbWork clean_run;
        start = std::chrono::steady_clock::now();
        auto clean = library::repair_extensions({tree.library}, counting_opener(db_path, clean_run));
        best_clean = std::min(best_clean, seconds_since(start));
        if (clean) clean_summary = *clean;
        clean_work = clean_run;
        restore(tree);

        start = std::chrono::steady_clock::now();
        (void)walk_and_detect(tree.library);
        best_floor = std::min(best_floor, seconds_since(start));
    }

    auto print_work = [](const char* what, const DbWork& w) {
        std::printf("%s: %llu statements, %llu rows changed (", what,
                    static_cast<unsigned long long>(w.statement_count),
                    static_cast<unsigned long long>(w.rows_changed));
        const char* sep = "";
        for (const auto& [kind, n] : w.statements) {
            std::printf("%s%s %llu", sep, kind.c_str(), static_cast<unsigned long long>(n));
            sep = ", ";
        }
        std::printf(")\n");
    };
    std::printf("summary: repaired %llu, skipped %llu, total %lld\n",
                static_cast<unsigned long long>(summary.repaired), static_cast<unsigned long long>(summary.skipped),
                static_cast<long long>(summary.total));
    print_work("database work, 1 % mismatched", work);
    std::printf("  per mismatched file: %.2f statements, %.2f rows; per matching file: 0\n",
                static_cast<double>(work.statement_count - work.statements["SELECT"]) /
                    static_cast<double>(tree.mismatched.size()),
                static_cast<double>(work.rows_changed) / static_cast<double>(tree.mismatched.size()));
    std::printf("summary with every name matching: repaired %llu, skipped %llu\n",
                static_cast<unsigned long long>(clean_summary.repaired),
                static_cast<unsigned long long>(clean_summary.skipped));
    print_work("database work, every name matching", clean_work);
    std::printf("best of %d runs, warm cache:\n", repeat);
    std::printf("  repair, 1 %% mismatched:          %7.3f s  (%.2f us per file)\n", best_job,
                best_job * 1e6 / kFiles);
    std::printf("  the same without commit flushes:  %7.3f s  (synchronous=OFF, for comparison only)\n",
                best_unsynced);
    std::printf("  repair, every name matching:      %7.3f s\n", best_clean);
    std::printf("  walk + format detection (floor):  %7.3f s\n", best_floor);
    std::printf("  ratios to the floor: %.2f (1 %% mismatched), %.2f (every name matching)\n",
                best_job / best_floor, best_clean / best_floor);
    return 0;
}
