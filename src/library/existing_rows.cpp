#include "library/existing_rows.h"

#include "storage/db.h"
#include "storage/images_table.h"

namespace zelvora::library {

Result<ExistingRows> read_existing_rows(storage::Database& db) {
    ExistingRows rows;
    auto read = storage::read_image_stamps(db, [&](const storage::ImageStamp& row) {
        rows.add(row.id, row.path, row.media_type, row.modified, row.size);
    });
    if (!read) return fail(read.error());
    rows.index();
    return rows;
}

}  // namespace zelvora::library
