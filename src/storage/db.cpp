#include "storage/db.h"

#include <sqlite3.h>
#include <sys/types.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include "platform/app_dirs.h"
#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/new_file.h"
#include "shell/app.h"
#include "storage/images_table.h"

namespace zelvora::storage {
namespace {

std::string message_of(sqlite3* db) {
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    return text ? std::string(text) : std::string("out of memory");
}

// Run as root, SQLite's unix file layer gives each log, journal and shared-memory file the owner of
// its database with fchown, every time a connection opens the file; a listing opens a connection
// for each query. fchown waits for the file's inode lock, and a checkpoint that truncates a large
// log holds that lock while the file system frees the log: a listing opened at the end of a
// million-file scan waited the whole quarter of a second. When the file has that owner already
// the call would change nothing, so it is skipped; otherwise it is made as before.
using FchownCall = int (*)(int, uid_t, gid_t);
FchownCall g_system_fchown = nullptr;

int fchown_unless_owned(int fd, uid_t owner, gid_t group) {
    if (auto info = platform::file_info(fd); info && info->owner == owner && info->group == group) return 0;
    return g_system_fchown(fd, owner, group);
}

// SQLite's system calls may be swapped only while no connection uses them: this runs once, before
// the program's first connection opens (every connection opens through open_database_at).
void skip_needless_fchown() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
        auto current = reinterpret_cast<FchownCall>(vfs->xGetSystemCall(vfs, "fchown"));
        if (!current) return;
        g_system_fchown = current;
        (void)vfs->xSetSystemCall(vfs, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&fchown_unless_owned));
    });
}

// The connection settings every connection gets.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

constexpr std::string_view kCreateSourcePaths =
    "CREATE TABLE IF NOT EXISTS source_paths ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "path TEXT NOT NULL UNIQUE, "
    "created_at INTEGER NOT NULL)";
constexpr std::string_view kCreateImages =
    "CREATE TABLE IF NOT EXISTS images ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "path TEXT NOT NULL UNIQUE, "
    "media_type TEXT NOT NULL DEFAULT 'image', "
    "width INTEGER NOT NULL, "
    "height INTEGER NOT NULL, "
    "modified INTEGER NOT NULL, "
    "size INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL)";
constexpr std::string_view kCreateAppConfig =
    "CREATE TABLE IF NOT EXISTS app_config ("
    "key TEXT PRIMARY KEY NOT NULL, "
    "value TEXT NOT NULL)";
constexpr std::string_view kCreateThumbnails =
    "CREATE TABLE IF NOT EXISTS image_thumbnails ("
    "image_path TEXT PRIMARY KEY NOT NULL, "
    "thumb_path TEXT NOT NULL, "
    "source_modified INTEGER NOT NULL, "
    "source_size INTEGER NOT NULL, "
    "width INTEGER NOT NULL, "
    "height INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL)";
constexpr std::string_view kCreateUpdatedAtIndex =
    "CREATE INDEX IF NOT EXISTS images_updated_at_idx ON images(updated_at DESC)";

// The rebuild statements create the tables without IF NOT EXISTS.
std::string without_if_not_exists(std::string_view create) {
    std::string text(create);
    constexpr std::string_view marker = "IF NOT EXISTS ";
    if (auto at = text.find(marker); at != std::string::npos) text.erase(at, marker.size());
    return text;
}

// Runs a rebuild batch in one transaction, so that it happens whole or not at all.
Status run_rebuild(Database& db, const std::vector<std::string>& batch) {
    auto tx = TRY(Transaction::begin(db));
    for (const auto& sql : batch) {
        if (auto ran = db.execute(sql); !ran) return fail(ran.error());  // rolled back by tx
    }
    return tx.commit();
}

// The layout version kept in the file's user version, and what each version's rows may lack:
// the rows of those formats get a size no file has when a file of an older version is opened, so
// that the next scan sees them as changed, probes them and writes their rows again in place.
// Version 1: the sizes of images and videos are the sizes as shown, after the EXIF orientation of
// a photo or the matrix of a video track. Version 2: a clip of non-square pixels has its displayed
// width (the container's display size or pixel aspect), not its coded one.
struct LayoutVersion {
    int64_t version;
    const char* mark_rows;
};
constexpr LayoutVersion kLayoutVersions[] = {
    {1, "UPDATE images SET size = -1 WHERE size >= 0 AND (path LIKE '%.jpg' OR path LIKE '%.jpeg' "
        "OR path LIKE '%.tif' OR path LIKE '%.tiff' OR path LIKE '%.webp' OR path LIKE '%.png' "
        "OR path LIKE '%.mp4' OR path LIKE '%.mov' OR path LIKE '%.m4v')"},
    {2, "UPDATE images SET size = -1 WHERE size >= 0 AND (path LIKE '%.mp4' OR path LIKE '%.mov' "
        "OR path LIKE '%.m4v' OR path LIKE '%.mkv' OR path LIKE '%.webm')"},
};
constexpr int64_t kLayoutVersion = std::size(kLayoutVersions);

