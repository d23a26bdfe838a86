// The library scan: brings the `images` table in line with the media files in the folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"

namespace zelvora::shell {
class App;
}
namespace zelvora::storage {
class Database;
}

namespace zelvora::library {

// How the scan talks to the database: new and changed records go in statements of this many
// files, stamps of unchanged rows in statements of this many rows, on a connection with a page
// cache of up to this many KiB (the library's default is 2,000 KiB: a scan changes every page of
// the rows it stamps or writes, all in one transaction, and with the default cache most of them
// are written to the log and read back before the commit writes them again; the cache grows only
// as far as the scan needs it).
inline constexpr size_t kScanRecordsPerStatement = 64;
inline constexpr size_t kScanStampsPerStatement = 128;
inline constexpr int kScanCacheKiB = 65536;

// The body of `scan_library`: normalises the folders, scans them in one transaction on a
// connection of its own and, after the commit, asks the open list windows to reload.
Result<ScanSummary> run_library_scan(shell::App& app, const std::vector<std::string>& paths);

// The scan itself on a connection the caller opened, over folders already normalised. Nothing is
// notified. Everything it changes is committed at once, or nothing.
//
// A scan that writes more new rows than the table held before it drops the listing's sort index
// inside its transaction and makes it again in one pass before the commit; readers keep the last
// committed index meanwhile.
Result<ScanSummary> scan_folders(storage::Database& db, const std::vector<std::string>& folders);

// Makes the listing's sort index again, as a scan does after writing most of the table's rows
// without it: the build's sort takes helper threads on the CPUs beside the caller's, which share
// a small page cache. The failure names the index.
Status make_sort_index_again(storage::Database& db);

// Hands the reload script to the grid, carousel and desktop-background windows that are open;
// does not wait for it, and ignores failures.
void notify_library_reload(shell::App& app);

std::string commit_scan_results_error(const std::string& cause);

}  // namespace zelvora::library
