#include "library/existing_rows.h"

#include <sqlite3.h>

#include "storage/db.h"

namespace zelvora::library {
namespace {

Status check_column(sqlite3_stmt* stmt, int index, int type, const char* name) {
    int actual = sqlite3_column_type(stmt, index);
    if (actual == type) return {};
    static const char* const kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return fail(std::string("Invalid column type ") + kTypeNames[actual] + " at index: " +
                std::to_string(index) + ", name: " + name);
}

std::string_view column_view(sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    if (!text) return {};
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
}

}  // namespace

Result<ExistingRows> read_existing_rows(storage::Database& db) {
    auto query = db.prepare("SELECT id, path, media_type, modified, size FROM images");
    if (!query) return fail("Failed to prepare existing media query: " + query.error());
    ExistingRows rows;
    for (bool first = true;; first = false) {
        auto row = query->step();
        if (!row) {
            return fail((first ? "Failed to query existing media records: "
                               : "Failed to read existing media record: ") +
                        row.error());
        }
        if (!*row) break;
        sqlite3_stmt* s = query->handle();
        Status typed = check_column(s, 0, SQLITE_INTEGER, "id");
        if (typed) typed = check_column(s, 1, SQLITE_TEXT, "path");
        if (typed) typed = check_column(s, 2, SQLITE_TEXT, "media_type");
        if (typed) typed = check_column(s, 3, SQLITE_INTEGER, "modified");
        if (typed) typed = check_column(s, 4, SQLITE_INTEGER, "size");
        if (!typed) return fail("Failed to read existing media record: " + typed.error());
        rows.add(sqlite3_column_int64(s, 0), column_view(s, 1), column_view(s, 2), sqlite3_column_int64(s, 3),
                 sqlite3_column_int64(s, 4));
    }
    rows.index();
    return rows;
}

}  // namespace zelvora::library