Result<int64_t> user_version(Database& db) {
    auto stmt = TRY(db.prepare("PRAGMA user_version"));
    bool row = TRY(stmt.step());
    return row ? stmt.column_int64(0) : 0;
}

// Once per file and version, the rows that an older layout may have stored otherwise are marked
// for the next scan to probe.
Status mark_rows_to_probe_again(Database& db) {
    int64_t version = TRY(user_version(db));
    if (version >= kLayoutVersion) return {};
    auto tx = TRY(Transaction::begin(db));
    version = TRY(user_version(db));  // another connection may have done it meanwhile
    if (version >= kLayoutVersion) return tx.commit();
    for (const auto& step : kLayoutVersions) {
        if (step.version <= version) continue;
        if (auto ran = db.execute(step.mark_rows); !ran) return fail(ran.error());
    }
    if (auto ran = db.execute("PRAGMA user_version = " + std::to_string(kLayoutVersion)); !ran)
        return fail(ran.error());
    return tx.commit();
}

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
    for (const auto& c : columns)
        if (c == name) return true;
    return false;
}

Status initialize(Database& db) {
    for (auto sql : {kCreateSourcePaths, kCreateImages, kCreateUpdatedAtIndex, kCreateSortIndexSql,
                     kCreateAppConfig, kCreateThumbnails}) {
        if (auto ran = db.execute(sql); !ran)
            return fail("Failed to initialize database: " + ran.error());
    }

    auto source_columns = TRY(table_columns(db, "source_paths"));
    if (!has_column(source_columns, "id")) {
        auto migrated = run_rebuild(
            db, {"ALTER TABLE source_paths RENAME TO source_paths_old",
                 without_if_not_exists(kCreateSourcePaths),
                 "INSERT OR IGNORE INTO source_paths (path, created_at) SELECT path, created_at "
                 "FROM source_paths_old ORDER BY path COLLATE NOCASE",
                 "DROP TABLE source_paths_old"});
        if (!migrated) return fail("Failed to migrate source paths: " + migrated.error());
    }

    auto image_columns = TRY(table_columns(db, "images"));
    if (!has_column(image_columns, "id") || has_column(image_columns, "source_path") ||
        !has_column(image_columns, "media_type")) {
        auto migrated = run_rebuild(
            db, {"ALTER TABLE images RENAME TO images_old", without_if_not_exists(kCreateImages),
                 "INSERT OR IGNORE INTO images (path, media_type, width, height, modified, size, "
                 "updated_at) SELECT path, 'image', width, height, modified, size, updated_at FROM "
                 "images_old ORDER BY modified DESC, path COLLATE NOCASE",
                 "DROP TABLE images_old"});
        if (!migrated) return fail("Failed to migrate media records: " + migrated.error());
    }
    if (auto marked = mark_rows_to_probe_again(db); !marked)
        return fail("Failed to migrate media records: " + marked.error());

    struct Step {
        std::string_view sql;
        std::string_view failure;
    };
    static constexpr Step kIndexes[] = {
        {"CREATE UNIQUE INDEX IF NOT EXISTS source_paths_path_idx ON source_paths(path)",
         "Failed to index source paths: "},
        {"CREATE UNIQUE INDEX IF NOT EXISTS images_path_idx ON images(path)",
         "Failed to index media paths: "},
        {kCreateSortIndexSql, kSortIndexError},
        {"CREATE INDEX IF NOT EXISTS image_thumbnails_updated_at_idx ON "
         "image_thumbnails(updated_at DESC)",
         "Failed to index thumbnails: "},
    };
    if (auto dropped = drop_older_sort_index(db); !dropped)
        return fail(std::string(kSortIndexError) + dropped.error());
    for (const auto& step : kIndexes) {
        if (auto ran = db.execute(step.sql); !ran) return fail(std::string(step.failure) + ran.error());
    }
    return {};
}

// Write-ahead logging lets readers go on while another connection holds a long write transaction
// (a scan), and lets a writer commit while readers read. The mode is stored in the file, so after
// the first opening this only reads it back.
Status use_write_ahead_log(Database& db) {
    // Asking for the mode needs no lock; setting it does, even to the mode the file already has,
    // and would wait for the lock of a scan that is writing.
    auto current = TRY(db.prepare("PRAGMA journal_mode"));
    bool mode = TRY(current.step());
    if (mode && current.column_text(0) == "wal") return {};
    current = Statement();
    auto stmt = TRY(db.prepare("PRAGMA journal_mode=WAL"));
    TRY(stmt.step());
    return {};
}

Result<std::string> create_app_data_dir(shell::App& app) {
    auto dir = app.app_data_dir();
    if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
    // The folder holds the database with the stored API key: it is this user's alone.
    if (int err = platform::create_private_directory(*dir); err != 0)
        return fail("Failed to create app data directory: " + platform::errno_text(err));
    return *dir;
}

