/*
 * Reads and rewrites the list of library folders through prepared statements, putting the name of
 * the failed step before each database error. Reading returns the whole list or an error, never a
 * partial list. Replacing clears the table before inserting, so it relies on the caller's
 * transaction to bring the old rows back.
 */
#include "storage/source_paths_table.h"

#include "storage/paths.h"

namespace zelvora::storage {

Result<std::vector<std::string>> read_source_paths(Database& db, std::string_view start_failure) {
    auto stmt = db.prepare("SELECT path FROM source_paths ORDER BY path COLLATE NOCASE");
    if (!stmt) return fail("Failed to read source paths: " + stmt.error());
    std::vector<std::string> paths;
    while (true) {
        auto row = stmt->step();
        // An empty list means no row has arrived yet, so the caller's text is used. After one or
        // more rows the fixed text applies.
        if (!row)
            return fail((paths.empty() ? std::string(start_failure) : "Failed to collect source paths: ") + row.error());
        if (!*row) break;
        paths.push_back(stmt->column_text(0));
    }
    return paths;
}

Status replace_source_paths(Database& db, const std::vector<std::string>& folders, int64_t created_at) {
    if (auto ran = db.execute("DELETE FROM source_paths"); !ran)
        return fail("Failed to clear source paths: " + ran.error());
    auto insert = db.prepare("INSERT INTO source_paths (path, created_at) VALUES (?1, ?2)");
    if (!insert) return fail("Failed to save source path: " + insert.error());
    for (const auto& folder : folders) {
        // Each call runs only if the one before succeeded, so `ran` keeps the first error. The
        // reset happens in both cases and readies the statement for the next folder.
        Status ran = insert->bind(1, to_display_path(folder));
        if (ran) ran = insert->bind(2, created_at);
        if (ran) ran = insert->run();
        (void)insert->reset();
        if (!ran) return fail("Failed to save source path: " + ran.error());
    }
    return {};
}

}  // namespace zelvora::storage
