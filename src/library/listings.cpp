/*
 * Answers the library's listing requests and the two thumbnail commands on top of the storage
 * layer. Both listings run the same prologue, clamp the limit, read records and turn them into
 * media items, where a thumbnail path replaces the file's own display path only if the lookup
 * finds a usable one. A database connection lives for one call, while thumbnail progress is shared
 * state read under its mutex. Saving the settings stores the new values first and refreshes the
 * asset scope last.
 */
#include "library/listings.h"

#include <filesystem>
#include <system_error>

#include "library/thumbnail_progress.h"
#include "platform/file_info.h"
#include "shell/app.h"
#include "storage/config_store.h"
#include "storage/db.h"
#include "storage/images_table.h"
#include "storage/path_order.h"
#include "storage/paths.h"
#include "storage/served_folders.h"
#include "storage/settings.h"
#include "storage/thumbnails_table.h"
#include "shared/text.h"

namespace zelvora::library {
namespace {

// Owns the connection and the folder text for one listing. media_items borrows both by reference,
// so the context must live until the items are built.
struct ListingContext {
    storage::Database db;
    std::string thumbnail_dir;
};

// What every listing does first: the connection, the scope, and the thumbnail folder made and
// allowed.
Result<ListingContext> listing_prologue(shell::App& app) {
    storage::Database db = TRY(storage::open_database(app));
    TRY(storage::refresh_asset_scope(app, db));
    std::string dir = TRY(storage::read_thumbnail_dir(app, db));
    std::error_code ec;
    // A folder that already exists leaves ec clear, so repeated listings pass, and this overload
    // reports failures through ec instead of throwing.
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Failed to create thumbnail directory: " + ec.message());
    if (auto allowed = app.asset_scope().allow_directory(dir, true); !allowed)
        return fail("Failed to allow thumbnail directory: " + allowed.error());
    return ListingContext{std::move(db), std::move(dir)};
}

// The thumbnail lookup of build_media_item, prepared once for all the items of one listing. A
// lookup that fails in any way leaves that item its own path and is not reported (a listing never
// fails on a thumbnail); a failed prepare is tried again for the next item, so that it costs only
// the items it met and not the rest of the listing.
class ThumbnailLookup {
public:
    // Keeps a reference to dir, not a copy, so the string must outlive this object.
    ThumbnailLookup(storage::Database& db, const std::string& dir) : lookup_(db), dir_(dir) {}