// SQLite makes a new database file readable by everybody (0644 less the umask) and gives its log
// and shared-memory files the database's permissions: made here first, the file is private, and
// so are they.
void create_private_database_file(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
    (void)platform::create_new_file(path, 0600);
}

}  // namespace

// ---- Statement --------------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(message_of(db_));
    return {};
}

Status Statement::bind(int index, std::string_view text) {
    // An empty view may carry no pointer at all, which the library would bind as NULL.
    const char* data = text.data() ? text.data() : "";
    if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return fail(message_of(db_));
    return {};
}

Status Statement::bind_static(int index, std::string_view text) {
    const char* data = text.data() ? text.data() : "";
    if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        return fail(message_of(db_));
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(message_of(db_));
}

Status Statement::run() {
    while (true) {
        if (!TRY(step())) return {};
    }
}

Status Statement::reset() {
    if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(message_of(db_));
    return {};
}

int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const {
    const auto* text = sqlite3_column_text(stmt_, index);
    if (!text) return {};
    int size = sqlite3_column_bytes(stmt_, index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

Status run_bound(Statement& statement) {
    Status ran = statement.run();
    (void)statement.reset();
    return ran;
}

// ---- Database ---------------------------------------------------------------------------------

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

Result<Statement> Database::prepare(std::string_view sql) const {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return fail(message_of(db_));
    }
    return Statement(db_, stmt);
}

Status Database::execute(std::string_view sql) const {
    auto stmt = TRY(prepare(sql));
    return stmt.run();
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }

bool Database::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

int Database::extended_error_code() const { return sqlite3_extended_errcode(db_); }

std::string Database::error_message() const { return message_of(db_); }

bool Database::met_lock() const {
    const int code = extended_error_code() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool Database::holds_write_lock() const { return sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE; }

// ---- Transaction ------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Database& db) {
    if (auto ran = db.execute("BEGIN IMMEDIATE"); !ran) return fail(ran.error());
    return Transaction(&db);
}

Result<Transaction> Transaction::begin_deferred(Database& db) {
    if (auto ran = db.execute("BEGIN DEFERRED"); !ran) return fail(ran.error());
    return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
    if (!db_) return {};
    if (auto ran = db_->execute("COMMIT"); !ran) return fail(ran.error());
    db_ = nullptr;
    return {};
}

void Transaction::rollback() {
    if (!db_) return;
    // A failed statement may already have ended the transaction.
    if (!db_->autocommit()) (void)db_->execute("ROLLBACK");
    db_ = nullptr;
}

Status check_writable(Database& db) {
    // A file the connection could open for reading only begins its transaction all the same.
    if (sqlite3_db_readonly(db.handle(), "main") == 1) return fail(sqlite3_errstr(SQLITE_READONLY));
    auto transaction = TRY(Transaction::begin(db));
    transaction.rollback();
    return {};
}

// ---- opening ----------------------------------------------------------------------------------

Result<std::string> resolve_app_data_dir(shell::App& app) { return create_app_data_dir(app); }

Result<std::string> database_path(shell::App& app) {
    auto dir = TRY(create_app_data_dir(app));
    return (std::filesystem::path(dir) / kDatabaseFileName).string();
}

Result<Database> open_database(shell::App& app) {
    auto path = TRY(database_path(app));
    return open_database_at(path);
}

void make_app_data_private(shell::App& app) {
    auto dir = app.app_data_dir();
    if (!dir) return;
    (void)platform::narrow_permissions(*dir, 0700);
    const std::string db = *dir + "/" + std::string(kDatabaseFileName);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)platform::narrow_permissions(db + suffix, 0600);
}

Result<Database> open_database_at(const std::string& path) {
    skip_needless_fchown();
    create_private_database_file(path);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
    Database db(raw);  // closes the handle on every path, also when the open failed
    if (rc != SQLITE_OK) return fail("Failed to open database: " + message_of(raw));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // Takes effect only while the file has no pages yet: a file keeps the page size it was made with.
    (void)db.execute("PRAGMA page_size = " + std::to_string(kNewFilePageSize));
    if (auto wal = use_write_ahead_log(db); !wal)
        return fail("Failed to open database: " + wal.error());
    if (auto ready = initialize(db); !ready) return fail(ready.error());
    return db;
}

Result<std::vector<std::string>> table_columns(Database& db, std::string_view table) {
    std::string name(table);
    auto stmt = db.prepare("PRAGMA table_info(" + name + ")");
    if (!stmt) return fail("Failed to inspect table " + name + ": " + stmt.error());
    std::vector<std::string> columns;
    bool first = true;
    while (true) {
        auto row = stmt->step();
        if (!row) {
            // The first step starts the query; a failure there is a failure to query.
            return fail((first ? "Failed to query table " + name + ": "
                               : "Failed to collect table " + name + " columns: ") +
                        row.error());
        }
        first = false;
        if (!*row) break;
        columns.push_back(stmt->column_text(1));
    }
    return columns;
}

}  // namespace zelvora::storage
