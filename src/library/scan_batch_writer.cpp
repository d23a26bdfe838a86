#include "library/scan_batch_writer.h"

namespace zelvora::library {

std::optional<int64_t> data_version(storage::Database& db) {
    auto query = db.prepare("PRAGMA data_version");
    if (!query) return std::nullopt;
    auto row = query->step();
    if (!row || !*row) return std::nullopt;
    return query->column_int64(0);
}

std::string touch_many_sql(std::string_view column, size_t count) {
    std::string sql = "UPDATE images SET updated_at = ?1 WHERE ";
    sql += column;
    sql += " IN (";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) sql += ", ";
        sql += '?';
        sql += std::to_string(i + 2);
    }
    sql += ')';
    return sql;
}

Status run_bound(storage::Statement& statement) {
    Status ran = statement.run();
    (void)statement.reset();
    return ran;
}

}  // namespace zelvora::library
