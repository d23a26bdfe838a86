#include "library/listings.h"

#include <filesystem>
#include <system_error>

#include <sqlite3.h>
#include <sys/stat.h>

#include "library/thumbnail_progress.h"
#include "shell/app.h"
#include "storage/columns.h"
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

struct ListingContext {
    storage::Database db;
    std::string thumbnail_dir;
};

// What every listing does first: the connection, the scope, and the thumbnail folder made and
// allowed.
Result<ListingContext> listing_prologue(shell::App& app) {
    auto db = storage::open_database(app);
    if (!db) return fail(db.error());
    if (auto refreshed = storage::refresh_asset_scope(app, *db); !refreshed) return fail(refreshed.error());
    auto dir = storage::read_thumbnail_dir(app, *db);
    if (!dir) return fail(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail("Failed to create thumbnail directory: " + ec.message());
    if (auto allowed = app.asset_scope().allow_directory(*dir, true); !allowed)
        return fail("Failed to allow thumbnail directory: " + allowed.error());
    return ListingContext{std::move(*db), std::move(*dir)};
}

// The thumbnail lookup of build_media_item, prepared once for all the items of one listing. A
// lookup that fails in any way leaves that item its own path and is not reported (a listing never
// fails on a thumbnail); a failed prepare is tried again for the next item, so that it costs only
// the items it met and not the rest of the listing.
class ThumbnailLookup {
public:
    ThumbnailLookup(storage::Database& db, const std::string& dir) : db_(db), dir_(dir) {}

    MediaItem item(const MediaRecord& record) {
        MediaItem item{record.path, record.path, record.media_type, record.width, record.height,
                       record.modified, record.size};
        if (record.media_type != "image") return item;
        if (auto thumb = find(record)) {
            struct stat st;
            if (storage::path_starts_with(*thumb, dir_) && ::stat(thumb->c_str(), &st) == 0 &&
                S_ISREG(st.st_mode)) {
                item.displayPath = std::move(*thumb);
            }
        }
        return item;
    }

private:
    std::optional<std::string> find(const MediaRecord& record) {
        if (!statement_) {
            auto prepared = db_.prepare(storage::kSelectCurrentThumbnailSql);
            if (!prepared) return std::nullopt;
            statement_.emplace(std::move(*prepared));
        }
        std::optional<std::string> found;
        Status bound = statement_->bind(1, record.path);
        if (bound) bound = statement_->bind(2, record.modified);
        if (bound) bound = statement_->bind(3, record.size);
        if (bound) {
            auto row = statement_->step();
            if (row && *row && sqlite3_column_type(statement_->handle(), 0) == SQLITE_TEXT) {
                found = statement_->column_text(0);
            }
        }
        (void)statement_->reset();
        return found;
    }

    storage::Database& db_;
    const std::string& dir_;
    std::optional<storage::Statement> statement_;
};

struct QueryTexts {
    const char* prepare;
    const char* query;
    const char* collect;
};

// Runs a listing statement whose parameters are bound and reads every row.
Result<std::vector<MediaRecord>> collect_records(storage::Statement& statement, const QueryTexts& texts) {
    std::vector<MediaRecord> records;
    for (bool first = true;; first = false) {
        auto row = statement.step();
        if (!row) return fail((first ? texts.query : texts.collect) + row.error());
        if (!*row) break;
        auto record = media_record_row(statement.handle());
        if (!record) return fail(texts.collect + record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

Result<std::string> text_column(sqlite3_stmt* row, int index) {
    if (auto typed = storage::check_column_type(row, index, SQLITE_TEXT); !typed) return fail(typed.error());
    return std::string(storage::column_text_view(row, index));
}

Result<int64_t> integer_column(sqlite3_stmt* row, int index) {
    if (auto typed = storage::check_column_type(row, index, SQLITE_INTEGER); !typed) return fail(typed.error());
    return static_cast<int64_t>(sqlite3_column_int64(row, index));
}

Result<uint32_t> pixel_column(sqlite3_stmt* row, int index) {
    auto value = integer_column(row, index);
    if (!value) return fail(value.error());
    if (*value < 0 || *value > int64_t{UINT32_MAX}) {
        return fail("Integer " + std::to_string(*value) + " out of range at index " + std::to_string(index));
    }
    return static_cast<uint32_t>(*value);
}

}  // namespace

int64_t clamp_limit(int64_t limit, int64_t max) {
    int64_t n = limit >= 2 ? limit : 1;
    return n > max ? max : n;
}

Result<MediaRecord> media_record_row(sqlite3_stmt* row) {
    MediaRecord record;
    auto path = text_column(row, 0);
    if (!path) return fail(path.error());
    auto type = text_column(row, 1);
    if (!type) return fail(type.error());
    auto width = pixel_column(row, 2);
    if (!width) return fail(width.error());
    auto height = pixel_column(row, 3);
    if (!height) return fail(height.error());
    auto modified = integer_column(row, 4);
    if (!modified) return fail(modified.error());
    auto size = integer_column(row, 5);
    if (!size) return fail(size.error());
    return MediaRecord{std::move(*path), std::move(*type), *width, *height, *modified, *size};
}

MediaItem build_media_item(storage::Database& db, const std::string& thumbnail_dir,
                           const MediaRecord& record) {
    ThumbnailLookup lookup(db, thumbnail_dir);
    return lookup.item(record);
}

Result<ImagePage> list_images(shell::App& app, const std::optional<ImageCursor>& cursor, int64_t limit) {
    auto ctx = listing_prologue(app);
    if (!ctx) return fail(ctx.error());
    const int64_t n = clamp_limit(limit, kMaxPageSize);

    QueryTexts texts = cursor ? QueryTexts{"Failed to prepare cursor image query: ",
                                           "Failed to query cursor images: ",
                                           "Failed to collect cursor images: "}
                              : QueryTexts{"Failed to prepare image query: ", "Failed to query images: ",
                                           "Failed to collect images: "};
    auto statement = ctx->db.prepare(cursor ? storage::kNextImagePageSql : storage::kFirstImagePageSql);
    if (!statement) return fail(texts.prepare + statement.error());
    Status bound;
    if (cursor) {
        bound = statement->bind(1, cursor->modified);
        if (bound) bound = statement->bind(2, cursor->path);
        if (bound) bound = statement->bind(3, n + 1);
    } else {
        bound = statement->bind(1, n + 1);
    }
    if (!bound) return fail(texts.query + bound.error());
    auto records = collect_records(*statement, texts);
    if (!records) return fail(records.error());

    ImagePage page;
    if (static_cast<int64_t>(records->size()) > n) {
        records->resize(static_cast<size_t>(n));
        page.nextCursor = ImageCursor{records->back().modified, records->back().path};
    }
    ThumbnailLookup lookup(ctx->db, ctx->thumbnail_dir);
    page.items.reserve(records->size());
    for (const auto& record : *records) page.items.push_back(lookup.item(record));
    return page;
}

Result<std::vector<MediaItem>> list_random_images(shell::App& app, int64_t limit) {
    auto ctx = listing_prologue(app);
    if (!ctx) return fail(ctx.error());
    const QueryTexts texts{"Failed to prepare random image query: ", "Failed to query random images: ",
                           "Failed to collect random images: "};
    auto statement = ctx->db.prepare(storage::kRandomImagesSql);
    if (!statement) return fail(texts.prepare + statement.error());
    if (auto bound = statement->bind(1, clamp_limit(limit, kMaxRandomImages)); !bound)
        return fail(texts.query + bound.error());
    auto records = collect_records(*statement, texts);
    if (!records) return fail(records.error());
    ThumbnailLookup lookup(ctx->db, ctx->thumbnail_dir);
    std::vector<MediaItem> items;
    items.reserve(records->size());
    for (const auto& record : *records) items.push_back(lookup.item(record));
    return items;
}

Result<ThumbnailProgress> get_thumbnail_progress(shell::App& app) {
    auto state = app.state().get<ThumbnailProgressState>();
    if (!state) return fail("Failed to read thumbnail progress");
    std::lock_guard lock(state->mutex);
    return state->progress;
}

Status save_thumbnail_settings(shell::App& app, bool thumbnail_enabled, const std::string& thumbnail_dir) {
    auto db = storage::open_database(app);
    if (!db) return fail(db.error());
    if (!thumbnail_enabled) {
        if (auto written = storage::write_config(*db, storage::kThumbnailEnabledKey, storage::kFalseText); !written)
            return written;
        return storage::refresh_asset_scope(app, *db);
    }
    std::string folder = trim(thumbnail_dir);
    if (folder.empty()) {
        auto data_dir = storage::resolve_app_data_dir(app);
        if (!data_dir) return fail(data_dir.error());
        folder = (std::filesystem::path(*data_dir) / storage::kThumbnailsFolderName).string();
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create thumbnail directory: " + ec.message());
    auto canonical = storage::canonicalize_path(folder);
    if (!canonical) return fail("Failed to canonicalize thumbnail directory: " + canonical.error());
    if (auto written = storage::write_config(*db, storage::kThumbnailEnabledKey, storage::kTrueText); !written)
        return written;
    if (auto written = storage::write_config(*db, storage::kThumbnailDirKey, storage::to_display_path(*canonical));
        !written)
        return written;
    return storage::refresh_asset_scope(app, *db);
}

}  // namespace zelvora::library