    MediaItem item(const storage::MediaRecord& record) {
        // The record's path goes in twice, as the path and as the first display path, so each
        // early exit below already returns a complete item.
        MediaItem item{record.path, record.path, record.media_type, record.width, record.height,
                       record.modified, record.size};
        if (record.media_type != "image") return item;
        // The modified time and size are part of the key, so a record that has changed since its
        // thumbnail was made does not show the old picture.
        auto found = lookup_.find(record.path, record.modified, record.size);
        // The outer test catches a failed lookup, the inner one a lookup that found no thumbnail.
        if (found && *found) {
            std::string& thumb = **found;
            // A thumbnail recorded under another folder, for example before the setting was
            // changed, is passed over.
            if (storage::path_starts_with(thumb, dir_)) {
                auto info = platform::file_info(thumb);
                if (info && info->kind == platform::FileKind::Regular) item.displayPath = std::move(thumb);
            }
        }
        return item;
    }

private:
    storage::ThumbnailLookup lookup_;
    const std::string& dir_;
};

std::vector<MediaItem> media_items(storage::Database& db, const std::string& thumbnail_dir,
                                   const std::vector<storage::MediaRecord>& records) {
    ThumbnailLookup lookup(db, thumbnail_dir);
    std::vector<MediaItem> items;
    items.reserve(records.size());
    for (const auto& record : records) items.push_back(lookup.item(record));
    return items;
}

}  // namespace

// The maximum is applied last and wins over the lower bound. With a maximum of 120, limits of 0
// and -5 give 1, 50 stays 50, and 500 gives 120.
int64_t clamp_limit(int64_t limit, int64_t max) {
    int64_t n = limit >= 2 ? limit : 1;
    return n > max ? max : n;
}

MediaItem build_media_item(storage::Database& db, const std::string& thumbnail_dir,
                           const storage::MediaRecord& record) {
    // This prepares a lookup for a single record; a caller with many records is better served by
    // media_items, which shares one.
    ThumbnailLookup lookup(db, thumbnail_dir);
    return lookup.item(record);
}

Result<ImagePage> list_images(shell::App& app, const std::optional<ImageCursor>& cursor, int64_t limit) {
    auto ctx = TRY(listing_prologue(app));
    const int64_t n = clamp_limit(limit, kMaxPageSize);

    const storage::QueryErrors errors =
        cursor ? storage::QueryErrors{"Failed to prepare cursor image query: ", "Failed to query cursor images: ",
                                      "Failed to collect cursor images: "}
               : storage::QueryErrors{"Failed to prepare image query: ", "Failed to query images: ",
                                      "Failed to collect images: "};
    // One row more than the page: it tells whether another page follows.
    auto records = TRY(storage::read_image_page(ctx.db, cursor, n + 1, errors));

    ImagePage page;
    // With a limit of 50, 51 rows are asked for: 51 back means another page follows, 50 or fewer
    // means this is the last one and nextCursor stays empty.
    if (static_cast<int64_t>(records.size()) > n) {
        // The extra row goes before the cursor is taken. A cursor naming that row would make the
        // next page start after it, and it would never be shown. As n is at least 1, back() has a
        // row to name.
        records.resize(static_cast<size_t>(n));
        page.nextCursor = ImageCursor{records.back().modified, records.back().path};
    }
    page.items = media_items(ctx.db, ctx.thumbnail_dir, records);
    return page;
}

Result<std::vector<MediaItem>> list_random_images(shell::App& app, int64_t limit) {
    auto ctx = TRY(listing_prologue(app));
    // There is no next page to announce here, so no extra row is read.
    auto records = TRY(storage::read_random_images(
        ctx.db, clamp_limit(limit, kMaxRandomImages),
        {"Failed to prepare random image query: ", "Failed to query random images: ", "Failed to collect random images: "}));
    return media_items(ctx.db, ctx.thumbnail_dir, records);
}

Result<ThumbnailProgress> get_thumbnail_progress(shell::App& app) {
    auto state = app.state().get<ThumbnailProgressState>();
    if (!state) return fail("Failed to read thumbnail progress");
    // The lock is held until the returned copy has been made, so the caller gets one consistent
    // snapshot.
    std::lock_guard lock(state->mutex);
    return state->progress;
}

Status save_thumbnail_settings(shell::App& app, bool thumbnail_enabled, const std::string& thumbnail_dir) {
    auto db = TRY(storage::open_database(app));
    // Switching thumbnails off ignores thumbnail_dir and leaves the stored folder setting as it
    // was.
    if (!thumbnail_enabled) {
        if (auto written = storage::write_config(db, storage::kThumbnailEnabledKey, storage::kFalseText); !written)
            return written;
        return storage::refresh_asset_scope(app, db);
    }
    std::string folder = trim(thumbnail_dir);
    // A blank folder, such as one of spaces only, selects the default folder under the
    // application's data directory.
    if (folder.empty()) {
        auto data_dir = TRY(storage::resolve_app_data_dir(app));
        folder = (std::filesystem::path(data_dir) / storage::kThumbnailsFolderName).string();
    }
    std::error_code ec;
    // The folder is made before its path is canonicalized, since resolving a real path generally
    // needs it to exist. Nothing is stored until both steps succeed, so a bad folder leaves the
    // old settings in place.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create thumbnail directory: " + ec.message());
    auto canonical = storage::canonicalize_path(folder);
    if (!canonical) return fail("Failed to canonicalize thumbnail directory: " + canonical.error());
    if (auto written = storage::write_config(db, storage::kThumbnailEnabledKey, storage::kTrueText); !written)
        return written;
    if (auto written = storage::write_config(db, storage::kThumbnailDirKey, storage::to_display_path(*canonical));
        !written)
        return written;
    return storage::refresh_asset_scope(app, db);
}

}  // namespace zelvora::library
