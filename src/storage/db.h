// The library database: the application-data folder, connections, the schema and its migrations.
//
// Every operation that touches the database opens its own connection with `open_database`, runs
// its statements on it and lets it go when it ends; the owner closes the connection on every path.
// Statements are prepared, run and finalised in storage alone, by the module of their table
// (images_table, thumbnails_table, ...), which binds their parameters and reads their columns; a
// statement run many times on one connection is kept by a KeptStatement (its owner finalises).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zelvora::shell {
class App;
}

namespace zelvora::storage {

// The database file inside the application-data folder.
inline constexpr std::string_view kDatabaseFileName = "zelvora.sqlite3";

// How long a statement retries against a lock held by another connection.
inline constexpr int kBusyTimeoutMs = 5000;

// The page size of a database file made by `open_database`; a file made before keeps its own.
// Every page a transaction changes is written to the write-ahead log and then copied into the
// database, each page with calls of its own: with 16 KiB pages a scan of a large library makes a
// quarter of the calls that SQLite's default of 4 KiB makes, and its commit takes half as long.
inline constexpr int kNewFilePageSize = 16384;

// One prepared statement; finalised when the owner goes. Errors are the library's message texts,
// without a prefix: callers add their own.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    sqlite3_stmt* handle() const { return stmt_; }

    // Parameters are numbered from 1.
    Status bind(int index, int64_t value);
    Status bind(int index, std::string_view text);
    // Binds the text without copying it, for statements that bind many parameters at a time: the
    // text must outlive the step it is bound for.
    Status bind_static(int index, std::string_view text);

    // Runs one step: true when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Steps until the statement has finished, ignoring rows.
    Status run();
    // Makes the statement ready to run again (bindings are kept).
    Status reset();

    int64_t column_int64(int index) const;
    // The column as text; the empty text for NULL.
    std::string column_text(int index) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Steps a statement whose parameters are bound, then makes it ready for the next binding.
Status run_bound(Statement& statement);

// The error prefixes of a query that reads rows: of its prepare, of its binding and first step,
// and of every later step or row that cannot be read. Each is followed by the cause.
struct QueryErrors {
    std::string_view prepare;
    std::string_view query;
    std::string_view collect;
};

// An open connection; closed when the owner goes.
class Database {
public:
    Database() = default;
    explicit Database(sqlite3* db) : db_(db) {}
    Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // Prepares one statement. The error is the library's message text.
    Result<Statement> prepare(std::string_view sql) const;
    // Prepares and runs one statement without parameters, ignoring rows.
    Status execute(std::string_view sql) const;

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    int64_t changes() const;
    // Whether no transaction is open.
    bool autocommit() const;
    int extended_error_code() const;
    // Whether the last statement failed on a lock held by another connection.
    bool met_lock() const;
    // Whether the open transaction holds the write lock: a statement of it has written.
    bool holds_write_lock() const;
    std::string error_message() const;

private:
    sqlite3* db_ = nullptr;
};

// A statement prepared on its first use and kept for the uses after it, for code that runs one
// statement many times on a connection. A failed prepare is not kept: the next use tries again.
class KeptStatement {
public:
    // The statement of `sql`, prepared on the first call. The error is the library's text.
    Result<Statement*> get(const Database& db, std::string_view sql) {
        if (!statement_) {
            auto prepared = db.prepare(sql);
            if (!prepared) return std::unexpected(std::move(prepared).error());
            statement_.emplace(std::move(*prepared));
        }
        return &*statement_;
    }

    // The same for a statement whose text is built: `make_sql` runs only when it is prepared.
    template <class MakeSql>
    Result<Statement*> get_built(const Database& db, MakeSql&& make_sql) {
        if (statement_) return &*statement_;
        return get(db, make_sql());
    }

private:
    std::optional<Statement> statement_;
};

// Whether the connection can write: a file the connection could open for reading only fails
// with the library's text for a read-only database; otherwise a write transaction is begun and
// rolled back, which finds a damaged or locked database. The error is the library's text.
Status check_writable(Database& db);

// A write transaction ("BEGIN IMMEDIATE"); rolled back when the owner goes without `commit`.
class Transaction {
public:
    // Errors are the library's message texts.
    static Result<Transaction> begin(Database& db);
    // The same as a deferred transaction ("BEGIN DEFERRED"): the write lock is taken by the first
    // statement that writes, so the transaction reads what was committed until then.
    static Result<Transaction> begin_deferred(Database& db);
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Status commit();
    // Undoes everything since `begin`; also what the destructor does.
    void rollback();

private:
    explicit Transaction(Database* db) : db_(db) {}
    Database* db_ = nullptr;
};

// The application-data folder (App::app_data_dir), created with its parents.
// Errors: "Failed to resolve app data directory: ..." and "Failed to create app data directory: ...".
Result<std::string> resolve_app_data_dir(shell::App& app);

// The database file in the application-data folder (created as above).
Result<std::string> database_path(shell::App& app);

// Opens a new connection to the library database, creating the file, the tables and the indexes and
// migrating older layouts. Errors: the texts of `database_path`, "Failed to open database: ",
// "Failed to initialize database: ", "Failed to migrate source paths: ", "Failed to migrate media
// records: ", "Failed to index ...: " followed by the cause.
Result<Database> open_database(shell::App& app);

// Narrows what an earlier run left open to other users: the application-data folder to 0700, the
// database and its log, shared-memory and journal files to 0600. Run at start-up; what cannot be
// changed is left as it is.
void make_app_data_private(shell::App& app);

// The same for a database file given by path (tests, benchmarks, tools).
Result<Database> open_database_at(const std::string& path);

// The names of a table's columns in their order. `table` is one of the program's fixed table names.
Result<std::vector<std::string>> table_columns(Database& db, std::string_view table);

}  // namespace zelvora::storage
