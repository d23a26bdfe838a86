// Extension repair over a tree of small image files of which some have the wrong extension:
// wall time against the floor of walking the tree and recognising every file's format, against
// `file --mime-type -b` over the same files, and the database work counted in statements run and
// rows changed, which only the mismatched files may cause. Prints its figures.
//
//   bench_repair_bench [--dir PATH] [--repeat N] [--files N] [--mismatch-every K]
//
// The tree (folders of 1,000 files; PNG and JPEG headers under matching names, and every K-th
// file a PNG named .jpg; by default 100,000 files and K = 100, 1 %; K = 1 names every file
// wrongly) is made once under PATH (default $TMPDIR/zelvora-bench-repair) and kept. Every file
// has a row in the database, which is copied afresh before each run; the renamed files get their
// old names back after it. The page cache is warm: the tree is walked before anything is timed.
// `file` reads the same files (its list given to one `xargs`), and its answers are checked
// against the content of each file.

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
#include "library/image_format.h"
#include "library/media_walk.h"
#include "library/repair.h"
#include "storage/db.h"
#include "storage/images_table.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvora;
using namespace zelvora::library;
using bench::seconds_since;

constexpr int kFilesPerFolder = 1000;

struct TreeShape {
    int files = 100000;
    int mismatch_every = 100;  // 1 %
};

TreeShape read_shape(int argc, char** argv) {
    TreeShape shape;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) shape.files = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--mismatch-every") == 0) shape.mismatch_every = std::max(1, std::atoi(argv[i + 1]));
    }
    return shape;
}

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
    size_t pngs = 0;                      // files holding a PNG, whatever their name
};

Tree make_tree(const std::string& dir, const TreeShape& shape) {
    Tree tree;
    tree.library = dir + "/library";
    bool exists = fs::exists(dir + "/complete");
    const std::string png_bytes = png(64, 48), jpeg_bytes = jpeg(64, 48);
    for (int i = 0; i < shape.files; ++i) {
        std::string folder = tree.library + "/d" + std::to_string(i / kFilesPerFolder);
        bool mismatch = i % shape.mismatch_every == 0;
        bool as_png = i % 2 == 1;
        std::string path = folder + (mismatch ? "/m" : "/f") + std::to_string(i) + (as_png && !mismatch ? ".png" : ".jpg");
        if (!exists) {
            fs::create_directories(folder);
            const std::string& bytes = mismatch || as_png ? png_bytes : jpeg_bytes;
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        tree.files.push_back(path);
        if (mismatch) tree.mismatched.push_back(path);
        if (mismatch || as_png) ++tree.pngs;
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
    storage::ImageWriter insert(*db);
    for (const auto& file : tree.files) {
        if (!insert.upsert({file, "image", 64, 48, 1000, 33}, 1)) return false;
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
library::DatabaseOpener counting_opener(const std::string& path, DbWork& work) {
    return [&path, &work]() -> Result<storage::Database> {
        auto db = storage::open_database_at(path);
        if (!db) return db;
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

// `file --mime-type -b` over every file of the tree, in one `xargs`: its wall time, and whether
// it named each file's content (PNG or JPEG) as the tree holds it.
struct FileRun {
    double seconds = -1;
    bool agrees = false;
};

FileRun run_file(const std::string& dir, const Tree& tree) {
    const std::string list = dir + "/files.txt", out = dir + "/file-answers.txt";
    {
        std::ofstream names(list);
        for (const auto& path : tree.files) names << path << '\n';
    }
    FileRun run;
    run.seconds = bench::run_child({"xargs", "-a", list, "-d", "\n", "file", "--mime-type", "-b"}, out).seconds;
    std::ifstream answers(out);
    size_t pngs = 0, jpegs = 0, lines = 0;
    for (std::string line; std::getline(answers, line); ++lines) {
        pngs += line == "image/png";
        jpegs += line == "image/jpeg";
    }
    run.agrees = lines == tree.files.size() && pngs == tree.pngs && jpegs == tree.files.size() - tree.pngs;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [base, repeat] = bench::read_options(argc, argv, "zelvora-bench-repair");
    const TreeShape shape = read_shape(argc, argv);
    const std::string dir = base + "/" + std::to_string(shape.files) + "-" + std::to_string(shape.mismatch_every);
    fs::create_directories(dir);
    auto made = std::chrono::steady_clock::now();
    Tree tree = make_tree(dir, shape);
    restore(tree);
    const std::string template_db = dir + "/template.sqlite3";
    const std::string db_path = dir + "/run.sqlite3";
    if (!make_template(template_db, tree)) {
        std::fprintf(stderr, "could not make the database\n");
        return 1;
    }
    std::printf("tree: %s (%d files, %zu with the wrong extension; ready in %.1f s)\n", tree.library.c_str(),
                shape.files, tree.mismatched.size(), seconds_since(made));

    (void)walk_and_detect(tree.library);  // warm the cache

    double best_job = 1e300, best_floor = 1e300, best_clean = 1e300, best_file = 1e300;
    bool file_agrees = true;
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

        FileRun file = run_file(dir, tree);
        if (file.seconds < 0) {
            std::fprintf(stderr, "file --mime-type could not run\n");
            return 1;
        }
        best_file = std::min(best_file, file.seconds);
        file_agrees = file_agrees && file.agrees;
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
    print_work("database work, with the mismatched files", work);
    // Beyond the files' own statements: the setting of the connection, the check that the
    // database can be written before the first rename, the transactions and the final count.
    uint64_t fixed = 0;
    for (const char* kind : {"PRAGMA", "BEGIN", "ROLLBACK", "COMMIT", "SELECT"}) fixed += work.statements[kind];
    std::printf("  per mismatched file: %.2f statements, %.2f rows; per matching file: 0\n",
                static_cast<double>(work.statement_count - fixed) /
                    static_cast<double>(tree.mismatched.size()),
                static_cast<double>(work.rows_changed) / static_cast<double>(tree.mismatched.size()));
    std::printf("summary with every name matching: repaired %llu, skipped %llu\n",
                static_cast<unsigned long long>(clean_summary.repaired),
                static_cast<unsigned long long>(clean_summary.skipped));
    print_work("database work, every name matching", clean_work);
    std::printf("best of %d runs, warm cache:\n", repeat);
    std::printf("  repair:                           %7.3f s  (%zu mismatched; %.2f us per file)\n", best_job,
                tree.mismatched.size(), best_job * 1e6 / shape.files);
    std::printf("  repair, every name matching:      %7.3f s\n", best_clean);
    std::printf("  walk + format detection (floor):  %7.3f s\n", best_floor);
    std::printf("  file --mime-type -b, same files:  %7.3f s  (answers %s the content)\n", best_file,
                file_agrees ? "agree with" : "DIFFER from");
    std::printf("  ratios: %.2f to the floor (mismatched), %.2f (every name matching); %.2f to file\n",
                best_job / best_floor, best_clean / best_floor, best_job / best_file);
    return 0;
}
