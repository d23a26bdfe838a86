#include "storage/images_table.h"

namespace zelvora::storage {

std::string count_images_error(std::string_view cause) { return "Failed to count images: " + std::string(cause); }

Result<int64_t> count_images(Database& db) {
    auto count = db.prepare("SELECT COUNT(*) FROM images");
    if (!count) return fail(count_images_error(count.error()));
    auto row = count->step();
    if (!row) return fail(count_images_error(row.error()));
    if (!*row) return fail(count_images_error("Query returned no rows"));
    return count->column_int64(0);
}

Status drop_older_sort_index(Database& db) {
    auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'images_sort_idx'");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row || stmt->column_text(0).find(", path ASC)") != std::string::npos) return {};
    stmt = Statement();
    return db.execute("DROP INDEX images_sort_idx");
}

std::string upsert_images_sql(size_t records) {
    constexpr std::string_view kValues = "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n";
    const size_t values_at = kUpsertImageSql.find(kValues);
    std::string sql(kUpsertImageSql.substr(0, values_at));
    sql += "VALUES ";
    for (size_t i = 0; i < records; ++i) {
        const size_t first = 7 * i + 1;
        if (i > 0) sql += ", ";
        sql += '(';
        for (size_t k = 0; k < 7; ++k) {
            if (k > 0) sql += ", ";
            sql += '?';
            sql += std::to_string(first + k);
        }
        sql += ')';
    }
    sql += '\n';
    sql += kUpsertImageSql.substr(values_at + kValues.size());
    return sql;
}

}  // namespace zelvora::storage
