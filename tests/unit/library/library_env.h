// A library under test: a temporary folder, a recording app whose application-data folder lies
// inside it, and direct access to the database the commands use.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "fixtures.h"
#include "support/fake_app.h"
#include "storage/db.h"

namespace zelvora::testing {

// The field order is relied upon: tests fill rows by position, and rows() does the same from its
// SELECT list. The defaults let a test name only the path.
struct ImageRow {
    std::string path;
    std::string media_type = "image";
    int64_t width = 10;
    int64_t height = 10;
    int64_t modified = 1000;
    int64_t size = 1;
    int64_t updated_at = 0;
    bool operator==(const ImageRow&) const = default;
};

// Lets a failed comparison print the row's values in readable form.
inline std::ostream& operator<<(std::ostream& os, const ImageRow& r) {
    return os << "{" << r.path << " " << r.media_type << " " << r.width << "x" << r.height << " m"
              << r.modified << " s" << r.size << " u" << r.updated_at << "}";
}

class LibraryEnv {
public:
    LibraryEnv() { app.set_app_data_dir(dir / "appdata"); }

    // Gives each caller a new connection. It throws on failure, which ends the test, so callers
    // need not check a result.
    storage::Database open() {
        auto db = storage::open_database(app);
        if (!db) throw std::runtime_error(db.error());
        return std::move(*db);
    }

    void exec(const std::string& sql) {
        auto db = open();
        auto ran = db.execute(sql);
        if (!ran) throw std::runtime_error(sql + ": " + ran.error());
    }

    // Adds one row as given, without making a file for it. A failed prepare or run throws; the
    // results of the binds are ignored.
    void insert(const ImageRow& r) {
        auto db = open();
        auto st = db.prepare(
            "INSERT INTO images (path, media_type, width, height, modified, size, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!st) throw std::runtime_error(st.error());
        (void)st->bind(1, r.path);
        (void)st->bind(2, r.media_type);
        (void)st->bind(3, r.width);
        (void)st->bind(4, r.height);
        (void)st->bind(5, r.modified);
        (void)st->bind(6, r.size);
        (void)st->bind(7, r.updated_at);
        if (auto ran = st->run(); !ran) throw std::runtime_error(ran.error());
    }

    // Records a thumbnail without creating its file. The paths are pasted between single quotes in
    // the SQL, so they must not contain one.
    void insert_thumbnail(const std::string& image, const std::string& thumb, int64_t modified, int64_t size) {
        exec("INSERT INTO image_thumbnails (image_path, thumb_path, source_modified, source_size, "
             "width, height, updated_at) VALUES ('" + image + "', '" + thumb + "', " +
             std::to_string(modified) + ", " + std::to_string(size) + ", 1, 1, 0)");
    }

    // Every row of `images`, by path.
    std::vector<ImageRow> rows() {
        auto db = open();
        auto st = db.prepare(
            "SELECT path, media_type, width, height, modified, size, updated_at FROM images ORDER BY path");
        std::vector<ImageRow> out;
        // A failed step ends the loop just as the end of the rows does, so an error shows up as
        // missing rows.
        while (st && st->step().value_or(false)) {
            out.push_back({st->column_text(0), st->column_text(1), st->column_int64(2), st->column_int64(3),
                           st->column_int64(4), st->column_int64(5), st->column_int64(6)});
        }
        return out;
    }

    // Returns the first column of each result row as text; further columns are dropped. A
    // statement that cannot be prepared gives an empty list.
    std::vector<std::string> column(const std::string& sql) {
        auto db = open();
        auto st = db.prepare(sql);
        std::vector<std::string> out;
        while (st && st->step().value_or(false)) out.push_back(st->column_text(0));
        return out;
    }

    // The indexes of `images` as the file holds them: (name, statement) by name. Read through a
    // connection of its own, since opening with `open` makes missing indexes again.
    std::vector<std::pair<std::string, std::string>> image_indexes() {
        std::vector<std::pair<std::string, std::string>> out;
        sqlite3* raw = nullptr;
        const auto path = storage::database_path(app);
        if (path && sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // From here the wrapper holds the connection, which is why only the failure branch
            // closes the raw handle.
            storage::Database db(raw);
            auto st = db.prepare(
                "SELECT name, ifnull(sql, '') FROM sqlite_master WHERE type = 'index' AND tbl_name = 'images' "
                "ORDER BY name");
            while (st && st->step().value_or(false)) out.emplace_back(st->column_text(0), st->column_text(1));
        } else if (raw) {
            // SQLite can hand back a handle even when opening fails, and that handle still has to
            // be closed.
            sqlite3_close(raw);
        }
        return out;
    }

    // Gives -1 when the query fails, so a failure cannot be mistaken for an empty table, which
    // gives 0.
    int64_t count(const std::string& table) {
        auto db = open();
        auto st = db.prepare("SELECT COUNT(*) FROM " + table);
        return st && st->step().value_or(false) ? st->column_int64(0) : -1;
    }

    // Declared before app so that the folder is destroyed after it; members are torn down in
    // reverse order.
    TempDir dir;
    shell::FakeApp app;
};

}  // namespace zelvora::testing
