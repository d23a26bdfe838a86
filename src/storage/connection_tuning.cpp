#include "storage/connection_tuning.h"

#include <string>

namespace zelvora::storage {

Status set_page_cache_kib(Database& db, int kib) {
    // SQLite takes a negative cache_size as KiB and a positive one as pages: 2048 becomes "-2048",
    // 2 MiB whatever the page size. The sign is added here, so pass a positive number.
    return db.execute("PRAGMA cache_size = -" + std::to_string(kib));
}

Status set_sort_threads(Database& db, unsigned count) {
    return db.execute("PRAGMA threads = " + std::to_string(count));
}

// Changing temp_store deletes the connection's existing temporary tables, so switch before
// creating any.
Status keep_temporary_data_in_memory(Database& db) { return db.execute("PRAGMA temp_store = MEMORY"); }

Status keep_temporary_data_in_files(Database& db) { return db.execute("PRAGMA temp_store = FILE"); }

Status checkpoint_and_truncate_log(Database& db) { return db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); }

Status flush_at_checkpoints(Database& db) { return db.execute("PRAGMA synchronous = NORMAL"); }

// Compare only numbers read on the same connection; its own commits leave the number unchanged.
std::optional<int64_t> data_version(Database& db) {
    auto query = db.prepare("PRAGMA data_version");
    if (!query) return std::nullopt;
    auto row = query->step();
    if (!row || !*row) return std::nullopt;
    return query->column_int64(0);
}

}  // namespace zelvora::storage
