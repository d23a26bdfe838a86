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

std::string touch_images_sql(std::string_view column, size_t count) {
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

Result<uint64_t> delete_unstamped_images(Database& db, int64_t stamp, const std::vector<std::string_view>& kept) {
    auto remove_where = [&](std::string_view sql) -> Result<uint64_t> {
        auto remove = db.prepare(sql);
        if (!remove) return fail(remove.error());
        Status ran = remove->bind(1, stamp);
        if (ran) ran = remove->run();
        if (!ran) return fail(ran.error());
        return static_cast<uint64_t>(db.changes());
    };
    if (kept.empty()) return remove_where("DELETE FROM images WHERE updated_at != ?1");

    if (auto made = db.execute("CREATE TEMP TABLE IF NOT EXISTS scan_kept (path TEXT PRIMARY KEY)"); !made)
        return fail(made.error());
    Result<uint64_t> removed = fail(std::string());
    Status listed = db.execute("DELETE FROM temp.scan_kept");
    if (listed) {
        auto insert = db.prepare("INSERT OR IGNORE INTO temp.scan_kept (path) VALUES (?1)");
        if (!insert) listed = fail(insert.error());
        for (size_t i = 0; i < kept.size() && listed; ++i) {
            listed = insert->bind(1, kept[i]);
            if (listed) listed = run_bound(*insert);
        }
    }
    if (listed) {
        removed = remove_where(
            "DELETE FROM images WHERE updated_at != ?1 AND path NOT IN (SELECT path FROM temp.scan_kept)");
    } else {
        removed = fail(listed.error());
    }
    (void)db.execute("DROP TABLE IF EXISTS temp.scan_kept");
    return removed;
}

}  // namespace zelvora::storage
