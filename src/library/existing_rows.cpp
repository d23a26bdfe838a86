/*
 * Copies the stored image stamps into an ExistingRows and indexes it after the last one, so the
 * result is ready for lookups.
 */
#include "library/existing_rows.h"

#include "storage/db.h"
#include "storage/images_table.h"

namespace zelvora::library {

Result<ExistingRows> read_existing_rows(storage::Database& db) {
    ExistingRows rows;
    TRY(storage::read_image_stamps(db, [&](const storage::ImageStamp& row) {
        rows.add(row.id, row.path, row.media_type, row.modified, row.size);
    }));
    rows.index();
    return rows;
}

}  // namespace zelvora::library
