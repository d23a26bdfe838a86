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

Status upsert_media_record(storage::Database& db, std::string_view path, std::string_view media_type,
                           uint32_t width, uint32_t height, int64_t modified, int64_t size,
                           int64_t stamp) {
    auto statement = db.prepare(kUpsertMediaRecordSql);
    if (!statement) return fail("Failed to write image record: " + statement.error());
    return upsert_media_record(*statement, path, media_type, width, height, modified, size, stamp);
}

}  // namespace zelvora::library
