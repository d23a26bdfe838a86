#include "library/existing_rows.h"

#include <sqlite3.h>

#include "storage/columns.h"
#include "storage/db.h"
#include "storage/images_table.h"

namespace zelvora::library {
Result<ExistingRows> read_existing_rows(storage::Database& db) {
    auto query = db.prepare(storage::kSelectExistingImagesSql);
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
        Status typed = storage::check_column_type(s, 0, SQLITE_INTEGER);
        if (typed) typed = storage::check_column_type(s, 1, SQLITE_TEXT);
        if (typed) typed = storage::check_column_type(s, 2, SQLITE_TEXT);
        if (typed) typed = storage::check_column_type(s, 3, SQLITE_INTEGER);
        if (typed) typed = storage::check_column_type(s, 4, SQLITE_INTEGER);
        if (!typed) return fail("Failed to read existing media record: " + typed.error());
        rows.add(query->column_int64(0), storage::column_text_view(s, 1), storage::column_text_view(s, 2),
                 query->column_int64(3), query->column_int64(4));
    }
    rows.index();
    return rows;
}

}  // namespace zelvora::library
