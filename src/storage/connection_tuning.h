// Settings of one connection for the long jobs (the scan, the duplicate moves): the page cache, the
// sorter's threads, where temporary data goes, the log checkpoint and how often the file is
// flushed; and the number that tells whether another connection has committed.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::storage {

// The page cache of the connection, in KiB ("PRAGMA cache_size = -<kib>").
Status set_page_cache_kib(Database& db, int kib);

// The helper threads a sort may use; 0 for none ("PRAGMA threads = <count>").
Status set_sort_threads(Database& db, unsigned count);

// Statement journals, temporary tables and sorts in memory ("PRAGMA temp_store = MEMORY") or in
// temporary files ("PRAGMA temp_store = FILE").
Status keep_temporary_data_in_memory(Database& db);
Status keep_temporary_data_in_files(Database& db);

// Copies the write-ahead log into the database and empties it ("PRAGMA wal_checkpoint(TRUNCATE)").
Status checkpoint_and_truncate_log(Database& db);

// Flushes to disk at checkpoints, not at every commit ("PRAGMA synchronous = NORMAL"); with the
// write-ahead log, commits stay whole across a crash of the program.
Status flush_at_checkpoints(Database& db);

// The number that changes when another connection commits to the database; nothing when it
// cannot be read.
std::optional<int64_t> data_version(Database& db);

}  // namespace zelvora::storage
