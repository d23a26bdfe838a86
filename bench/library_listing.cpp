// The grid's pages and the carousel's random draw on large libraries. Prints its figures.
//
//   bench_library_listing [--rows N,N,...] [--dir PATH] [--repeat N]
//
// For each row count (default 100,000 and 1,000,000) a database is filled with that many media
// rows (a few modified times shared by many files, as a library copied in one go has) and kept under
// PATH (default $TMPDIR/zelvora-bench-listing). Each figure is the median of `repeat` calls of the
// whole command body, prologue included (connection, scope refresh, thumbnail folder).

#include <algorithm>
#include <sstream>

#include "library/listings.h"
#include "library_media.h"
#include "support/fake_app.h"
#include "storage/db.h"

namespace {

using namespace zelvora;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double median_ms(int repeat, F call) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(bench::seconds_since(start) * 1000);
    }
    return median(times);
}

bool fill(const std::string& db_path, size_t rows) {
    auto db = storage::open_database_at(db_path);
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().c_str());
        return false;
    }
    auto count = db->prepare("SELECT COUNT(*) FROM images");
    if (count && count->step().value_or(false) && count->column_int64(0) == static_cast<int64_t>(rows)) return true;
    count = fail("done");
    std::string sql =
        "BEGIN; DELETE FROM images; "
        "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(rows - 1) +
        ") INSERT INTO images (path, media_type, width, height, modified, size, updated_at) "
        "SELECT '/library/set' || (x / 10000) || '/day' || (x / 100 % 100) || '/IMG_' || x || "
        "(CASE x % 7 WHEN 0 THEN '.JPG' WHEN 1 THEN '.png' ELSE '.jpg' END), "
        "CASE WHEN x % 300 = 150 THEN 'video' ELSE 'image' END, 1920, 1080, "
        "1600000000 + x / 40, 100000 + x, 1 FROM n; COMMIT;";
    for (size_t at = 0; at < sql.size();) {  // one statement after another
        size_t end = sql.find(';', at);
        if (end == std::string::npos) break;
        auto ran = db->execute(sql.substr(at, end - at));
        if (!ran) {
            std::fprintf(stderr, "filling the database: %s\n", ran.error().c_str());
            return false;
        }
        at = end + 1;
        while (at < sql.size() && sql[at] == ' ') ++at;
    }
    return true;
}

// The cursor of the row at the given depth of the listing order.
ImageCursor cursor_at(const std::string& db_path, size_t depth) {
    auto db = storage::open_database_at(db_path);
    auto st = db->prepare(
        "SELECT modified, path FROM images ORDER BY modified DESC, path COLLATE NOCASE ASC, path ASC "
        "LIMIT 1 OFFSET " + std::to_string(depth));
    if (!st || !st->step().value_or(false)) return {};
    return ImageCursor{st->column_int64(0), st->column_text(1)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> counts = {100000, 1000000};
    int repeat = 200;
    std::string root = (std::filesystem::temp_directory_path() / "zelvora-bench-listing").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--dir") root = argv[i + 1];
        if (flag == "--repeat") repeat = std::stoi(argv[i + 1]);
        if (flag == "--rows") {
            counts.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');) counts.push_back(std::stoul(n));
        }
    }
    std::printf("%-10s %14s %14s %8s %18s\n", "rows", "first page ms", "90%-deep ms", "ratio", "random 360 ms");
    for (size_t rows : counts) {
        std::string dir = root + "/rows-" + std::to_string(rows);
        std::filesystem::create_directories(dir);
        shell::FakeApp app;
        app.set_app_data_dir(dir);
        std::string db_path = *storage::database_path(app);
        if (!fill(db_path, rows)) return 1;
        ImageCursor deep = cursor_at(db_path, rows * 9 / 10);

        bool ok = true;
        auto page = [&](const std::optional<ImageCursor>& cursor) {
            auto listed = library::list_images(app, cursor, 50);
            if (!listed || listed->items.size() != 50) ok = false;
        };
        page(std::nullopt);  // warms the cache and makes the thumbnail folder
        double first = median_ms(repeat, [&] { page(std::nullopt); });
        double deep_ms = median_ms(repeat, [&] { page(deep); });
        double random_ms = median_ms(std::max(10, repeat / 10), [&] {
            auto drawn = library::list_random_images(app, 360);
            if (!drawn || drawn->size() != 360) ok = false;
        });
        std::printf("%-10zu %14.3f %14.3f %8.2f %18.3f%s\n", rows, first, deep_ms, deep_ms / first, random_ms,
                    ok ? "" : "  (a call failed or came back short)");
    }
    return 0;
}
