// Writing one media record into the index.

#include "library/media.h"
#include "storage/db.h"
#include "storage/paths.h"

namespace zelvora::library {

Status upsert_media_record(storage::Statement& statement, std::string_view path,
                           std::string_view media_type, uint32_t width, uint32_t height,
                           int64_t modified, int64_t size, int64_t stamp) {
    // A failed step leaves its error in the statement until a reset; reset after every use so
    // that one failed row does not fail the next.
    Status ran = statement.bind(1, storage::to_display_path(path));
    if (ran) ran = statement.bind(2, media_type);
    if (ran) ran = statement.bind(3, int64_t{width});
    if (ran) ran = statement.bind(4, int64_t{height});
    if (ran) ran = statement.bind(5, modified);
    if (ran) ran = statement.bind(6, size);
    if (ran) ran = statement.bind(7, stamp);
    if (ran) ran = statement.run();
    (void)statement.reset();
    if (!ran) return fail("Failed to write image record: " + ran.error());
    return {};
}

std::string upsert_media_records_sql(size_t records) {
    constexpr std::string_view kValues = "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n";
    const size_t values_at = kUpsertMediaRecordSql.find(kValues);
    std::string sql(kUpsertMediaRecordSql.substr(0, values_at));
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
    sql += kUpsertMediaRecordSql.substr(values_at + kValues.size());
    return sql;
}

Status upsert_media_record(storage::Database& db, std::string_view path, std::string_view media_type,
                           uint32_t width, uint32_t height, int64_t modified, int64_t size,
                           int64_t stamp) {
    auto statement = db.prepare(kUpsertMediaRecordSql);
    if (!statement) return fail("Failed to write image record: " + statement.error());
    return upsert_media_record(*statement, path, media_type, width, height, modified, size, stamp);
}

}  // namespace zelvora::library
