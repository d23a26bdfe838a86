#include "storage/source_paths_table.h"

namespace zelvora::storage {

Result<std::vector<std::string>> read_source_paths(Database& db, std::string_view start_failure) {
    auto stmt = db.prepare("SELECT path FROM source_paths ORDER BY path COLLATE NOCASE");
    if (!stmt) return fail("Failed to read source paths: " + stmt.error());
    std::vector<std::string> paths;
    while (true) {
        auto row = stmt->step();
        if (!row)
            return fail((paths.empty() ? std::string(start_failure) : "Failed to collect source paths: ") + row.error());
        if (!*row) break;
        paths.push_back(stmt->column_text(0));
    }
    return paths;
}

}  // namespace zelvora::storage
